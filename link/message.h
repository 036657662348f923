// The gateway's message vocabulary: one message text per datagram, a command
// key such as "#SERVER:" followed by its value. Plain C++, no toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::link {

// A received datagram is cut to this many bytes.
inline constexpr std::size_t kMaxDatagram = 8192;
inline constexpr unsigned short kGatewayPort = 8886;  // gateway listens, we send from it
inline constexpr unsigned short kListenPort = 8887;   // we listen

// The settings keys, one line each, in the order a configuration is sent:
// name and text. A TEXT key's value fills the text field of the same name; the
// SELECTION "#BANDCH:" is the band/channel choice and fills none. `Key`,
// `SettingField` and kSettingKeys below all come from this one list.
#define TESSALOOM_SETTINGS_KEYS(TEXT, SELECTION) \
  TEXT(SysManager, "#SYSMANAGER:")               \
  TEXT(SysPort, "#SYSPORT:")                     \
  TEXT(Server, "#SERVER:")                       \
  TEXT(ServerPort, "#SERVERPORT:")               \
  TEXT(Room, "#ROOM:")                           \
  SELECTION(BandCh, "#BANDCH:")                  \
  TEXT(BandChText, "#BANDCHTEXT:")               \
  TEXT(Name, "#NAME:")                           \
  TEXT(CallSign, "#CALLSIGN:")                   \
  TEXT(Mail, "#MAIL:")                           \
  TEXT(Password, "#PASSWORD:")                   \
  TEXT(Description, "#DESCRIPTION:")             \
  TEXT(Country, "#COUNTRY:")                     \
  TEXT(City, "#CITY:")                           \
  TEXT(CityPart, "#CITYPART:")

#define TESSALOOM_NAME(name, text) name,
#define TESSALOOM_NOTHING(name, text)

enum class Key {
  // Settings keys, both directions.
  TESSALOOM_SETTINGS_KEYS(TESSALOOM_NAME, TESSALOOM_NAME)
  // Inbound only.
  Lcd1,
  Lcd2,
  Lcd3,
  Lcd4,
  ConfigCGrid,
  Connected,
  Disconnected,
  EndAll,
  AddCGrid,
  AddPrivate,
  AddPublic,
  AddSBar1,
  AddSBar2,
  AddSBar3,
  AddSBar4,
  // Outbound only.
  GetAll,
  Login,
  Logoff,
  Reconnect,
  AddNewData,
  Shutdown,
};

// The key's text, e.g. "#SERVER:".
std::string_view KeyText(Key key);

// The inbound key that `text` begins with, tried in dispatch order; none when
// the text starts with no key (a key elsewhere in the text does not count).
std::optional<Key> MatchInboundKey(std::string_view text);

// The value of a message whose key is `key`: everything after the key's length.
std::string_view ValueOf(std::string_view text, Key key);

// The message text for `key` with `value` appended unchanged.
std::string Compose(Key key, std::string_view value = {});

// The settings that are plain texts, in their kSettingKeys order.
enum class SettingField { TESSALOOM_SETTINGS_KEYS(TESSALOOM_NAME, TESSALOOM_NOTHING) };

// The settings keys, one row each, in the order a configuration is sent: the
// key, its text and the text field it fills. The counts and orders below come
// from this table, and message.cpp checks the rest against it at compile time.
struct SettingKey {
  Key key;
  std::string_view text;
  std::optional<SettingField> field;
};
#define TESSALOOM_TEXT_ROW(name, text) {Key::name, text, SettingField::name},
#define TESSALOOM_SELECTION_ROW(name, text) {Key::name, text, std::nullopt},
inline constexpr SettingKey kSettingKeys[] = {
    TESSALOOM_SETTINGS_KEYS(TESSALOOM_TEXT_ROW, TESSALOOM_SELECTION_ROW)};
#undef TESSALOOM_TEXT_ROW
#undef TESSALOOM_SELECTION_ROW
#undef TESSALOOM_NAME
#undef TESSALOOM_NOTHING
#undef TESSALOOM_SETTINGS_KEYS

inline constexpr std::size_t kSettingFieldCount = [] {
  std::size_t count = 0;
  for (const SettingKey& row : kSettingKeys) count += row.field.has_value() ? 1 : 0;
  return count;
}();

// The settings keys in the order a configuration is sent.
inline constexpr std::array<Key, std::size(kSettingKeys)> kConfigurationOrder = [] {
  std::array<Key, std::size(kSettingKeys)> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = kSettingKeys[i].key;
  return order;
}();

// The settings key that carries `field`.
Key KeyOf(SettingField field);
// The text field `key` carries, if it is a text settings key.
std::optional<SettingField> TextFieldOf(Key key);

// Band/channel value: optional leading blanks and sign, then decimal digits,
// nothing after; only -1 (none), 0, 1, 2 are accepted.
std::optional<int> ParseBandIndex(std::string_view value);

// Words of a text cut at '$': runs of '$' separate and produce no empty word.
std::vector<std::string_view> SplitWords(std::string_view text);

// The six grid cells of a "#ADDCGRID:" record (words 2 to 7; missing ones empty).
struct ClientRecord {
  std::string band_channel;   // word 2
  std::string description;    // word 3
  std::string callsign_name;  // word 4
  std::string location;       // word 5
  std::string country;        // word 6
  std::string client_id;      // word 7
  bool operator==(const ClientRecord&) const = default;
};
ClientRecord ParseClientRecord(std::string_view text);

}  // namespace tessaloom::link
