#include "shell/design.h"

#include <cstring>
#include <string>

namespace tessaloom::shell {
namespace {

struct ConnectContext {
  std::span<const HandlerEntry> handlers;
  gpointer owner;
};

void ConnectOne(GtkBuilder*, GObject* object, const gchar* signal_name, const gchar* handler_name,
                GObject* connect_object, GConnectFlags flags, gpointer user_data) {
  const auto* context = static_cast<const ConnectContext*>(user_data);
  for (const HandlerEntry& entry : context->handlers) {
    if (std::strcmp(entry.name, handler_name) != 0) continue;
    // An object named in the design's signal takes the owner's place as user data, so the callback
    // must expect that type.
    gpointer data = connect_object ? static_cast<gpointer>(connect_object) : context->owner;
    g_signal_connect_data(object, signal_name, entry.callback, data, nullptr, flags);
    return;
  }
  g_error("design names handler %s for %s, which the window does not have", handler_name,
          signal_name);
}

}  // namespace

GtkBuilder* LoadDesign(const char* resource_path, std::span<const HandlerEntry> handlers,
                       gpointer owner) {
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data(resource_path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) g_error("missing design %s: %s", resource_path, error->message);
  gsize size = 0;
  const auto* text = static_cast<const gchar*>(g_bytes_get_data(bytes, &size));
  GtkBuilder* builder = gtk_builder_new();
  if (!gtk_builder_add_from_string(builder, text, size, &error)) {
    g_error("broken design %s: %s", resource_path, error->message);
  }
  // `text` points into `bytes`, which therefore has to outlive the parse.
  g_bytes_unref(bytes);

  GSList* objects = gtk_builder_get_objects(builder);
  for (GSList* item = objects; item; item = item->next) {
    if (GTK_IS_WIDGET(item->data)) {
      GtkWidget* widget = GTK_WIDGET(item->data);
      gtk_widget_set_name(widget, gtk_buildable_get_name(GTK_BUILDABLE(widget)));
    }
  }
  // Frees the list only; the objects in it still belong to the builder.
  g_slist_free(objects);

  // A local is enough: ConnectOne runs only during the next call, and the connections keep the
  // callback and data, not the context.
  ConnectContext context{handlers, owner};
  gtk_builder_connect_signals_full(builder, ConnectOne, &context);
  return builder;
}

GObject* DesignObject(GtkBuilder* builder, const char* id) {
  GObject* object = gtk_builder_get_object(builder, id);
  if (!object) g_error("design has no object %s", id);
  return object;
}

GtkWidget* DesignWidget(GtkBuilder* builder, const char* id) {
  return GTK_WIDGET(DesignObject(builder, id));
}

GtkWidget* WidgetNames::Add(const char* id, GtkWidget* widget) {
  gtk_widget_set_name(widget, id);
  entries_.emplace_back(id, widget);
  return widget;
}

GtkWidget* WidgetNames::Find(const char* id) const {
  for (const auto& [name, widget] : entries_) {
    if (std::strcmp(name, id) == 0) return widget;
  }
  g_error("window has no widget %s", id);
}

GdkPixbuf* LoadIcon(int size) {
  // The pixels as they are shown, read in place from the program's own
  // data: decoding PNGs was a good part of the start-up.
  const std::string path = "/org/tessaloom/icons/" + std::to_string(size) + ".rgba";
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) g_error("missing icon %s: %s", path.c_str(), error->message);
  const auto stride = static_cast<gsize>(size) * 4;
  // Four bytes a pixel without row padding: size 16 gives a stride of 64 and needs exactly 1024
  // bytes. Shorter data would be read past its end.
  if (g_bytes_get_size(bytes) != stride * static_cast<gsize>(size)) {
    g_error("icon %s holds %zu bytes", path.c_str(), g_bytes_get_size(bytes));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                                static_cast<int>(stride));
  // The pixbuf holds its own reference to the bytes.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace tessaloom::shell
