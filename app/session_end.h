// Ending with the desktop session: SIGTERM, SIGINT and SIGHUP close the
// program as "Close Program" does, except that nothing can refuse the close,
// and a lost display connection still saves the settings. An X protocol
// error does not end the program, and where GLib still ends it (a fatal
// message) the settings are saved first.
#pragma once

#include <glib.h>

#include <cstdint>
#include <vector>

#include "mainwindow/form1.h"

namespace tessaloom::app {

class SessionEnd {
 public:
  // Handles the signals (a signal that the program was started with ignored
  // stays ignored), the display's loss, X errors and fatal messages for as
  // long as it lives; one at a time.
  explicit SessionEnd(mainwindow::TForm1& form);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  // 0, or 1 once a signal's close could not save the settings.
  int ExitStatus() const { return status_; }

  // The X protocol errors let pass so far, in this process.
  static std::uint64_t IgnoredXErrors();

 private:
  static gboolean OnSignal(gpointer self);

  mainwindow::TForm1& form_;
  std::vector<guint> sources_;
  int status_ = 0;
};

}  // namespace tessaloom::app
