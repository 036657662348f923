// Loading a window design from the resources the program registered.
#pragma once

#include <gtk/gtk.h>

#include <span>

namespace tessaloom::shell {

struct HandlerEntry {
  const char* name;
  GCallback callback;
};

// Loads the design at `resource_path`, names each widget after its id (for
// styling and debugging) and connects every signal the design declares to
// the entry of `handlers` with its handler name, passing `owner`. A handler
// name missing from the table is a programming error and aborts.
GtkBuilder* LoadDesign(const char* resource_path, std::span<const HandlerEntry> handlers,
                       gpointer owner);

// The design's object `id`; aborts when the design lacks it.
GtkWidget* DesignWidget(GtkBuilder* builder, const char* id);
GObject* DesignObject(GtkBuilder* builder, const char* id);

// A pixbuf of the embedded icons, 16, 32, 48 or 64 pixels ("/org/tessaloom/icons/48.rgba").
GdkPixbuf* LoadIcon(int size);

}  // namespace tessaloom::shell
