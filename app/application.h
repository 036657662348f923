// The program's two windows, created in their fixed order.
#pragma once

#include <memory>

#include "app/session_end.h"
#include "lcdwindow/lcdform.h"
#include "mainwindow/form1.h"

namespace tessaloom::app {

class Application {
 public:
  // The main window (listener started, settings loaded), then the LCD window,
  // hidden, which asks the gateway for everything.
  Application();
  ~Application();

  // Shows the main window and runs the event loop until it closes.
  void Run();
  // The process's exit status once Run returned: 1 when a signal's close
  // could not save the settings, else 0.
  int ExitStatus() const { return session_end_->ExitStatus(); }
  // Shows the main window without running the loop (tests drive the loop).
  void Show();

  mainwindow::TForm1& Form1() { return *form1_; }
  lcd::TLCDForm& LCDForm() { return *lcd_form_; }

 private:
  std::unique_ptr<mainwindow::TForm1> form1_;
  std::unique_ptr<lcd::TLCDForm> lcd_form_;
  std::unique_ptr<SessionEnd> session_end_;
};

}  // namespace tessaloom::app
