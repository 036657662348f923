// What the operator chose about alerts and the log: one switch pair per event,
// the watch list and the log's keeping. Stored in a section of its own in
// tessaloom.ini. Plain C++, no toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settings/inifile.h"

namespace tessaloom::alerts {

// The events an operator can be alerted to, in the order the Alerts window lists them.
enum class Event {
  PrivateMessage,  // "#ADDPRIVATE:"
  WatchWord,       // a public message with the gateway's callsign or a watch-list entry
  WatchedStation,  // a station on the watch list joins or leaves the room
  GatewayClient,   // the gateway's FRN client goes away or comes back
};
inline constexpr std::size_t kEventCount = 4;

struct Switches {
  bool notify = true;
  bool sound = true;
  bool operator==(const Switches&) const = default;
};

struct AlertSettings {
  std::array<Switches, kEventCount> events{{
      {true, true},   // private message
      {true, true},   // watch word
      {true, false},  // watched station
      {true, true},   // gateway client
  }};
  std::vector<std::string> watch_list;  // callsigns and words
  bool log = true;
  int log_days = 30;  // log files older than this many days are removed

  Switches& operator[](Event e) { return events[static_cast<std::size_t>(e)]; }
  const Switches& operator[](Event e) const { return events[static_cast<std::size_t>(e)]; }
  bool operator==(const AlertSettings&) const = default;
};

inline constexpr char kAlertsSection[] = "ALERTS";
inline constexpr int kMaxLogDays = 3650;
// A longer watch list is cut: every public message is looked up in it, and
// entries without a letter or digit are searched for one by one.
inline constexpr std::size_t kMaxWatchEntries = 200;
inline constexpr std::size_t kMaxWatchEntryBytes = 64;

// Absent or unusable values take their defaults.
AlertSettings AlertSettingsFromIni(const settings::IniFile& ini);
void AlertSettingsToIni(const AlertSettings& s, settings::IniFile& ini);

// Entries separated by line breaks or commas, trimmed; empty ones and repeats
// (ignoring ASCII case) dropped, the list and each entry cut to their bounds.
std::vector<std::string> ParseWatchList(std::string_view text);
// The list as the Alerts window shows it, one entry per line.
std::string WatchListText(const std::vector<std::string>& list);

}  // namespace tessaloom::alerts
