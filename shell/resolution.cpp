#include "shell/resolution.h"

#include <algorithm>
#include <cmath>

namespace tessaloom::shell {
namespace {

int Scaled(int px, double scale) {
  return static_cast<int>(std::lround(px * scale));
}

// Children first, so that a container's own need counts what they grew to.
void Fit(GtkWidget* widget, double scale) {
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      Fit(GTK_WIDGET(child->data), scale);
    }
    g_list_free(children);
  }
  if (GTK_IS_TREE_VIEW(widget)) {
    for (int i = 0;; ++i) {
      GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(widget), i);
      if (column == nullptr) break;
      const int width = gtk_tree_view_column_get_fixed_width(column);
      if (gtk_tree_view_column_get_sizing(column) == GTK_TREE_VIEW_COLUMN_FIXED && width > 0) {
        gtk_tree_view_column_set_fixed_width(column, Scaled(width, scale));
      }
    }
  }
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (parent != nullptr && GTK_IS_FIXED(parent)) {
    gint x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), widget, "x", &x, "y", &y, nullptr);
    gtk_fixed_move(GTK_FIXED(parent), widget, Scaled(x, scale), Scaled(y, scale));
  }
  gint width = -1, height = -1;
  gtk_widget_get_size_request(widget, &width, &height);
  if (width <= 0 && height <= 0) return;
  // What the widget needs for its text, without the design's size.
  gtk_widget_set_size_request(widget, -1, -1);
  GtkRequisition natural{};
  gtk_widget_size_request(widget, &natural);
  gtk_widget_set_size_request(widget,
                              width > 0 ? std::max(Scaled(width, scale), natural.width) : -1,
                              height > 0 ? std::max(Scaled(height, scale), natural.height) : -1);
}

}  // namespace

double ResolutionScale() {
  gint dpi = -1;  // in 1024ths of a dot per inch
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
  if (dpi <= 0) return 1.0;
  // In quarter steps, as desktops scale: without a desktop setting GTK takes
  // the monitor's measured size (about 100 dpi for a plain X server), which
  // must leave a 96 dpi design as it is.
  return std::round(dpi / 1024.0 / 96.0 * 4) / 4;
}

int ScaledPixels(int px) {
  return Scaled(px, ResolutionScale());
}

void FitDesignToResolution(GtkWidget* root) {
  const double scale = ResolutionScale();
  if (scale <= 1.0) return;
  Fit(root, scale);
  if (GTK_IS_WINDOW(root)) {
    gint width = -1, height = -1;
    gtk_window_get_default_size(GTK_WINDOW(root), &width, &height);
    gtk_window_set_default_size(GTK_WINDOW(root), width > 0 ? Scaled(width, scale) : -1,
                                height > 0 ? Scaled(height, scale) : -1);
  }
}

}  // namespace tessaloom::shell
