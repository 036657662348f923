// Ending with the desktop session: SIGTERM, SIGINT and SIGHUP close the
// program as "Close Program" does, except that nothing can refuse the close,
// and a lost display connection still saves the settings.
#pragma once

#include <glib.h>

#include <vector>

#include "mainwindow/form1.h"

namespace tessaloom::app {

class SessionEnd {
 public:
  // Handles the signals (a signal that the program was started with ignored
  // stays ignored) and the display's loss for as long as it lives; one at a time.
  explicit SessionEnd(mainwindow::TForm1& form);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  // 0, or 1 once a signal's close could not save the settings.
  int ExitStatus() const { return status_; }

 private:
  static gboolean OnSignal(gpointer self);

  mainwindow::TForm1& form_;
  std::vector<guint> sources_;
  int status_ = 0;
};

}  // namespace tessaloom::app
