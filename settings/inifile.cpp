/*
 * Turns INI text into an ordered list of sections and lines, answers lookups in it, and turns it
 * back into text. Parse fills the model once; the Read methods and WriteString both find their
 * place through FindSection and FindEntry, so a write lands on the same entry a read would return.
 * Comments and unrecognised lines stay at their position between the entries, which lets Serialize
 * put a changed file back in its old order. Text going in through WriteString passes the checking
 * helpers first, because Serialize writes names and values out without escaping.
 */
#include "settings/inifile.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tessaloom::settings {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsTrimmed(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
  // at the ends of a line would be trimmed away.
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsSectionLine(std::string_view line) {
  // "[]" passes and gives a section with an empty name.
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string CheckedSectionName(std::string_view name) {
  name = Trim(name);
  if (name.find_first_of("\r\n") != std::string_view::npos) {
    throw std::invalid_argument("INI section name holds a line break");
  }
  return std::string(name);
}

std::string CheckedKey(std::string_view key) {
  key = Trim(key);
  if (key.empty() || key.front() == ';' || key.front() == '[' ||
      key.find_first_of("\r\n=") != std::string_view::npos) {
    throw std::invalid_argument("INI key cannot be written: \"" + std::string(key) + "\"");
  }
  return std::string(key);
}

std::string CleanValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Breaks are dropped, not turned into blanks: "a\r\nb" is stored as "ab".
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return std::string(Trim(out));
}

}  // namespace

std::optional<int> ParseIniInteger(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", is not a number.
  if (s.empty()) return std::nullopt;
  // One past INT_MAX, so INT_MIN still fits when negative.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  for (char c : s) {
    const int d = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    magnitude = magnitude * base + d;
    // Checking after each digit keeps the magnitude at 2^31 or less before the next
    // multiplication, so a long digit string cannot overflow the 64-bit value.
    if (magnitude > kLimit) return std::nullopt;
  }
  // "2147483648" is refused here, while "-2147483648" passes and gives INT_MIN.
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<int>(negative ? -magnitude : magnitude);
}

IniFile IniFile::Parse(std::string_view bytes) {
  IniFile ini;
  if (bytes.substr(0, kBom.size()) == kBom) {
    ini.bom_ = true;
    bytes.remove_prefix(kBom.size());
  }
  while (!bytes.empty()) {
    const std::size_t end = bytes.find_first_of("\r\n");
    // Without a line break `end` is npos, and substr then takes all that remains as the last line.
    std::string_view raw = bytes.substr(0, end);
    if (end == std::string_view::npos) {
      bytes = {};
    } else {
      const bool crlf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
      bytes.remove_prefix(end + (crlf ? 2 : 1));
    }
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;

    if (line.front() == ';') {
      if (ini.sections_.empty()) {
        ini.leading_comments_.emplace_back(line);
      } else {
        ini.sections_.back().lines.push_back({std::string(line), {}, {}});
      }
      continue;
    }
    if (IsSectionLine(line)) {
      ini.sections_.push_back({std::string(Trim(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    // Anything before the first section that is not a comment is dropped.
    if (ini.sections_.empty()) continue;
    Line l;
    const std::size_t eq = line.find('=');
    // The line is already trimmed, so an '=' past position 0 has a non-blank byte before it and
    // the key cannot come out empty, which IsEntry relies on. "A = b=c" gives key "A" and value
    // "b=c"; "=x" is kept as text.
    if (eq != std::string_view::npos && eq > 0) {
      l.key = std::string(Trim(line.substr(0, eq)));
      l.value = std::string(Trim(line.substr(eq + 1)));
    } else {
      l.text = std::string(line);
    }
    ini.sections_.back().lines.push_back(std::move(l));
  }
  return ini;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  name = Trim(name);
  for (const Section& s : sections_) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  // as_const selects the const overload; without it this function would call itself. Casting the
  // const away is sound because this object is not const here.
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const IniFile::Line* IniFile::FindEntry(const Section& s, std::string_view key) {
  key = Trim(key);
  if (key.empty()) return nullptr;
  for (const Line& l : s.lines) {
    if (l.IsEntry() && SameName(l.key, key)) return &l;
  }
  return nullptr;
}

std::optional<std::string> IniFile::ReadString(std::string_view section,
                                               std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  const Line* l = FindEntry(*s, key);
  if (l == nullptr) return std::nullopt;
  // "KEY=" yields an empty string, which callers can tell from the nullopt of a missing entry.
  return l->value;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  std::optional<std::string> v = ReadString(section, key);
  return v ? std::move(*v) : std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::optional<std::string> v = ReadString(section, key);
  if (!v) return def;
  // The default also stands in for text that is present but does not parse, such as "12px".
  return ParseIniInteger(*v).value_or(def);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string name = CheckedSectionName(section);
  // Section and key are both checked before anything is changed, so a throw leaves the model as it
  // was.
  Line entry{{}, CheckedKey(key), CleanValue(value)};
  Section* s = FindSection(name);
  if (s == nullptr) {
    sections_.push_back({std::move(name), {}});
    // Taken after the push_back, which may move the sections and leave older pointers into them
    // dangling.
    s = &sections_.back();
  }
  // The whole line is replaced, so the key takes the caller's spelling: writing "TOP" over "top=5"
  // leaves "TOP=...".
  if (const Line* found = FindEntry(*s, entry.key)) {
    *const_cast<Line*>(found) = std::move(entry);
  } else {
    s->lines.push_back(std::move(entry));
  }
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

std::string IniFile::Serialize() const {
  std::string out;
  if (bom_) out += kBom;
  for (const std::string& c : leading_comments_) {
    out += c;
    out += '\n';
  }
  bool first = true;
  for (const Section& s : sections_) {
    // Parse skips empty lines, so these separators do not pile up over repeated loads and saves.
    if (!first) out += '\n';
    first = false;
    out += '[';
    out += s.name;
    out += "]\n";
    for (const Line& l : s.lines) {
      if (l.IsEntry()) {
        out += l.key;
        out += '=';
        out += l.value;
      } else {
        out += l.text;
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace tessaloom::settings
