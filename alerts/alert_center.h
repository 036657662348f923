// The alert rules at work: reads the gateway's messages as they are applied,
// writes each loggable event to the log and raises the alerts the operator's
// settings ask for, through the rate limit. Plain C++, no toolkit; the
// desktop's notifications, sounds and the log file are behind AlertOutput.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/alert_settings.h"
#include "alerts/roster.h"
#include "alerts/throttle.h"
#include "alerts/watch.h"

namespace tessaloom::alerts {

class AlertOutput {
 public:
  virtual ~AlertOutput() = default;
  virtual void Raise(const Alert& alert) = 0;
  // One line of the log: its kind ("public", "private", "join", "leave",
  // "client") and text, as received.
  virtual void Log(std::string_view kind, std::string_view text) = 0;
  virtual bool MainWindowActive() const = 0;
};

class AlertCenter {
 public:
  // A refresh of the grid is over when no row came for this long, or the next one begins.
  static constexpr Clock::duration kRefreshSettle = std::chrono::milliseconds(1500);

  explicit AlertCenter(AlertOutput& output, Clock::duration gap = Throttle::kGap,
                       Clock::duration settle = kRefreshSettle)
      : output_(output), throttle_(gap), settle_(settle) {}

  void SetSettings(const AlertSettings& settings) {
    settings_ = settings;
    watch_words_.Set(settings.watch_list);
  }
  const AlertSettings& Settings() const { return settings_; }
  // Another gateway: what was known about the client and the room is forgotten.
  void SetGateway();

  // Every message the program applied, from the gateway host.
  void OnMessage(std::string_view text, Clock::time_point now);
  // Ends a settled refresh and raises what waited; call at NextDue.
  void Tick(Clock::time_point now);
  std::optional<Clock::time_point> NextDue() const;

  // What the Test button of `event`'s row raises: a sample alert with the
  // row's switches, at once and without touching the rate limit.
  void Test(Event event);

 private:
  enum class ClientState { Unknown, Connected, Disconnected, Ended };
  void Occur(Kind kind, std::string text, Clock::time_point now);
  void ClientChange(ClientState state, Clock::time_point now);
  void Settle(Clock::time_point now);
  void Emit(const std::optional<Alert>& alert);

  AlertOutput& output_;
  AlertSettings settings_;
  Throttle throttle_;
  Roster roster_;
  WatchWords watch_words_;
  Clock::duration settle_;
  std::optional<Clock::time_point> refresh_due_;
  ClientState client_ = ClientState::Unknown;
  std::string own_callsign_;  // from "#CALLSIGN:"
};

}  // namespace tessaloom::alerts
