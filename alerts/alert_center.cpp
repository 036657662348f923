/*
 * Turns the gateway's messages into log lines and alerts. OnMessage sorts each message by its key;
 * events are logged whatever the switches say, then Occur decides on notice and sound and passes
 * the alert through the throttle to Emit. Grid rows collect in roster_ until Settle compares the
 * room with what it was before. The owner has to call Tick at NextDue, as nothing here runs on a
 * timer of its own.
 */
#include "alerts/alert_center.h"

#include "alerts/watch.h"
#include "link/message.h"

namespace tessaloom::alerts {

using link::Key;

// A refresh under way is thrown away without join or leave lines, and the next client report is
// treated like the first after start-up.
void AlertCenter::SetGateway() {
  roster_.Forget();
  refresh_due_.reset();
  client_ = ClientState::Unknown;
  own_callsign_.clear();
}

void AlertCenter::OnMessage(std::string_view text, Clock::time_point now) {
  const std::optional<Key> key = link::MatchInboundKey(text);
  if (!key) return;
  const std::string_view value = link::ValueOf(text, *key);
  switch (*key) {
    case Key::CallSign:
      own_callsign_ = value.substr(0, kMaxWatchEntryBytes);
      break;
    case Key::AddPrivate:
      output_.Log("private", value);
      Occur(Kind::PrivateMessage, std::string(value), now);
      break;
    case Key::AddPublic:
      output_.Log("public", value);
      if (watch_words_.FoundIn(value, own_callsign_)) {
        Occur(Kind::WatchWord, std::string(value), now);
      }
      break;
    case Key::ConfigCGrid:
      // A refresh still open is finished first, so its joins and leaves are reported before Begin
      // starts the next.
      Settle(now);
      roster_.Begin();
      refresh_due_ = now + settle_;
      break;
    case Key::AddCGrid:
      // Rows outside a refresh are ignored. Each row inside one moves its end: with 1.5 s to
      // settle, a row at 10.0 s puts it at 11.5 s.
      if (roster_.Refreshing()) {
        roster_.Add(link::ParseClientRecord(text).callsign_name);
        refresh_due_ = now + settle_;
      }
      break;
    case Key::Connected:
      ClientChange(ClientState::Connected, now);
      break;
    case Key::Disconnected:
      ClientChange(ClientState::Disconnected, now);
      break;
    case Key::EndAll:
      ClientChange(ClientState::Ended, now);
      break;
    default:
      break;
  }
}

void AlertCenter::ClientChange(ClientState state, Clock::time_point now) {
  if (state != ClientState::Connected) {
    // The grid is emptied with the client; what it held is no refresh.
    roster_.Forget();
    refresh_due_.reset();
  }
  // A repeated report neither logs nor alerts, but the roster above has been cleared by then.
  if (state == client_) return;
  const ClientState before = client_;
  client_ = state;
  const char* text = state == ClientState::Connected      ? "connected"
                     : state == ClientState::Disconnected ? "disconnected"
                                                          : "ended";
  output_.Log("client", text);
  // The first report after start-up is news only when the client is away;
  // from one way of being away to the other is no news at all.
  const bool away_before = before == ClientState::Disconnected || before == ClientState::Ended;
  // Unknown to connected is logged without an alert, and so is disconnected to ended.
  if (state == ClientState::Connected) {
    if (away_before) Occur(Kind::ClientBack, text, now);
  } else if (!away_before) {
    Occur(Kind::ClientGone, text, now);
  }
}

void AlertCenter::Occur(Kind kind, std::string text, Clock::time_point now) {
  // Settings and window state are read when the event happens, not when the throttle lets the
  // alert out.
  const Decision decision = Decide(EventOf(kind), settings_, output_.MainWindowActive());
  Emit(throttle_.Add({kind, std::move(text), decision}, now));
}

void AlertCenter::Settle(Clock::time_point now) {
  if (!roster_.Refreshing()) return;
  refresh_due_.reset();
  const Roster::Change change = roster_.End();
  // Every change is logged; only stations on the watch list go on to an alert.
  for (const std::string& cell : change.joined) {
    output_.Log("join", cell);
    if (IsWatchedStation(cell, settings_.watch_list)) Occur(Kind::StationJoined, cell, now);
  }
  for (const std::string& cell : change.left) {
    output_.Log("leave", cell);
    if (IsWatchedStation(cell, settings_.watch_list)) Occur(Kind::StationLeft, cell, now);
  }
}

void AlertCenter::Tick(Clock::time_point now) {
  // Settling comes first, so the alerts it adds reach the throttle before this tick's flush.
  if (refresh_due_ && now >= *refresh_due_) Settle(now);
  Emit(throttle_.Flush(now));
}

std::optional<Clock::time_point> AlertCenter::NextDue() const {
  std::optional<Clock::time_point> due = throttle_.Due();
  // The earlier of the two times wins; an empty result means that nothing is waiting.
  if (refresh_due_ && (!due || *refresh_due_ < *due)) due = refresh_due_;
  return due;
}

void AlertCenter::Test(Event event) {
  // Both tables are indexed by Event and must keep its order.
  static constexpr Kind kSample[kEventCount] = {Kind::PrivateMessage, Kind::WatchWord,
                                                Kind::StationJoined, Kind::ClientGone};
  static constexpr const char* kText[kEventCount] = {
      "This is how a private message is announced.",
      "This is how a public message with a watch word is announced.", "DL0TEST, Test",
      "disconnected"};
  const auto i = static_cast<std::size_t>(event);
  const Switches& s = settings_[event];
  Emit(AlertFor({kSample[i], kText[i], {s.notify, s.sound}}));
}

void AlertCenter::Emit(const std::optional<Alert>& alert) {
  if (alert && (alert->notify || alert->sound)) output_.Raise(*alert);
}

}  // namespace tessaloom::alerts
