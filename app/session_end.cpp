#include "app/session_end.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>

#include "settings/settings_file.h"

namespace tessaloom::app {
namespace {

mainwindow::TForm1* current_form = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

// Xlib calls this once the display connection is gone and ends the process
// when it returns. No widget can be asked any more, so the settings are the
// last known ones; the toolkit's own handler then reports and exits.
int OnDisplayLost(Display* display) {
  if (current_form != nullptr) {
    try {
      settings::SaveStoredSettings(current_form->LastKnownSettings());
    } catch (...) {
      // Nobody is left to tell.
    }
  }
  return previous_io_handler != nullptr ? previous_io_handler(display) : 0;
}

}  // namespace

SessionEnd::SessionEnd(mainwindow::TForm1& form) : form_(form) {
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now;
    if (sigaction(signum, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sources_.push_back(g_unix_signal_add(signum, &SessionEnd::OnSignal, this));
  }
  current_form = &form;
  previous_io_handler = XSetIOErrorHandler(&OnDisplayLost);
}

SessionEnd::~SessionEnd() {
  XSetIOErrorHandler(previous_io_handler);
  previous_io_handler = nullptr;
  current_form = nullptr;
  for (guint id : sources_) g_source_remove(id);
}

gboolean SessionEnd::OnSignal(gpointer data) {
  auto* self = static_cast<SessionEnd*>(data);
  if (!self->form_.CloseUnconditionally()) self->status_ = 1;
  // Inside another handler's wait (a message box) the main loop would end
  // only once that handler returns, and a box waits for an operator who is
  // leaving: end here.
  if (g_main_depth() > 1) std::exit(self->status_);
  return G_SOURCE_CONTINUE;
}

}  // namespace tessaloom::app
