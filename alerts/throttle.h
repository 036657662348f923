// From events to desktop alerts: what each event raises under the operator's
// switches, and a rate limit that gathers what comes too fast into one
// alert ("12 new private messages"). Plain C++, no toolkit.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "alerts/alert_settings.h"

namespace tessaloom::alerts {

using Clock = std::chrono::steady_clock;

// What happened, finer than Event: each kind has its own texts and sound.
enum class Kind { PrivateMessage, WatchWord, StationJoined, StationLeft, ClientGone, ClientBack };
inline constexpr std::size_t kKindCount = 6;

Event EventOf(Kind kind);
// The freedesktop sound-theme event id of `kind`.
const char* SoundOf(Kind kind);

struct Decision {
  bool notify = false;
  bool sound = false;
  bool operator==(const Decision&) const = default;
};

// While the main window is active the operator sees the rest on screen; only
// what is addressed to him (a private message, the client going or coming)
// still notifies, and silently.
Decision Decide(Event event, const AlertSettings& settings, bool main_window_active);

struct Occurrence {
  Kind kind;
  std::string text;  // the message, the station, or the client's new state
  Decision decision;
};

struct Alert {
  bool notify = false;
  std::string summary;
  std::string body;
  const char* sound = nullptr;       // an event id, or none
  Kind kind = Kind::PrivateMessage;  // the most important kind it carries
};

// The alert one occurrence raises on its own (also the Test button's).
Alert AlertFor(const Occurrence& occurrence);

class Throttle {
 public:
  // At most one alert per `gap`: 15 s lets a few a minute through.
  static constexpr Clock::duration kGap = std::chrono::seconds(15);
  explicit Throttle(Clock::duration gap = kGap) : gap_(gap) {}

  // The alert to raise now, or none when it has to wait for Flush.
  std::optional<Alert> Add(const Occurrence& occurrence, Clock::time_point now);
  // What waited, gathered into one alert, once the gap has passed.
  std::optional<Alert> Flush(Clock::time_point now);
  // When Flush has something to give.
  std::optional<Clock::time_point> Due() const;
  std::size_t Waiting() const;

 private:
  struct Pending {
    std::size_t notify = 0;  // occurrences that notify
    std::size_t sound = 0;   // and those that sound
    std::string last_text;
  };
  Alert Gather();

  Clock::duration gap_;
  std::optional<Clock::time_point> last_;
  std::array<Pending, kKindCount> pending_{};
  std::optional<Kind> last_client_;  // the newest of gone and back
  std::string last_body_;
};

}  // namespace tessaloom::alerts
