#include "link/message.h"

#include <charconv>

namespace tessaloom::link {
namespace {

struct KeyEntry {
  Key key;
  std::string_view text;
};

// Inbound keys in dispatch order, then the outbound-only keys.
constexpr KeyEntry kKeys[] = {
    {Key::SysManager, "#SYSMANAGER:"},
    {Key::SysPort, "#SYSPORT:"},
    {Key::Server, "#SERVER:"},
    {Key::ServerPort, "#SERVERPORT:"},
    {Key::Room, "#ROOM:"},
    {Key::BandCh, "#BANDCH:"},
    {Key::BandChText, "#BANDCHTEXT:"},
    {Key::Name, "#NAME:"},
    {Key::CallSign, "#CALLSIGN:"},
    {Key::Mail, "#MAIL:"},
    {Key::Password, "#PASSWORD:"},
    {Key::Description, "#DESCRIPTION:"},
    {Key::Country, "#COUNTRY:"},
    {Key::City, "#CITY:"},
    {Key::CityPart, "#CITYPART:"},
    {Key::Lcd1, "#LCD1:"},
    {Key::Lcd2, "#LCD2:"},
    {Key::Lcd3, "#LCD3:"},
    {Key::Lcd4, "#LCD4:"},
    {Key::ConfigCGrid, "#CONFIGCGRID:"},
    {Key::Connected, "#CONNECTED:"},
    {Key::Disconnected, "#DISCONNECTED:"},
    {Key::EndAll, "#ENDALL:"},
    {Key::AddCGrid, "#ADDCGRID:"},
    {Key::AddPrivate, "#ADDPRIVATE:"},
    {Key::AddPublic, "#ADDPBLIC:"},
    {Key::AddSBar1, "#ADDSBAR1:"},
    {Key::AddSBar2, "#ADDSBAR2:"},
    {Key::AddSBar3, "#ADDSBAR3:"},
    {Key::AddSBar4, "#ADDSBAR4:"},
    {Key::GetAll, "#GETALL:"},
    {Key::Login, "#LOGIN:"},
    {Key::Logoff, "#LOGOFF:"},
    {Key::Reconnect, "#RECONNECT:"},
    {Key::AddNewData, "#ADDNEWDATA:"},
    {Key::Shutdown, "#SHUTDOWN:"},
};
constexpr std::size_t kInboundCount = static_cast<std::size_t>(Key::AddSBar4) + 1;

static_assert(std::size(kKeys) == static_cast<std::size_t>(Key::Shutdown) + 1);

constexpr bool TableInKeyOrder() {
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(TableInKeyOrder());

constexpr Key kFieldKeys[kSettingFieldCount] = {
    Key::SysManager,  Key::SysPort, Key::Server,   Key::ServerPort, Key::Room,
    Key::BandChText,  Key::Name,    Key::CallSign, Key::Mail,       Key::Password,
    Key::Description, Key::Country, Key::City,     Key::CityPart,
};

}  // namespace

std::string_view KeyText(Key key) {
  return kKeys[static_cast<std::size_t>(key)].text;
}

std::optional<Key> MatchInboundKey(std::string_view text) {
  if (text.empty() || text.front() != '#') return std::nullopt;
  for (std::size_t i = 0; i < kInboundCount; ++i) {
    if (text.starts_with(kKeys[i].text)) return kKeys[i].key;
  }
  return std::nullopt;
}

std::string_view ValueOf(std::string_view text, Key key) {
  const std::size_t n = KeyText(key).size();
  return n >= text.size() ? std::string_view{} : text.substr(n);
}

std::string Compose(Key key, std::string_view value) {
  std::string text(KeyText(key));
  text.append(value);
  return text;
}

Key KeyOf(SettingField field) {
  return kFieldKeys[static_cast<std::size_t>(field)];
}

std::optional<SettingField> TextFieldOf(Key key) {
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    if (kFieldKeys[i] == key) return static_cast<SettingField>(i);
  }
  return std::nullopt;
}

std::optional<int> ParseBandIndex(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  const std::string_view digits = value.substr(i);
  if (digits.empty()) return std::nullopt;
  long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
    if (number > 2) return std::nullopt;  // also keeps long runs of digits from overflowing
  }
  const int index = static_cast<int>(negative ? -number : number);
  if (index < -1 || index > 2) return std::nullopt;
  return index;
}

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of('$', pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find('$', start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

ClientRecord ParseClientRecord(std::string_view text) {
  const std::vector<std::string_view> words = SplitWords(text);
  auto word = [&words](std::size_t n) {
    return n <= words.size() ? std::string(words[n - 1]) : std::string();
  };
  return ClientRecord{word(2), word(3), word(4), word(5), word(6), word(7)};
}

}  // namespace tessaloom::link
