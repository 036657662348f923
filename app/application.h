// The program's two windows, created in their fixed order.
#pragma once

#include <memory>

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
  // Shows the main window without running the loop (tests drive the loop).
  void Show();

  mainwindow::TForm1& Form1() { return *form1_; }
  lcd::TLCDForm& LCDForm() { return *lcd_form_; }

 private:
  std::unique_ptr<mainwindow::TForm1> form1_;
  std::unique_ptr<lcd::TLCDForm> lcd_form_;
};

}  // namespace tessaloom::app
