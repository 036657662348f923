#include "alertwindow/desktop_alerts.h"

#include <chrono>
#include <utility>

#include "alerts/alert_settings.h"
#include "settings/settings_file.h"

namespace tessaloom::alertwindow {

using alerts::Clock;

DesktopAlerts::DesktopAlerts(GtkWindow* main_window)
    : window_(main_window),
      notifier_([this] { gtk_window_present(window_); }),
      log_(alerts::DefaultLogDirectory()) {
  // The session bus is wanted for the first notification, not for the main
  // window to appear: setting up GDBus costs the GUI thread about a million
  // instructions, so it starts once the window is on screen. A notification
  // raised before then connects by itself.
  mapped_handler_ =
      g_signal_connect(window_, "map-event", G_CALLBACK(&DesktopAlerts::OnMapped), this);
}

DesktopAlerts::~DesktopAlerts() {
  if (mapped_handler_ != 0) g_signal_handler_disconnect(window_, mapped_handler_);
  if (timer_ != 0) g_source_remove(timer_);
}

gboolean DesktopAlerts::OnMapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<DesktopAlerts*>(data);
  g_signal_handler_disconnect(self->window_, std::exchange(self->mapped_handler_, 0));
  self->notifier_.Connect();
  return FALSE;
}

void DesktopAlerts::OnMessage(std::string_view text) {
  const Clock::time_point now = Clock::now();
  center_.OnMessage(text, now);
  Schedule();
  // The writer's failure is looked for now and then, not for each message.
  if (now - log_checked_ >= std::chrono::seconds(1)) {
    log_checked_ = now;
    CheckLog();
  }
}

void DesktopAlerts::CheckLog() {
  std::optional<std::string> fresh = log_.TakeFailure();
  if (!fresh) return;
  failure_ = std::move(fresh);
  if (alerts_window_) alerts_window_->ShowLogFailure(*failure_);
}

void DesktopAlerts::ShowWindow() {
  if (!alerts_window_) alerts_window_ = std::make_unique<AlertsWindow>(*this, window_);
  CheckLog();
  if (failure_) alerts_window_->ShowLogFailure(*failure_);
  alerts_window_->Show();
}

void DesktopAlerts::SetGateway(std::string_view host) {
  if (host == gateway_) return;
  gateway_ = host;
  center_.SetGateway();
}

void DesktopAlerts::LoadSettings() {
  try {
    center_.SetSettings(alerts::AlertSettingsFromIni(settings::LoadSettingsFile()));
  } catch (const settings::SettingsError&) {
    // The main window's own load reports an unreadable file.
  }
  log_.SetKeepDays(center_.Settings().log_days);
}

void DesktopAlerts::ApplySettings(const alerts::AlertSettings& settings) {
  center_.SetSettings(settings);
  log_.SetKeepDays(settings.log_days);
}

void DesktopAlerts::ChangeSettings(const alerts::AlertSettings& settings) {
  ApplySettings(settings);
  settings::SaveSettingsChange(
      [&settings](settings::IniFile& ini) { alerts::AlertSettingsToIni(settings, ini); });
}

std::optional<std::string> DesktopAlerts::LogFailure() {
  CheckLog();
  return failure_;
}

void DesktopAlerts::Raise(const alerts::Alert& alert) {
  using alerts::Kind;
  if (alert.notify) {
    const bool client = alert.kind == Kind::ClientGone || alert.kind == Kind::ClientBack;
    const char* category =
        client ? (alert.kind == Kind::ClientGone ? "network.disconnected" : "network.connected")
        : alert.kind == Kind::PrivateMessage ? "im.received"
                                             : "presence";
    notifier_.Show(alert.summary, alert.body, category, alert.kind == Kind::ClientGone);
  }
  if (alert.sound) sound_.Play(alert.sound, alert.summary);
}

void DesktopAlerts::Log(std::string_view kind, std::string_view text) {
  if (center_.Settings().log) log_.Record(gateway_, kind, text);
}

bool DesktopAlerts::MainWindowActive() const {
  return gtk_window_is_active(window_) != FALSE;
}

void DesktopAlerts::Schedule() {
  const std::optional<Clock::time_point> due = center_.NextDue();
  if (!due) return;
  // A timer that fires early finds nothing due and sets itself again, so a
  // flood of grid rows does not move it for each row.
  if (timer_ != 0 && timer_due_ && *timer_due_ <= *due) return;
  if (timer_ != 0) g_source_remove(timer_);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
  timer_due_ = due;
  timer_ = g_timeout_add(static_cast<guint>(std::max<long>(0, wait.count())),
                         &DesktopAlerts::OnTimer, this);
}

gboolean DesktopAlerts::OnTimer(gpointer data) {
  auto* self = static_cast<DesktopAlerts*>(data);
  self->timer_ = 0;
  self->timer_due_.reset();
  self->center_.Tick(Clock::now());
  self->Schedule();
  return G_SOURCE_REMOVE;
}

}  // namespace tessaloom::alertwindow
