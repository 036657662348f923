// Any bytes as tessaloom.ini: reading, writing the five values and reading
// again must agree; integers follow their rule; a name the writer accepts
// reads back with the value it stored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "settings/inifile.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/ini_oracle.h"

namespace tessaloom::fuzz {
namespace {

using settings::IniFile;

int DigitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

std::optional<int> ModelInteger(std::string_view s) {
  s.remove_prefix(std::min(s.find_first_not_of(" \t"), s.size()));
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("$")) {
    base = 16;
    s.remove_prefix(1);
  } else if (s.starts_with("0x") || s.starts_with("0X")) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  __int128 magnitude = 0;
  for (char c : s) {
    const int d = DigitValue(c, base);
    if (d < 0) return std::nullopt;
    // Saturates well above the int range, however many digits follow.
    if (magnitude < (__int128{1} << 40)) magnitude = magnitude * base + d;
  }
  const __int128 v = negative ? -magnitude : magnitude;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

bool Trimmed(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && Trimmed(s.back())) s.remove_suffix(1);
  return s;
}

std::string WithoutLineBreaks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// The first three bytes give the lengths of a section, key and value that
// follow; the rest is the file they are written into.
void CheckWrite(std::string_view input) {
  if (input.size() < 3) return;
  std::size_t at = 3;
  auto take = [&](std::size_t n) {
    const std::string_view part = input.substr(std::min(at, input.size()), n);
    at += part.size();
    return part;
  };
  const std::string_view section = take(static_cast<unsigned char>(input[0]) % 16);
  const std::string_view key = take(static_cast<unsigned char>(input[1]) % 16);
  const std::string_view value = take(static_cast<unsigned char>(input[2]) % 64);
  const std::string_view file = input.substr(std::min(at, input.size()));

  const std::string_view k = Trim(key);
  const bool writable = Trim(section).find_first_of("\r\n") == std::string_view::npos &&
                        !k.empty() && k[0] != ';' && k[0] != '[' &&
                        k.find_first_of("\r\n=") == std::string_view::npos;
  IniFile ini = IniFile::Parse(file);
  try {
    ini.WriteString(section, key, value);
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!writable, input);
    return;
  }
  FUZZ_CHECK(writable, input);
  const std::optional<std::string> back = IniFile::Parse(ini.Serialize()).ReadString(section, key);
  FUZZ_CHECK(back && *back == Trim(WithoutLineBreaks(value)), input);
}

}  // namespace
}  // namespace tessaloom::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaloom::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string broke = tessaloom::settings::CheckIniRoundTrip(bytes);
  if (!broke.empty()) Fail(broke.c_str(), bytes);

  // The whole input as one value, and each entry's value as the file gives it.
  FUZZ_CHECK(tessaloom::settings::ParseIniInteger(bytes) == ModelInteger(bytes), bytes);
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find_first_of("\r\n"));
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      const std::string_view value = Trim(line.substr(eq + 1));
      FUZZ_CHECK(tessaloom::settings::ParseIniInteger(value) == ModelInteger(value), bytes);
    }
  }
  CheckWrite(bytes);
  return 0;
}
