#include "app/session_end.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <signal.h>

#include <bitset>
#include <cstdlib>
#include <thread>

#include "settings/settings_file.h"

namespace tessaloom::app {
namespace {

mainwindow::TForm1* current_form = nullptr;
std::thread::id gui_thread;
XIOErrorHandler previous_io_handler = nullptr;
XErrorHandler previous_error_handler = nullptr;
GLogFunc previous_log_handler = nullptr;
std::uint64_t ignored_x_errors = 0;

// No widget can be asked at such a time, so these are the last known ones.
void SaveLastKnownSettings() {
  if (current_form == nullptr) return;
  try {
    settings::SaveStoredSettings(current_form->LastKnownSettings());
  } catch (...) {
    // Nobody is left to tell.
  }
}

// Xlib calls this once the display connection is gone and ends the process
// when it returns; the toolkit's own handler then reports and exits.
int OnDisplayLost(Display* display) {
  SaveLastKnownSettings();
  return previous_io_handler != nullptr ? previous_io_handler(display) : 0;
}

// A protocol error fails one request and leaves the connection as it was: a
// pixmap larger than the server can make, a window another client destroyed.
// The toolkit's handler would end the program for it; this one reports each
// kind once and carries on. The toolkit's traps still get their errors, as a
// trap puts the toolkit's handler in place of this one while it is set.
int OnProtocolError(Display* display, XErrorEvent* error) {
  ++ignored_x_errors;
  static std::bitset<1u << 16> reported;
  const std::size_t kind = std::size_t{error->error_code} << 8 | error->request_code;
  if (!reported.test(kind)) {
    reported.set(kind);
    char text[128] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    g_warning("X error ignored: %s (request %d.%d)", text, error->request_code, error->minor_code);
  }
  return 0;
}

// After a fatal message (the toolkit giving up, memory running out) GLib ends
// the process as soon as the handlers return: the settings are saved first.
// Only on the GUI thread, which alone may read the window's state.
void OnLogMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  static bool saved = false;
  if ((level & G_LOG_FLAG_FATAL) != 0 && !saved && std::this_thread::get_id() == gui_thread) {
    saved = true;
    SaveLastKnownSettings();
  }
  previous_log_handler(domain, level, message, data);
}

}  // namespace

SessionEnd::SessionEnd(mainwindow::TForm1& form) : form_(form) {
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now;
    if (sigaction(signum, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sources_.push_back(g_unix_signal_add(signum, &SessionEnd::OnSignal, this));
  }
  current_form = &form;
  gui_thread = std::this_thread::get_id();
  previous_io_handler = XSetIOErrorHandler(&OnDisplayLost);
  previous_error_handler = XSetErrorHandler(&OnProtocolError);
  // The handler replaced took no data of its own: GLib's default one.
  previous_log_handler = g_log_set_default_handler(&OnLogMessage, nullptr);
}

SessionEnd::~SessionEnd() {
  g_log_set_default_handler(previous_log_handler, nullptr);
  XSetErrorHandler(previous_error_handler);
  XSetIOErrorHandler(previous_io_handler);
  previous_io_handler = nullptr;
  previous_error_handler = nullptr;
  current_form = nullptr;
  for (guint id : sources_) g_source_remove(id);
}

std::uint64_t SessionEnd::IgnoredXErrors() {
  return ignored_x_errors;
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
