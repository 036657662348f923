/*
 * Plays the gateway as a state machine without sockets or a clock of its own: Receive takes one
 * message, Advance lets time pass, and both return the messages to send and notes in an Output.
 * Settings collect in staged_ and count only once AddNewData copies them to committed_, from which
 * replies are built. Logging in and off takes kStateDelay: the Begin methods set settle_at_, and
 * Settle completes the change when Advance is called at or after it. NextDeadline tells the caller
 * when that call is due. Once finished_ is set, nothing more is sent.
 */
#include "tools/gateway-sim/gateway_model.h"

#include <array>
#include <cstdio>

namespace tessaloom::gatewaysim {
namespace {

using link::Key;

// What Tessaloom sends: the settings keys and the commands.
constexpr std::array<Key, 6> kCommands = {Key::GetAll,    Key::Login,      Key::Logoff,
                                          Key::Reconnect, Key::AddNewData, Key::Shutdown};

std::optional<Key> MatchGatewayKey(std::string_view text) {
  // Matches by prefix, since a setting's value follows its key; the first hit wins, settings
  // before commands.
  for (Key key : link::kConfigurationOrder) {
    if (text.starts_with(link::KeyText(key))) return key;
  }
  for (Key key : kCommands) {
    if (text.starts_with(link::KeyText(key))) return key;
  }
  return std::nullopt;
}

}  // namespace

std::string FormatClock(std::chrono::seconds time_of_day) {
  // The second modulo is for negative times, whose remainder is negative in C++: -1 becomes 86399,
  // so "23:59:59". A day's overflow wraps too: 90000 gives "01:00:00".
  const long long s = ((time_of_day.count() % 86400) + 86400) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string FitBytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // Looks at the first byte to be dropped: if it continues a UTF-8 character, the cut would split
  // that character, so it moves back to its start. "aé" is three bytes; cut to 2 it becomes "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The later initializers read options_, not the moved-from parameter, so options_ must be declared
// before random_, committed_ and staged_.
GatewayModel::GatewayModel(ModelOptions options, Now now)
    : options_(std::move(options)),
      random_(options_.seed),
      committed_(options_.settings),
      staged_(options_.settings) {
  // The stations exist from the start, but AppendGrid lists them only while the gateway is in the
  // room.
  for (int i = 0; i < options_.clients; ++i) clients_.push_back(factory_.Make(random_));
  if (options_.log_in_at_start) BeginLogin(now);
}

Output GatewayModel::Receive(std::string_view text, Now now) {
  Output out;
  if (finished_) {
    out.notes.push_back("shut down already, ignored");
    return out;
  }
  const std::optional<Key> key = MatchGatewayKey(text);
  if (!key) {
    out.notes.push_back("not a message for the gateway, ignored");
    return out;
  }
  if (const std::optional<std::size_t> index = SettingIndex(*key)) {
    std::string value(link::ValueOf(text, *key));
    if (*key == Key::BandCh) {
      const std::optional<int> band = link::ParseBandIndex(value);
      if (!band) {
        out.notes.push_back("band/channel kind is not -1, 0, 1 or 2, ignored");
        return out;
      }
      // Stored in the parsed number's own spelling, so the count of changed settings compares
      // values and not ways to write them.
      value = std::to_string(*band);
    }
    // Only staged: GetAll keeps reporting the committed value until AddNewData comes.
    staged_[*index] = std::move(value);
    return out;
  }

  switch (*key) {
    case Key::GetAll:
      HandleGetAll(out, now);
      break;
    case Key::Login:
      if (state_ == LinkState::Online || state_ == LinkState::LoggingIn) {
        // Tessaloom echoes our "#CONNECTED:" with "#LOGIN:"; answering it
        // again would start a ping-pong.
        out.notes.push_back("logged in already");
      } else {
        // Also taken during a log-off: the new state and deadline replace the pending ones, so
        // that log-off never completes.
        BeginLogin(now);
      }
      break;
    case Key::Logoff:
      if (state_ == LinkState::Offline || state_ == LinkState::LoggingOff) {
        out.notes.push_back("logged off already");
      } else {
        BeginLogoff(now);
      }
      break;
    case Key::Reconnect:
      // A new configuration starts; leftovers of an unfinished one go.
      staged_ = committed_;
      // Only remembered here. The reconnect takes place at AddNewData, when the settings sent in
      // between are in force.
      reconnect_requested_ = true;
      break;
    case Key::AddNewData: {
      int changed = 0;
      // Must run before the copy below, after which the two sets are equal. Each comparison adds 0
      // or 1.
      for (std::size_t i = 0; i < kSettingCount; ++i) changed += staged_[i] != committed_[i];
      committed_ = staged_;
      out.committed = true;
      out.notes.push_back("configuration committed, " + std::to_string(changed) +
                          " setting(s) changed");
      if (reconnect_requested_) {
        reconnect_requested_ = false;
        if (state_ == LinkState::Offline || state_ == LinkState::LoggingOff) {
          BeginLogin(now);
        } else {
          // Logging out and in again would make Tessaloom's box echo a
          // "#LOGOFF:" that cancels the log-in; show the new values instead.
          AppendStatusBar(out);
          AppendLcd(out, now);
        }
      }
      break;
    }
    case Key::Shutdown:
      // Sent in this reply because later calls to Advance and Stop return nothing once finished_
      // is set.
      out.messages.push_back(link::Compose(Key::EndAll));
      out.notes.push_back("shutting down");
      state_ = LinkState::Offline;
      finished_ = true;
      break;
    default:
      break;
  }
  return out;
}

Output GatewayModel::Advance(Now now) {
  Output out;
  if (finished_) return out;
  // Comes first, so a log-in that completes now sets next_traffic_ and the first live traffic
  // follows one interval later.
  Settle(out, now);
  if (state_ == LinkState::Online && now.mono >= next_traffic_) {
    SendLiveTraffic(out, now);
    // Counts from the due time, not from now, so late calls do not add up. With a rate of 5 s and
    // traffic due at 10, a call at 12 sets 15, but a call at 31 sets 36.
    next_traffic_ += options_.rate;
    // After a stall (suspend, debugger) resume the pace instead of catching up.
    if (next_traffic_ <= now.mono) next_traffic_ = now.mono + options_.rate;
  }
  return out;
}

Output GatewayModel::Stop() {
  Output out;
  // After a Shutdown message the farewell has gone out already and is not repeated.
  if (finished_) return out;
  out.messages.push_back(link::Compose(Key::EndAll));
  state_ = LinkState::Offline;
  finished_ = true;
  return out;
}

std::optional<Clock::time_point> GatewayModel::NextDeadline() const {
  // Nothing is due on its own: the caller can wait for the next message without a time limit. The
  // same holds while offline.
  if (finished_) return std::nullopt;
  switch (state_) {
    case LinkState::LoggingIn:
    case LinkState::LoggingOff:
      return settle_at_;
    case LinkState::Online:
      return next_traffic_;
    case LinkState::Offline:
      break;
  }
  return std::nullopt;
}

void GatewayModel::HandleGetAll(Output& out, Now now) {
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    // One index serves both arrays, so the settings must be stored in the order of
    // kConfigurationOrder, as SettingIndex has to give it.
    out.messages.push_back(link::Compose(link::kConfigurationOrder[i], committed_[i]));
  }
  AppendGrid(out);
  AppendStatusBar(out);
  AppendLcd(out, now);
  AppendState(out);
}

void GatewayModel::BeginLogin(Now now) {
  state_ = LinkState::LoggingIn;
  settle_at_ = now.mono + kStateDelay;
}

void GatewayModel::BeginLogoff(Now now) {
  state_ = LinkState::LoggingOff;
  settle_at_ = now.mono + kStateDelay;
}

void GatewayModel::Settle(Output& out, Now now) {
  if (state_ != LinkState::LoggingIn && state_ != LinkState::LoggingOff) return;
  if (now.mono < settle_at_) return;
  if (state_ == LinkState::LoggingIn) {
    state_ = LinkState::Online;
    // Replaces any time left from an earlier session, which would let traffic start at once.
    next_traffic_ = now.mono + options_.rate;
    // A new session has heard nobody yet, so the status bar below shows "Idle".
    last_heard_.clear();
    out.notes.push_back("FRN client logged in to " + Setting(Key::Server));
  } else {
    state_ = LinkState::Offline;
    out.notes.push_back("FRN client logged off");
  }
  AppendState(out);
  AppendStatusBar(out);
  AppendGrid(out);
  AppendLcd(out, now);
}

void GatewayModel::SendLiveTraffic(Output& out, Now now) {
  const std::string clock = FormatClock(now.time_of_day);
  // With nobody in the room there is no sender to pick; only the clock line goes out.
  if (!clients_.empty()) {
    const Station& from = clients_[Pick(random_, clients_.size())];
    // One of four outcomes makes the message private.
    const bool is_private = Pick(random_, 4) == 0;
    const std::string_view phrase = is_private ? PrivatePhrase(random_) : PublicPhrase(random_);
    out.messages.push_back(
        link::Compose(is_private ? Key::AddPrivate : Key::AddPublic,
                      clock + " " + from.CallsignAndName() + ": " + std::string(phrase)));
    last_heard_ = from.callsign + " " + clock;
    if (Pick(random_, 2) == 0) {
      out.messages.push_back(link::Compose(Key::AddSBar4, "Last heard: " + last_heard_));
    } else {
      // Takes the display line where AppendLcd shows the client count, until the next full
      // refresh.
      out.messages.push_back(link::Compose(Key::Lcd3, FitBytes("RX " + from.callsign, kLcdWidth)));
    }
  }
  out.messages.push_back(link::Compose(Key::Lcd4, "Time " + clock));
  // A count of 0 means an empty room for good, so nobody may join then.
  if (options_.clients > 0 && Pick(random_, 6) == 0) ChangeClientList(out);
}

void GatewayModel::ChangeClientList(Output& out) {
  // Drift around the configured count, never far from it.
  const std::size_t target = static_cast<std::size_t>(options_.clients);
  bool join = Pick(random_, 2) == 0;
  // With a target of 5, joining is forced at 2 clients and leaving at 8, so the count stays
  // between those. The 3 is added on the left because target - 3 would wrap around for small
  // unsigned values. An empty room always joins, so the erase below has an element to remove.
  if (clients_.empty() || clients_.size() + 3 <= target) join = true;
  if (clients_.size() >= target + 3) join = false;
  if (join) {
    clients_.push_back(factory_.Make(random_));
    out.notes.push_back(clients_.back().callsign + " joined the room");
  } else {
    const std::size_t index = Pick(random_, clients_.size());
    // Noted before the erase, which would leave the index on another station or past the end.
    out.notes.push_back(clients_[index].callsign + " left the room");
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  AppendGrid(out);
  out.messages.push_back(
      link::Compose(Key::AddSBar3, "Clients: " + std::to_string(clients_.size())));
}

void GatewayModel::AppendStatusBar(Output& out) const {
  // Still in the room until a log-off has finished.
  const bool in_room = state_ == LinkState::Online || state_ == LinkState::LoggingOff;
  if (in_room) {
    out.messages.push_back(link::Compose(
        Key::AddSBar1, "Online: " + Setting(Key::Server) + ":" + Setting(Key::ServerPort)));
  } else {
    out.messages.push_back(link::Compose(Key::AddSBar1, "FRN client offline"));
  }
  out.messages.push_back(link::Compose(Key::AddSBar2, "Room: " + Setting(Key::Room)));
  // clients_ keeps its stations while offline, so the count has to be set to 0 here.
  out.messages.push_back(
      link::Compose(Key::AddSBar3, "Clients: " + std::to_string(in_room ? clients_.size() : 0)));
  out.messages.push_back(link::Compose(
      Key::AddSBar4, in_room && !last_heard_.empty() ? "Last heard: " + last_heard_ : "Idle"));
}

void GatewayModel::AppendGrid(Output& out) const {
  // Sent in every state: offline it goes out with no records after it, so the list is empty.
  out.messages.push_back(link::Compose(Key::ConfigCGrid));
  if (state_ != LinkState::Online && state_ != LinkState::LoggingOff) return;
  for (const Station& station : clients_) out.messages.push_back(station.Record());
}

void GatewayModel::AppendLcd(Output& out, Now now) const {
  const std::string& call = Setting(Key::CallSign);
  std::array<std::string, 4> lines;
  if (state_ == LinkState::Online || state_ == LinkState::LoggingOff) {
    lines = {call + " FRN GW", "Room " + Setting(Key::Room),
             "Clients " + std::to_string(clients_.size()), "Time " + FormatClock(now.time_of_day)};
  } else {
    lines = {call, "FRN offline", Setting(Key::Server), "Time " + FormatClock(now.time_of_day)};
  }
  constexpr std::array<Key, 4> kLcdKeys = {Key::Lcd1, Key::Lcd2, Key::Lcd3, Key::Lcd4};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Call sign, room and server are settings of any length, so each line is cut to the display's
    // width in bytes.
    out.messages.push_back(link::Compose(kLcdKeys[i], FitBytes(lines[i], kLcdWidth)));
  }
}

void GatewayModel::AppendState(Output& out) const {
  // The state it is heading for: reporting "connected" during a log-off
  // would make Tessaloom tick its box and log in again.
  const bool heading_online = state_ == LinkState::Online || state_ == LinkState::LoggingIn;
  out.messages.push_back(link::Compose(heading_online ? Key::Connected : Key::Disconnected));
}

const std::string& GatewayModel::Setting(Key key) const {
  // The key must be one of the settings; for another SettingIndex is empty and must not be
  // dereferenced.
  return committed_[*SettingIndex(key)];
}

}  // namespace tessaloom::gatewaysim
