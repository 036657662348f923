// Loading a window design from the resources the program registered.
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <utility>
#include <vector>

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

// Widgets built in code, found by their design id, which each also carries
// as its name (for styling, debugging and tests).
class WidgetNames {
 public:
  // Names `widget` `id` and keeps it under that id, which must outlive this
  // table (a literal); returns `widget`.
  GtkWidget* Add(const char* id, GtkWidget* widget);
  // The widget `id`; aborts when there is none.
  GtkWidget* Find(const char* id) const;

 private:
  std::vector<std::pair<const char*, GtkWidget*>> entries_;
};

// A pixbuf of the embedded icons, 16, 32, 48 or 64 pixels ("/org/tessaloom/icons/48.rgba").
GdkPixbuf* LoadIcon(int size);

}  // namespace tessaloom::shell
