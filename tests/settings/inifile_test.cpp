/*
 * Checks how INI text is parsed, looked up, merged with stored settings and written out again.
 * Reading tests run Parse and then look values up; writing tests let SettingsToIni or WriteString
 * change an IniFile, compare the Serialize output, and often parse it again to see that the values
 * survive. Malformed numbers and absent entries lead to nullopt or the caller's default, while
 * names that could not be read back are refused with an exception.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "settings/inifile.h"
#include "settings/settings_file.h"
#include "tests/support/ini_oracle.h"

namespace tessaloom::settings {
namespace {

using namespace std::string_literals;

struct ReadCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  // nullopt means the key is absent; an empty string means it is there with nothing after the '='.
  std::optional<std::string> want;
};

TEST(IniRead, Table) {
  // A lookup searches just the first section whose name matches, so B in a later [s] is not found
  // although the first [S] lacks it. A header needs its closing bracket: "[T" is an ordinary line,
  // and the K=v after it still belongs to [S].
  const ReadCase cases[] = {
      {"plain", "[GENERAL]\nFRNCIP=10.0.0.7\n", "GENERAL", "FRNCIP", "10.0.0.7"},
      {"blanks and controls trimmed", "  \t[GENERAL]\x01 \n \tFRNCIP =  10.0.0.7 \x7f\r\n",
       "GENERAL", "FRNCIP", "10.0.0.7"},
      {"names ignore case in file", "[general]\nfrncip=h\n", "GENERAL", "FRNCIP", "h"},
      {"names ignore case in lookup", "[GENERAL]\nFRNCIP=h\n", "General", "frnCIP", "h"},
      {"first key wins", "[S]\nK=1\nk=2\n", "S", "K", "1"},
      {"first section wins", "[S]\nA=1\n[T]\nA=3\n[s]\nA=2\nB=3\n", "S", "A", "1"},
      {"second same-named section unread", "[S]\nA=1\n[s]\nB=3\n", "S", "B", std::nullopt},
      {"quotes kept", "[S]\nK= \"a b\" ; no comment\n", "S", "K", "\"a b\" ; no comment"},
      {"enclosing quotes kept", "[S]\nK=\"10.0.0.7\"\n", "S", "K", "\"10.0.0.7\""},
      {"split at first =", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"empty value present", "[GENERAL]\nFRNCIP=\n", "GENERAL", "FRNCIP", ""},
      {"comment is not an entry", "[S]\n;K=1\nK=2\n", "S", "K", "2"},
      {"indented comment", "[S]\n   ;K=1\n", "S", "K", std::nullopt},
      {"entry before first section", "K=1\n[S]\n", "S", "K", std::nullopt},
      {"line without =", "[S]\nK\nK=1\n", "S", "K", "1"},
      {"key with inner blank", "[S]\nA B = c\n", "S", "a b", "c"},
      {"blanks inside brackets", "[ S ]\nK=1\n", "S", "K", "1"},
      {"= inside section line", "[A=B]\nK=1\n", "A=B", "K", "1"},
      {"CR line ends", "[S]\rA=1\rB=2", "S", "B", "2"},
      {"no final line end", "[S]\nK=v", "S", "K", "v"},
      {"byte-order mark", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
      {"missing key", "[S]\nK=v\n", "S", "X", std::nullopt},
      {"missing section", "[S]\nK=v\n", "T", "K", std::nullopt},
      {"unclosed section header stays in section", "[S]\n[T\nK=v\n", "S", "K", "v"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniFile::Parse(c.text).ReadString(c.section, c.key), c.want);
  }
}

TEST(IniRead, DefaultOnlyWhenAbsent) {
  const IniFile ini = IniFile::Parse("[GENERAL]\nFRNCIP=\n");
  EXPECT_EQ(ini.ReadString("GENERAL", "FRNCIP", "127.0.0.1"), "");
  EXPECT_EQ(ini.ReadString("GENERAL", "OTHER", "127.0.0.1"), "127.0.0.1");
  // An empty host in the file counts as set, so loading the settings does not fall back to a
  // default.
  EXPECT_EQ(SettingsFromIni(ini).frnip, "");
}

TEST(IniRead, Integers) {
  // No accepted row yields -999, so seeing it means the text was rejected.
  constexpr int kDef = -999;
  // An optional sign is followed by decimal digits, or by hex digits after $ or 0x, and the whole
  // value must fit that form. The range is checked on the signed result: "-$80000000" is INT_MIN,
  // but "$FFFFFFFF" is rejected instead of wrapping to -1.
  const std::pair<const char*, int> cases[] = {
      {"42", 42},
      {" -7", -7},
      {"+3", 3},
      {"007", 7},
      {"$1F", 31},
      {"0x1f", 31},
      {"0X1F", 31},
      {"-$10", -16},
      {"-0x10", -16},
      {"+$a", 10},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"$7FFFFFFF", INT_MAX},
      {"-$80000000", INT_MIN},
      {"", kDef},
      {"abc", kDef},
      {"12abc", kDef},
      {"1 2", kDef},
      {"1.5", kDef},
      {"- 5", kDef},
      {"+-5", kDef},
      {"-", kDef},
      {"$", kDef},
      {"0x", kDef},
      {"$g", kDef},
      {"0x-5", kDef},
      {"99999999999", kDef},
      {"2147483648", kDef},
      {"-2147483649", kDef},
      {"$FFFFFFFF", kDef},
      {"$100000000", kDef},
      {"0000000000000000000042", 42},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(std::string("value \"") + value + "\"");
    const IniFile ini = IniFile::Parse("[S]\nK=" + std::string(value) + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", kDef), want);
  }
  EXPECT_EQ(IniFile().ReadInteger("S", "K", kDef), kDef);
  // Parse has already trimmed the table's values, so blanks are checked by direct calls: leading
  // ones are skipped, a trailing one makes the text invalid.
  EXPECT_EQ(ParseIniInteger(" \t-7"), -7);
  EXPECT_EQ(ParseIniInteger("7 "), std::nullopt);
}

constexpr char kFromScratch[] =
    "[GENERAL]\nFRNCIP=10.0.0.7\n\n[POSITION]\nTOP=100\nLEFT=-20\nLCDTOP=186\nLCDLEFT=386\n";

TEST(IniWrite, FromScratch) {
  IniFile ini;
  SettingsToIni({"10.0.0.7", 100, -20, 186, 386}, ini);
  EXPECT_EQ(ini.Serialize(), kFromScratch);
}

struct WriteCase {
  const char* name;
  std::string before;
  std::string after;  // after writing StoredSettings{"h", 1, 2, 3, 4}
};

TEST(IniWrite, MergeTable) {
  // Existing entries are rewritten where they stand, and missing ones go to the end of their
  // section in the order TOP, LEFT, LCDTOP, LCDLEFT, which is why the first row ends with LEFT and
  // LCDTOP. A matched key takes the spelling of the write, so frncip becomes FRNCIP, while
  // [general] keeps its own.
  const WriteCase cases[] = {
      {"others kept in order, missing key appended to its section",
       "; header\n[GENERAL]\n; host\nFRNCIP=1.2.3.4\nEXTRA=keep\n\n[FOREIGN]\nA=1\n; foreign\n"
       "[POSITION]\nLCDLEFT=5\nOTHER=x\nTOP=7\n",
       "; header\n[GENERAL]\n; host\nFRNCIP=h\nEXTRA=keep\n\n[FOREIGN]\nA=1\n; foreign\n\n"
       "[POSITION]\nLCDLEFT=4\nOTHER=x\nTOP=1\nLEFT=2\nLCDTOP=3\n"},
      {"missing sections appended", "[FOREIGN]\nA=1\n",
       "[FOREIGN]\nA=1\n\n[GENERAL]\nFRNCIP=h\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n"},
      {"junk before first section dropped, comments kept",
       "junk\nK=V\n; keep me\n  ;and me\n[GENERAL]\nFRNCIP=x\n",
       "; keep me\n;and "
       "me\n[GENERAL]\nFRNCIP=h\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[GENERAL]\nFRNCIP=x\n",
       "\xEF\xBB\xBF[GENERAL]\nFRNCIP=h\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n"},
      {"CRLF and blanks normalised",
       "[ GENERAL ]\r\n  FRNCIP = x \r\n\r\n\r\n[POSITION]\r\nTOP = 9\r\nLEFT=9\r\nLCDTOP=9\r\n"
       "LCDLEFT=9",
       "[GENERAL]\nFRNCIP=h\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n"},
      {"case-insensitive match reuses section and entry",
       "[general]\nfrncip=x\n\n[position]\nlcdtop=9\n",
       "[general]\nFRNCIP=h\n\n[position]\nLCDTOP=3\nTOP=1\nLEFT=2\nLCDLEFT=4\n"},
      {"only first same-named section and key written",
       "[GENERAL]\nFRNCIP=a\nfrncip=b\n\n[POSITION]\nTOP=9\n\n[general]\nFRNCIP=c\n",
       "[GENERAL]\nFRNCIP=h\nfrncip=b\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n\n"
       "[general]\nFRNCIP=c\n"},
      {"odd lines inside a section kept", "[GENERAL]\nno equals\n=x\n[T\nFRNCIP=x\n",
       "[GENERAL]\nno equals\n=x\n[T\nFRNCIP=h\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\n"
       "LCDLEFT=4\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini = IniFile::Parse(c.before);
    SettingsToIni({"h", 1, 2, 3, 4}, ini);
    const std::string out = ini.Serialize();
    EXPECT_EQ(out, c.after);
    EXPECT_EQ(CheckIniRoundTrip(c.before), "");
    const StoredSettings want{"h", 1, 2, 3, 4};
    // Reading back also covers the duplicate row, where the old frncip=b still follows the new
    // value and must not win.
    EXPECT_EQ(SettingsFromIni(IniFile::Parse(out)), want);
  }
}

TEST(IniWrite, ParseWriteParseKeepsValues) {
  const std::string text =
      "; c\n[GENERAL]\nFRNCIP=\"quoted host\"\n[POSITION]\nTOP=$10\nLEFT=-3\nLCDTOP=junk\n";
  const IniFile first = IniFile::Parse(text);
  const IniFile second = IniFile::Parse(first.Serialize());
  // TOP is hex 10, so 16; junk is no number and LCDLEFT is missing, so both become the default 10.
  const StoredSettings want{"\"quoted host\"", 16, -3, 10, 10};
  EXPECT_EQ(SettingsFromIni(first), want);
  EXPECT_EQ(SettingsFromIni(second), want);
  // The default is applied while reading and does not replace the text held for the entry.
  EXPECT_EQ(second.ReadString("POSITION", "LCDTOP"), "junk");
  EXPECT_EQ(second.Serialize(), first.Serialize());
}

TEST(IniWrite, ValueCannotInjectLines) {
  IniFile ini;
  // Line breaks are removed, not replaced, so all of this stays on the FRNCIP line and no
  // [POSITION] section appears.
  ini.WriteString("GENERAL", "FRNCIP", "x\r\n[POSITION]\nTOP=99\r; c");
  ini.WriteString("GENERAL", "NUL", "a\0[POSITION]"s);
  ini.WriteString("GENERAL", "PADDED", "  p  ");
  const IniFile back = IniFile::Parse(ini.Serialize());
  EXPECT_EQ(back.ReadString("POSITION", "TOP"), std::nullopt);
  EXPECT_EQ(back.ReadString("GENERAL", "FRNCIP"), "x[POSITION]TOP=99; c");
  EXPECT_EQ(back.ReadString("GENERAL", "NUL"), "a\0[POSITION]"s);
  // What is kept in memory is what a reload reads.
  EXPECT_EQ(ini.ReadString("GENERAL", "PADDED"), "p");
  EXPECT_EQ(back.ReadString("GENERAL", "PADDED"), "p");
  EXPECT_EQ(back.Serialize(), ini.Serialize());
}

TEST(IniWrite, RejectsNamesThatWouldNotReadBack) {
  IniFile ini;
  // Written out, such names would be lost or misread: "A=B" would split at its own '=', ";A" would
  // be a comment, and "[A" with the value "x]" would give "[A=x]", a section header.
  for (const char* key : {"", "  ", "A=B", "A\nB", "A\rB", ";A", "[A"}) {
    SCOPED_TRACE(std::string("key \"") + key + "\"");
    EXPECT_THROW(ini.WriteString("S", key, "v"), std::invalid_argument);
  }
  EXPECT_THROW(ini.WriteString("S\n[T]", "K", "v"), std::invalid_argument);
  // A refused write must change nothing, not even leave an empty [S] behind.
  EXPECT_EQ(ini.Serialize(), "");
}

}  // namespace
}  // namespace tessaloom::settings
