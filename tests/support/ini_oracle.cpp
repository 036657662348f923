/*
 * Checks that arbitrary bytes survive the settings code: parse, serialize and parse again, then
 * write settings made from the same bytes and repeat. CheckIniRoundTrip returns an empty string
 * when every property holds, otherwise a message for the first that fails.
 */
#include "tests/support/ini_oracle.h"

#include <cstdint>
#include <cstring>

#include "settings/inifile.h"
#include "settings/settings_file.h"

namespace tessaloom::settings {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The byte order mark must be present exactly when the input had one. After it, empty text passes,
// but "a=1" without a final line feed does not.
bool WellFormed(std::string_view text, bool bom) {
  if (bom != (text.substr(0, kBom.size()) == kBom)) return false;
  if (bom) text.remove_prefix(kBom.size());
  return text.empty() || (text.back() == '\n' && text.find('\r') == std::string_view::npos);
}

// Reads up to four bytes, highest first; missing ones are not padded, so 01 02 alone gives 258 and
// no bytes give 0. Copying the bit pattern also reaches negative values: FF FF FF FF becomes -1.
int IntFrom(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  int out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

}  // namespace

std::string CheckIniRoundTrip(std::string_view bytes) {
  const bool bom = bytes.substr(0, kBom.size()) == kBom;
  IniFile ini = IniFile::Parse(bytes);
  const std::string once = ini.Serialize();
  if (!WellFormed(once, bom)) return "serialized text is not LF-terminated lines";
  const IniFile reparsed = IniFile::Parse(once);
  if (reparsed.Serialize() != once) return "serialize of a reparse differs";
  if (SettingsFromIni(reparsed) != SettingsFromIni(ini)) return "values differ after reparse";

  StoredSettings written;
  // Up to 64 raw bytes from the middle, line breaks included; empty input gives an empty host.
  written.frnip = std::string(bytes.substr(bytes.size() / 2, 64));
  written.top = IntFrom(bytes, 0);
  written.left = IntFrom(bytes, 4);
  written.lcd_top = IntFrom(bytes, 12);
  written.lcd_left = IntFrom(bytes, 8);
  SettingsToIni(written, ini);
  const std::string saved = ini.Serialize();
  if (!WellFormed(saved, bom)) return "written text is not LF-terminated lines";
  const IniFile loaded = IniFile::Parse(saved);
  const StoredSettings back = SettingsFromIni(loaded);
  // Compared with what ini now holds, not with written, because the host may lose line breaks on
  // the way in. The integers must match exactly and are checked against written next.
  if (back != SettingsFromIni(ini)) return "written values differ after reparse";
  if (back.top != written.top || back.left != written.left || back.lcd_top != written.lcd_top ||
      back.lcd_left != written.lcd_left) {
    return "written integer read back differently";
  }
  if (back.frnip.find_first_of("\r\n") != std::string::npos) return "host kept a line break";
  if (loaded.Serialize() != saved) return "serialize after a write is not stable";
  return {};
}

}  // namespace tessaloom::settings
