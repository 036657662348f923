#include "link/message.h"

#include <charconv>

namespace tessaloom::link {
namespace {

struct KeyEntry {
  Key key;
  std::string_view text;
};

// The keys that are not settings keys (those are in kSettingKeys).
constexpr KeyEntry kOtherKeys[] = {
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
constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Shutdown) + 1;
// Inbound keys come first in Key, in dispatch order.
constexpr std::size_t kInboundCount = static_cast<std::size_t>(Key::AddSBar4) + 1;

constexpr std::size_t Index(Key key) {
  return static_cast<std::size_t>(key);
}

// Every key's text at the key's own index, from both tables.
constexpr std::array<std::string_view, kKeyCount> kKeyTexts = [] {
  std::array<std::string_view, kKeyCount> texts{};
  for (const SettingKey& row : kSettingKeys) texts[Index(row.key)] = row.text;
  for (const KeyEntry& entry : kOtherKeys) texts[Index(entry.key)] = entry.text;
  return texts;
}();

// With as many rows as keys, no empty slot means each key is in one row.
static_assert(std::size(kSettingKeys) + std::size(kOtherKeys) == kKeyCount);
constexpr bool EveryKeyHasText() {
  for (std::string_view text : kKeyTexts) {
    if (text.empty()) return false;
  }
  return true;
}
static_assert(EveryKeyHasText());

// The gateway sends the settings too, so each must be an inbound key; the
// text fields are listed in SettingField order.
constexpr bool SettingKeysConsistent() {
  std::size_t next_field = 0;
  for (const SettingKey& row : kSettingKeys) {
    if (Index(row.key) >= kInboundCount) return false;
    if (row.field && static_cast<std::size_t>(*row.field) != next_field++) return false;
  }
  return true;
}
static_assert(SettingKeysConsistent());

// Matching tries the inbound keys in order, so none may begin another.
constexpr bool NoInboundKeyBeginsAnother() {
  for (std::size_t i = 0; i < kInboundCount; ++i) {
    for (std::size_t j = 0; j < kInboundCount; ++j) {
      if (i != j && kKeyTexts[j].starts_with(kKeyTexts[i])) return false;
    }
  }
  return true;
}
static_assert(NoInboundKeyBeginsAnother());

constexpr std::array<Key, kSettingFieldCount> kFieldKeys = [] {
  std::array<Key, kSettingFieldCount> keys{};
  for (const SettingKey& row : kSettingKeys) {
    if (row.field) keys[static_cast<std::size_t>(*row.field)] = row.key;
  }
  return keys;
}();

}  // namespace

std::string_view KeyText(Key key) {
  return kKeyTexts[Index(key)];
}

std::optional<Key> MatchInboundKey(std::string_view text) {
  if (text.size() < 2 || text.front() != '#') return std::nullopt;
  for (std::size_t i = 0; i < kInboundCount; ++i) {
    // The byte after '#' rules out nearly every key without a call to compare.
    const std::string_view key = kKeyTexts[i];
    if (key.size() >= 2 && key[1] != text[1]) continue;
    if (text.starts_with(key)) return static_cast<Key>(i);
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
  for (const SettingKey& row : kSettingKeys) {
    if (row.key == key) return row.field;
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
