// A small INI reader and writer for the settings file. Plain C++, no toolkit.
//
// Reading: lines end at LF, CR or CRLF and are trimmed of blanks and control
// bytes (0x00-0x20, 0x7F) at both ends; empty lines are skipped. A line that
// starts with ';' is a comment, "[NAME]" starts a section, and "KEY=VALUE"
// is an entry whose key and value are the trimmed texts around the first '='.
// Values are kept verbatim (quotes stay). A NUL inside a line is an ordinary
// byte; at either end of a line it is trimmed like any control byte.
// Names match ignoring ASCII letter case, and the first occurrence of a name
// counts: a second section of the same name, or a second entry of the same
// key, is never read and never written into, but is written back untouched.
// Other lines inside a section (no '=', or nothing before it) are kept as
// they are; lines before the first section survive only when they are
// comments.
//
// Writing: LF line ends, the last line too; one empty line between sections;
// a UTF-8 byte-order mark only when the parsed text started with one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::settings {

// Decimal with optional leading blanks and sign; "$" or "0x" before hex
// digits. The value itself must fit in an int, so "$FFFFFFFF" is rejected
// rather than wrapped to -1. Anything left over after the digits rejects it.
std::optional<int> ParseIniInteger(std::string_view text);

class IniFile {
 public:
  static IniFile Parse(std::string_view bytes);

  std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int ReadInteger(std::string_view section, std::string_view key, int def) const;

  // Replaces the first entry of that key in place, or appends it at the end of
  // the section, or appends the section at the end of the file. CR and LF are
  // removed from the value and the rest is trimmed, so what is stored is what
  // a later Parse of Serialize() reads back and no value can start a new line.
  // Section and key are trimmed too; a name that could not be read back as
  // the same name (empty key, CR/LF, '=' in a key, key starting with ';' or
  // '[') throws std::invalid_argument.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

  std::string Serialize() const;

 private:
  struct Line {
    std::string text;  // whole line when it is a comment or kept as it was
    std::string key;   // empty unless the line is an entry
    std::string value;
    bool IsEntry() const { return !key.empty(); }
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  static const Line* FindEntry(const Section& s, std::string_view key);

  bool bom_ = false;
  std::vector<std::string> leading_comments_;
  std::vector<Section> sections_;
};

}  // namespace tessaloom::settings
