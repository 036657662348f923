#include "shell/grid_lines.h"

#include <algorithm>
#include <cmath>

namespace tessaloom::shell {
namespace {

// The view's own column lines: width and dots from its style, black.
struct LineStyle {
  double width = 1;
  double dashes[2] = {1, 1};
};

LineStyle StyleOf(GtkWidget* view) {
  LineStyle style;
  gint width = 1;
  gchar* pattern = nullptr;
  gtk_widget_style_get(view, "grid-line-width", &width, "grid-line-pattern", &pattern, nullptr);
  style.width = width;
  if (pattern != nullptr) {
    // As the view reads it: the first two bytes, on and off; none is solid.
    style.dashes[0] = static_cast<unsigned char>(pattern[0]);
    style.dashes[1] = pattern[0] != '\0' ? static_cast<unsigned char>(pattern[1]) : 0;
    g_free(pattern);
  }
  return style;
}

// The bottom of the last row, in the coordinates the view draws its lines in:
// its lines run from the top of the rows' window down to the height of all rows.
int RowsHeight(GtkTreeView* view) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  const int rows = model != nullptr ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
  if (rows == 0) return 0;
  GtkTreePath* last = gtk_tree_path_new_from_indices(rows - 1, -1);
  GdkRectangle area{};
  gtk_tree_view_get_background_area(view, last, nullptr, &area);
  gtk_tree_path_free(last);
  int x = 0, bottom = 0;
  gtk_tree_view_convert_bin_window_to_tree_coords(view, 0, area.y + area.height, &x, &bottom);
  return bottom;
}

gboolean DrawColumnLines(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  GtkTreeView* view = GTK_TREE_VIEW(widget);
  if (event->window != gtk_tree_view_get_bin_window(view)) return FALSE;
  const int height = RowsHeight(view);
  if (height <= 0) return FALSE;
  const LineStyle style = StyleOf(widget);
  // The dots repeat with this period from the top, so a line begun at a
  // multiple of it puts them where the long one did; begun a period above the
  // repainted rows, its cut first dot is not among them either.
  const double period = style.dashes[0] + style.dashes[1];
  int top = std::max(0, event->area.y);
  if (style.dashes[0] > 0 && period > 0) {
    top = std::max(0, static_cast<int>((std::floor(top / period) - 1) * period));
  }
  const int bottom = std::min(height, event->area.y + event->area.height + 1);
  if (top >= bottom) return FALSE;

  GList* columns = gtk_tree_view_get_columns(view);
  int visible = 0;
  for (GList* c = columns; c != nullptr; c = c->next) {
    if (gtk_tree_view_column_get_visible(GTK_TREE_VIEW_COLUMN(c->data))) ++visible;
  }
  cairo_t* cr = gdk_cairo_create(event->window);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, style.width);
  if (style.dashes[0] > 0) cairo_set_dash(cr, style.dashes, 2, 0.5);
  // A line after each visible column but the last one.
  int x = 0, index = 0;
  for (GList* c = columns; c != nullptr; c = c->next) {
    auto* column = GTK_TREE_VIEW_COLUMN(c->data);
    if (!gtk_tree_view_column_get_visible(column)) continue;
    if (index++ == visible - 1) break;
    x += gtk_tree_view_column_get_width(column);
    cairo_move_to(cr, x - 1 + 0.5, top + 0.5);
    cairo_line_to(cr, x - 1 + 0.5, bottom + 0.5);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  g_list_free(columns);
  return FALSE;
}

}  // namespace

void DrawColumnLinesWhereRepainted(GtkTreeView* view) {
  const GtkTreeViewGridLines lines = gtk_tree_view_get_grid_lines(view);
  if (lines != GTK_TREE_VIEW_GRID_LINES_VERTICAL && lines != GTK_TREE_VIEW_GRID_LINES_BOTH) return;
  gtk_tree_view_set_grid_lines(view, lines == GTK_TREE_VIEW_GRID_LINES_BOTH
                                         ? GTK_TREE_VIEW_GRID_LINES_HORIZONTAL
                                         : GTK_TREE_VIEW_GRID_LINES_NONE);
  // After the view's own drawing, as its column lines came last.
  g_signal_connect_after(view, "expose-event", G_CALLBACK(DrawColumnLines), nullptr);
}

}  // namespace tessaloom::shell
