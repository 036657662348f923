/*
 * Turns occurrences into alerts and keeps a minimum gap between them. Add raises an alert at once
 * when nothing waits and the gap has passed; otherwise it counts the occurrence under its kind in
 * pending_. Flush, once the gap is over, has Gather fold those counts into one alert and clear
 * them. Both note the time in last_, from which Due tells the caller when to flush; the class has
 * no timer of its own.
 */
#include "alerts/throttle.h"

namespace tessaloom::alerts {
namespace {

// Gathered alerts name the more urgent kinds first, and sound like the most urgent.
constexpr Kind kUrgency[kKindCount] = {Kind::ClientGone, Kind::ClientBack,    Kind::PrivateMessage,
                                       Kind::WatchWord,  Kind::StationJoined, Kind::StationLeft};

// The kinds' values serve as positions in pending_, so they have to stay within 0 to kKindCount -
// 1.
std::size_t Index(Kind kind) {
  return static_cast<std::size_t>(kind);
}

std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Event EventOf(Kind kind) {
  switch (kind) {
    case Kind::PrivateMessage:
      return Event::PrivateMessage;
    case Kind::WatchWord:
      return Event::WatchWord;
    case Kind::StationJoined:
    case Kind::StationLeft:
      return Event::WatchedStation;
    case Kind::ClientGone:
    case Kind::ClientBack:
      break;
  }
  return Event::GatewayClient;
}

const char* SoundOf(Kind kind) {
  switch (kind) {
    case Kind::PrivateMessage:
      return "message-new-instant";
    case Kind::WatchWord:
      return "dialog-information";
    case Kind::StationJoined:
      return "service-login";
    case Kind::StationLeft:
      return "service-logout";
    case Kind::ClientGone:
      return "network-connectivity-lost";
    case Kind::ClientBack:
      break;
  }
  return "network-connectivity-established";
}

Decision Decide(Event event, const AlertSettings& settings, bool main_window_active) {
  const Switches& s = settings[event];
  if (!main_window_active) return {s.notify, s.sound};
  const bool addressed = event == Event::PrivateMessage || event == Event::GatewayClient;
  return {s.notify && addressed, false};
}

Alert AlertFor(const Occurrence& o) {
  Alert alert;
  alert.kind = o.kind;
  alert.notify = o.decision.notify;
  alert.sound = o.decision.sound ? SoundOf(o.kind) : nullptr;
  switch (o.kind) {
    case Kind::PrivateMessage:
      alert.summary = "Private message";
      alert.body = o.text;
      break;
    case Kind::WatchWord:
      alert.summary = "Public message with a watch word";
      alert.body = o.text;
      break;
    case Kind::StationJoined:
      alert.summary = o.text + " joined the room";
      break;
    case Kind::StationLeft:
      alert.summary = o.text + " left the room";
      break;
    case Kind::ClientGone:
    case Kind::ClientBack:
      alert.summary = "FRN client " + o.text;
      break;
  }
  return alert;
}

std::optional<Alert> Throttle::Add(const Occurrence& o, Clock::time_point now) {
  // An occurrence that neither notifies nor sounds is dropped here, so it does not use up the gap.
  if (!o.decision.notify && !o.decision.sound) return std::nullopt;
  // While anything waits, a new occurrence joins it even if the gap is over; otherwise it would
  // overtake the older ones and start a new gap before they were flushed.
  if (Waiting() == 0 && (!last_ || now - *last_ >= gap_)) {
    last_ = now;
    return AlertFor(o);
  }
  Pending& p = pending_[Index(o.kind)];
  p.notify += o.decision.notify ? 1 : 0;
  p.sound += o.decision.sound ? 1 : 0;
  p.last_text = o.text;
  if (o.kind == Kind::ClientGone || o.kind == Kind::ClientBack) last_client_ = o.kind;
  if (o.decision.notify) {
    // A gathered alert shows the newest of what it counts.
    const Alert own = AlertFor(o);
    last_body_ = own.body.empty() ? own.summary : own.body;
  }
  return std::nullopt;
}

std::optional<Alert> Throttle::Flush(Clock::time_point now) {
  if (Waiting() == 0 || (last_ && now - *last_ < gap_)) return std::nullopt;
  last_ = now;
  return Gather();
}

std::optional<Clock::time_point> Throttle::Due() const {
  if (Waiting() == 0) return std::nullopt;
  // Something can wait only after a first alert has set last_. With the last alert at 100 s and a
  // gap of 15 s, this gives 115 s.
  return last_ ? *last_ + gap_ : Clock::time_point{};
}

// Counts the kinds that have something waiting, not the occurrences: three private messages and
// one watch word give 2.
std::size_t Throttle::Waiting() const {
  std::size_t n = 0;
  for (const Pending& p : pending_) n += p.notify + p.sound > 0 ? 1 : 0;
  return n;
}

Alert Throttle::Gather() {
  // The client's newest state stands for all its changes that waited.
  if (last_client_) {
    // Gone and back merge into the newer of the two. If the client went and came back while
    // waiting, the count for ClientGone is cleared and ClientBack gets a count of 1, so the
    // summary names the client once.
    Pending& older =
        pending_[Index(*last_client_ == Kind::ClientGone ? Kind::ClientBack : Kind::ClientGone)];
    Pending& newer = pending_[Index(*last_client_)];
    newer.notify = newer.notify + older.notify > 0 ? 1 : 0;
    newer.sound = newer.sound + older.sound > 0 ? 1 : 0;
    older = {};
  }
  Alert alert;
  std::size_t parts = 0;
  std::optional<Kind> single;
  for (Kind kind : kUrgency) {
    const Pending& p = pending_[Index(kind)];
    // The sound is looked for before kinds without a notification are skipped, so it can come from
    // a kind that the summary does not mention.
    if (p.sound > 0 && !alert.sound) alert.sound = SoundOf(kind);
    if (p.notify == 0) continue;
    if (!alert.notify) alert.kind = kind;
    alert.notify = true;
    // Stays set only if exactly one occurrence notifies. One private message sets it; a station
    // that joined as well makes parts 2 and clears it again, and two messages never set it.
    single = ++parts == 1 && p.notify == 1 ? std::optional(kind) : std::nullopt;
    std::string part;
    switch (kind) {
      case Kind::PrivateMessage:
        part = Counted(p.notify, "new private message", "new private messages");
        break;
      case Kind::WatchWord:
        part = Counted(p.notify, "public message with a watch word",
                       "public messages with watch words");
        break;
      case Kind::StationJoined:
        part = Counted(p.notify, "watched station joined", "watched stations joined");
        break;
      case Kind::StationLeft:
        part = Counted(p.notify, "watched station left", "watched stations left");
        break;
      case Kind::ClientGone:
      case Kind::ClientBack:
        part = "FRN client " + p.last_text;
        break;
    }
    if (!alert.summary.empty()) alert.summary += ", ";
    alert.summary += part;
  }
  // Nothing notifies, so the alert only sounds: it takes the most urgent sounding kind and keeps
  // an empty summary.
  if (!alert.notify) {
    for (Kind kind : kUrgency) {
      if (pending_[Index(kind)].sound > 0) {
        alert.kind = kind;
        break;
      }
    }
  }
  if (single) {
    // One waiting occurrence reads as it would have on its own.
    const char* sound = alert.sound;
    // The decision {true, false} makes AlertFor leave the sound out; the one chosen in the loop is
    // put back afterwards, as it may belong to another kind.
    alert = AlertFor({*single, pending_[Index(*single)].last_text, {true, false}});
    alert.sound = sound;
  } else if (alert.notify) {
    alert.body = last_body_;
  }
  pending_ = {};
  last_client_.reset();
  last_body_.clear();
  return alert;
}

}  // namespace tessaloom::alerts
