// The alert rules wired to the desktop: notifications, event sounds, the
// day's log and the settings section, with one main-loop timer for what the
// rules schedule. The main window hands it every message it applied.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/activity_log.h"
#include "alerts/alert_center.h"
#include "alertwindow/alerts_window.h"
#include "alertwindow/desktop_notifier.h"
#include "alertwindow/sound_player.h"

namespace tessaloom::alertwindow {

class DesktopAlerts final : public alerts::AlertOutput {
 public:
  // `main_window` is brought to the front when a notification is clicked.
  explicit DesktopAlerts(GtkWindow* main_window);
  ~DesktopAlerts() override;
  DesktopAlerts(const DesktopAlerts&) = delete;
  DesktopAlerts& operator=(const DesktopAlerts&) = delete;

  void OnMessage(std::string_view text);
  void SetGateway(std::string_view host);

  // The settings section of tessaloom.ini; an unreadable file leaves the defaults.
  void LoadSettings();
  // Takes new settings at once, without storing them.
  void ApplySettings(const alerts::AlertSettings& settings);
  // Takes new settings and stores them; throws settings::SettingsError when
  // the file cannot be written (they apply all the same).
  void ChangeSettings(const alerts::AlertSettings& settings);
  // The Alerts window, made on first use.
  void ShowWindow();
  AlertsWindow* Window() { return alerts_window_.get(); }
  const alerts::AlertSettings& Settings() const { return center_.Settings(); }
  void Test(alerts::Event event) { center_.Test(event); }
  // Whether alerts wait for the throttle's gap or a grid refresh to settle.
  bool Waiting() const { return center_.NextDue().has_value(); }

  // The log's first failure to write, kept until the Alerts window showed it.
  std::optional<std::string> LogFailure();
  const std::string& LogDirectory() const { return log_.Directory(); }
  alerts::ActivityLog& Log() { return log_; }

  // AlertOutput.
  void Raise(const alerts::Alert& alert) override;
  void Log(std::string_view kind, std::string_view text) override;
  bool MainWindowActive() const override;

 private:
  void Schedule();
  void CheckLog();
  static gboolean OnTimer(gpointer self);
  static gboolean OnMapped(GtkWidget* window, GdkEvent* event, gpointer self);

  GtkWindow* window_;
  std::string gateway_;
  alerts::AlertCenter center_{*this};
  DesktopNotifier notifier_;
  SoundPlayer sound_;
  alerts::ActivityLog log_;
  std::unique_ptr<AlertsWindow> alerts_window_;
  guint timer_ = 0;
  gulong mapped_handler_ = 0;  // until the main window is first on screen
  std::optional<alerts::Clock::time_point> timer_due_;
  std::optional<std::string> failure_;
  alerts::Clock::time_point log_checked_{};
};

}  // namespace tessaloom::alertwindow
