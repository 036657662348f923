// The "Alerts" window: per event whether it notifies and sounds, with a Test
// button each; the watch list; whether the day's log is kept and for how
// long. Changes apply at once and are saved when the window closes.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>

#include "alerts/alert_settings.h"

namespace tessaloom::alertwindow {

class DesktopAlerts;

class AlertsWindow {
 public:
  AlertsWindow(DesktopAlerts& alerts, GtkWindow* parent);
  ~AlertsWindow();
  AlertsWindow(const AlertsWindow&) = delete;
  AlertsWindow& operator=(const AlertsWindow&) = delete;

  // Shows the window with the settings in force, in front, the focus on its first switch.
  void Show();
  bool Showing() const;
  GtkWindow* Window() const { return window_; }
  GtkWidget* Control(const char* id) const;
  // Shows the log's failure to write, once it happened.
  void ShowLogFailure(const std::string& text);

  // Design handlers.
  void SwitchToggled();
  void TestClick(GtkWidget* button);
  void CloseClick();
  void FormClose();
  void FormKeyPress(GdkEventKey* event);

 private:
  void Fill();
  alerts::AlertSettings Read() const;
  void Save();

  DesktopAlerts& alerts_;
  GtkBuilder* builder_ = nullptr;
  GtkWindow* window_ = nullptr;
  struct Row {
    GtkToggleButton* notify;
    GtkToggleButton* sound;
    GtkWidget* test;
  };
  std::array<Row, alerts::kEventCount> rows_{};
  GtkTextBuffer* watch_list_ = nullptr;
  bool filling_ = false;  // the controls are being set from the settings
  bool changed_ = false;  // something to save when the window closes
};

// The way to the window from the main window: a button at the end of its
// tab row, outside both pages. Alt+A reaches it from anywhere in the window.
GtkWidget* NewAlertsButton(DesktopAlerts& alerts);

}  // namespace tessaloom::alertwindow
