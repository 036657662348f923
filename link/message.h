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

enum class Key {
  // Settings keys, both directions.
  SysManager,
  SysPort,
  Server,
  ServerPort,
  Room,
  BandCh,
  BandChText,
  Name,
  CallSign,
  Mail,
  Password,
  Description,
  Country,
  City,
  CityPart,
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

// The fourteen settings that are plain texts, and the band/channel selection.
enum class SettingField {
  SysManager,
  SysPort,
  Server,
  ServerPort,
  Room,
  BandChText,
  Name,
  CallSign,
  Mail,
  Password,
  Description,
  Country,
  City,
  CityPart,
};
inline constexpr std::size_t kSettingFieldCount = 14;

// The settings key that carries `field`.
Key KeyOf(SettingField field);
// The text field `key` carries, if it is a text settings key.
std::optional<SettingField> TextFieldOf(Key key);

// The fifteen settings keys in the order a configuration is sent.
inline constexpr std::array<Key, 15> kConfigurationOrder = {
    Key::SysManager, Key::SysPort,     Key::Server,  Key::ServerPort, Key::Room,
    Key::BandCh,     Key::BandChText,  Key::Name,    Key::CallSign,   Key::Mail,
    Key::Password,   Key::Description, Key::Country, Key::City,       Key::CityPart,
};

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
