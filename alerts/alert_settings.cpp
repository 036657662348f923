/*
 * Carries the alert settings to and from their INI section and the watch list to and from text.
 * Reading starts from a default AlertSettings and passes each default along, so a missing or
 * unusable value changes nothing. The list is stored as one comma-separated value and comes back
 * through ParseWatchList, which applies the bounds.
 */
#include "alerts/alert_settings.h"

#include <algorithm>

#include "alerts/watch.h"

namespace tessaloom::alerts {
namespace {

struct SwitchKeys {
  const char* notify;
  const char* sound;
};
// Rows follow the order of Event, since the same index picks the row and the switches; a moved row
// would swap two events' settings.
constexpr SwitchKeys kSwitchKeys[kEventCount] = {
    {"PRIVATENOTIFY", "PRIVATESOUND"},
    {"WATCHWORDNOTIFY", "WATCHWORDSOUND"},
    {"STATIONNOTIFY", "STATIONSOUND"},
    {"CLIENTNOTIFY", "CLIENTSOUND"},
};

bool ReadBool(const settings::IniFile& ini, const char* key, bool def) {
  const std::optional<std::string> value = ini.ReadString(kAlertsSection, key);
  if (!value) return def;
  const std::string v = AsciiUpper(*value);
  if (v == "1" || v == "TRUE" || v == "YES" || v == "ON") return true;
  if (v == "0" || v == "FALSE" || v == "NO" || v == "OFF") return false;
  return def;
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Cut at a character boundary, so an entry stays valid UTF-8.
std::string_view CutUtf8(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  // s[end] is the first byte cut off. If it continues a character, the cut moves back to that
  // character's start: with a limit of 64 and a two-byte character at 63 and 64, 63 bytes remain.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

AlertSettings AlertSettingsFromIni(const settings::IniFile& ini) {
  AlertSettings s;
  for (std::size_t i = 0; i < kEventCount; ++i) {
    s.events[i].notify = ReadBool(ini, kSwitchKeys[i].notify, s.events[i].notify);
    s.events[i].sound = ReadBool(ini, kSwitchKeys[i].sound, s.events[i].sound);
  }
  s.watch_list = ParseWatchList(ini.ReadString(kAlertsSection, "WATCHLIST", ""));
  s.log = ReadBool(ini, "LOG", s.log);
  const int days = ini.ReadInteger(kAlertsSection, "LOGDAYS", s.log_days);
  // A number outside 1 to 3650 is ignored rather than clamped, so 0 or 5000 leaves 30.
  if (days >= 1 && days <= kMaxLogDays) s.log_days = days;
  return s;
}

void AlertSettingsToIni(const AlertSettings& s, settings::IniFile& ini) {
  for (std::size_t i = 0; i < kEventCount; ++i) {
    ini.WriteString(kAlertsSection, kSwitchKeys[i].notify, s.events[i].notify ? "1" : "0");
    ini.WriteString(kAlertsSection, kSwitchKeys[i].sound, s.events[i].sound ? "1" : "0");
  }
  std::string list;
  for (const std::string& entry : s.watch_list) {
    // ParseWatchList splits at commas, so no entry it made contains one and the joined list reads
    // back the same.
    if (!list.empty()) list += ',';
    list += entry;
  }
  ini.WriteString(kAlertsSection, "WATCHLIST", list);
  ini.WriteString(kAlertsSection, "LOG", s.log ? "1" : "0");
  ini.WriteInteger(kAlertsSection, "LOGDAYS", s.log_days);
}

std::vector<std::string> ParseWatchList(std::string_view text) {
  std::vector<std::string> list;
  while (!text.empty() && list.size() < kMaxWatchEntries) {
    const std::size_t end = text.find_first_of(",\n");
    // Trimmed before the cut so that blanks do not use up the 64 bytes, and again after it because
    // the cut may leave a blank at the end.
    const std::string_view entry = Trim(CutUtf8(Trim(text.substr(0, end)), kMaxWatchEntryBytes));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (entry.empty()) continue;
    const std::string upper = AsciiUpper(entry);
    // The first spelling is kept: "Test, TEST" gives "Test".
    if (std::none_of(list.begin(), list.end(),
                     [&](const std::string& e) { return AsciiUpper(e) == upper; })) {
      list.emplace_back(entry);
    }
  }
  return list;
}

std::string WatchListText(const std::vector<std::string>& list) {
  std::string text;
  // The last entry gets a line break too; parsing the text again adds no empty entry for it.
  for (const std::string& entry : list) text += entry + "\n";
  return text;
}

}  // namespace tessaloom::alerts
