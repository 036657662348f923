// The main window's widgets, built in code. The window is on screen at every
// start, and building it from a design text cost a third more than the
// widgets themselves (parsing, then every property set by name).
#pragma once

#include <gtk/gtk.h>

#include "shell/design.h"

namespace tessaloom::mainwindow {

// Builds the hidden window `Form1` and everything in it as designed, each
// widget named after its id; no handler is connected. The window owns the
// widgets and, through the grid, `ClientStore`.
struct Form1Design {
  Form1Design();

  GtkWindow* window = nullptr;
  GtkListStore* client_store = nullptr;
  shell::WidgetNames widgets;
};

}  // namespace tessaloom::mainwindow
