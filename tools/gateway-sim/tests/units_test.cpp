/*
 * Checks the parts of the simulator that need no socket or process: log escaping, byte-limited
 * cutting, the clock text, option parsing and the settings file. The text and option tests call a
 * function and compare its result, several of them with values on both sides of a limit. The
 * settings tests share a fixture that gives each its own temporary folder, so they can look at
 * exactly what a save leaves on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/gateway-sim/gateway_model.h"
#include "tools/gateway-sim/gateway_settings.h"
#include "tools/gateway-sim/log_text.h"
#include "tools/gateway-sim/options.h"

namespace tessaloom::gatewaysim {
namespace {

TEST(GatewaySimLogText, ShowsEveryByteOnOneLine) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Printable UTF-8 passes unchanged, a backslash is doubled, and control characters become short
  // escapes or \xNN with capital digits. In malformed sequences each bad byte is escaped alone, so
  // "(" after a cut-off \xC3 survives. The string with a NUL is built with its length of 7,
  // because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"#GETALL:", "#GETALL:"},
      {"", ""},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31m\x7f", "\\x1B[31m\\x7F"},
      {"Grüße 21 °C", "Grüße 21 °C"},
      {"\xF0\x9F\x93\xA1", "\xF0\x9F\x93\xA1"},  // U+1F4E1, a 4-byte character
      {"\xC3", "\\xC3"},                         // cut-off sequence
      {"\xC3(", "\\xC3("},
      {"\xC0\xAF", "\\xC0\\xAF"},           // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
      {"\xC2\x85", "\\xC2\\x85"},           // C1 control NEL
      {"\xFF\xFE", "\\xFF\\xFE"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeForLog(c.in), c.out) << c.out;
}

// Only the length of the password may show. The key counts just at the start of a message: the
// same word inside a chat line is ordinary text and stays as it is.
TEST(MessageForLog, HidesThePasswordAndEscapesTheRest) {
  EXPECT_EQ(MessageForLog("#PASSWORD:s3cret"), "#PASSWORD:(hidden, 6 bytes)");
  EXPECT_EQ(MessageForLog("#PASSWORD:"), "#PASSWORD:(hidden, 0 bytes)");
  EXPECT_EQ(MessageForLog("#ROOM:a\nb"), "#ROOM:a\\nb");
  EXPECT_EQ(MessageForLog("#ADDPBLIC:my #PASSWORD:x"), "#ADDPBLIC:my #PASSWORD:x");
}

// The limit is in bytes, not characters: ü takes 2 and € takes 3. Behind 19 digits ü would end at
// byte 21 and is dropped whole, behind 18 it ends at 20 and fits. In the same way € fits behind 17
// digits but not behind 18.
TEST(GatewaySimFitBytes, CutsOnCharacterBoundaries) {
  EXPECT_EQ(FitBytes("abc", 20), "abc");
  EXPECT_EQ(FitBytes("12345678901234567890", 20), "12345678901234567890");
  EXPECT_EQ(FitBytes("123456789012345678901", 20), "12345678901234567890");
  EXPECT_EQ(FitBytes("1234567890123456789ü", 20), "1234567890123456789");
  EXPECT_EQ(FitBytes("123456789012345678ü", 20), "123456789012345678ü");
  EXPECT_EQ(FitBytes("12345678901234567€", 20), "12345678901234567€");
  EXPECT_EQ(FitBytes("123456789012345678€", 20), "123456789012345678");
}

TEST(GatewaySimClock, WrapsAtMidnight) {
  EXPECT_EQ(FormatClock(std::chrono::seconds(0)), "00:00:00");
  EXPECT_EQ(FormatClock(std::chrono::seconds(13 * 3600 + 5 * 60 + 9)), "13:05:09");
  EXPECT_EQ(FormatClock(std::chrono::seconds(86399)), "23:59:59");
  // One day and 61 seconds: the full day drops out and 61 seconds remain as 00:01:01.
  EXPECT_EQ(FormatClock(std::chrono::seconds(86400 + 61)), "00:01:01");
}

// Gives the braced lists in the tests a named vector that a span can refer to. The strings in
// Options are copies, so the result outlives the vector.
ParsedOptions Parse(std::vector<const char*> args) {
  return ParseOptions(args);
}

TEST(GatewaySimOptions, DefaultsAndEveryOption) {
  const ParsedOptions none = Parse({});
  ASSERT_TRUE(none.options);
  EXPECT_EQ(none.options->address, "127.0.0.2");
  EXPECT_EQ(none.options->peer, "127.0.0.1");
  EXPECT_EQ(none.options->rate, std::chrono::milliseconds(3000));
  EXPECT_EQ(none.options->clients, 36);
  EXPECT_FALSE(none.options->seed);
  EXPECT_FALSE(none.options->quiet);
  EXPECT_TRUE(none.options->state_file.empty());

  // Mixes both ways to write a value and uses the edges of the ranges: the largest 32-bit seed and
  // zero clients. --help is only recorded and doesn't cut the parsing short.
  const ParsedOptions all =
      Parse({"--address", "127.0.0.5", "--peer=192.0.2.7", "--rate", "0.5", "--seed", "4294967295",
             "--clients=0", "--quiet", "--state", "gw.state", "--help"});
  ASSERT_TRUE(all.options) << all.error;
  EXPECT_EQ(all.options->address, "127.0.0.5");
  EXPECT_EQ(all.options->peer, "192.0.2.7");
  EXPECT_EQ(all.options->rate, std::chrono::milliseconds(500));
  EXPECT_EQ(all.options->seed, 4294967295u);
  EXPECT_EQ(all.options->clients, 0);
  EXPECT_TRUE(all.options->quiet);
  EXPECT_EQ(all.options->state_file, "gw.state");
  EXPECT_TRUE(all.options->help);
}

TEST(GatewaySimOptions, RejectsBadInput) {
  // The cases fail for different reasons: an unknown or bare word, a missing or empty value,
  // leftover text as in "3s" and "3.5", and numbers just outside the range such as 4294967296 and
  // 1001. "nan" reads as a number and is refused for not being finite.
  const std::vector<std::vector<const char*>> bad = {
      {"--bogus"},         {"127.0.0.2"},
      {"--rate"},          {"--rate", "0"},
      {"--rate", "-3"},    {"--rate", "3s"},
      {"--rate", "nan"},   {"--rate", "1e9"},
      {"--seed", "-1"},    {"--seed", "4294967296"},
      {"--seed", ""},      {"--clients", "1001"},
      {"--clients", "-1"}, {"--clients", "3.5"},
      {"--quiet=yes"},     {"--address="},
      {"--state", ""},
  };
  for (const auto& args : bad) {
    const ParsedOptions parsed = Parse(args);
    // Some cases have a single argument, so args[1] is read only if it exists.
    EXPECT_FALSE(parsed.options) << args[0] << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(parsed.error.empty());
  }
}

class GatewaySimStateFileTest : public ::testing::Test {
 protected:
  std::filesystem::path dir_;
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/gateway-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File() const { return (dir_ / "gw.state").string(); }
};

// The values contain what a file of NAME=value lines could confuse: line breaks, a backslash
// followed by n that must not turn into a line break, '=', an empty value and non-ASCII text.
TEST_F(GatewaySimStateFileTest, RoundTripKeepsAwkwardValuesAndLeavesNoTemporaryFile) {
  Settings settings = DefaultSettings();
  settings[0] = "line\nbreak and \\n literal";
  settings[4] = "";
  settings[10] = "p=ss\\word\r";
  settings[13] = "Zürich";
  std::string error;
  ASSERT_TRUE(SaveSettings(File(), settings, error)) << error;
  // Loads over blank settings, not the defaults, so a value that the save left out can't be filled
  // in by the base and go unnoticed.
  const std::optional<Settings> loaded = LoadSettings(File(), Settings{}, error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(*loaded, settings);
  // A single directory entry means that only gw.state itself remains after the save.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
  struct stat info {};
  ASSERT_EQ(::stat(File().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // holds the password
}

TEST_F(GatewaySimStateFileTest, MissingFileGivesTheBaseAndUnknownLinesAreSkipped) {
  std::string error;
  const Settings base = DefaultSettings();
  // A file that doesn't exist is no error: the base comes back unchanged.
  EXPECT_EQ(LoadSettings(File(), base, error), base);

  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before it is loaded. "CITY=" is a known name with an empty value, so it replaces the base
  // value and is not skipped.
  std::ofstream(File()) << "ROOM=Kitchen\nnonsense\nCOLOUR=blue\nCITY=\n";
  const std::optional<Settings> loaded = LoadSettings(File(), base, error);
  ASSERT_TRUE(loaded) << error;
  Settings expected = base;
  expected[*SettingIndex(link::Key::Room)] = "Kitchen";
  expected[*SettingIndex(link::Key::City)] = "";
  EXPECT_EQ(*loaded, expected);

  // Unlike a missing file, a path that exists but can't be read must give no settings and an error
  // text.
  EXPECT_FALSE(LoadSettings(dir_.string(), base, error));  // a folder cannot be read
  EXPECT_FALSE(error.empty());
}

TEST_F(GatewaySimStateFileTest, SaveIntoMissingFolderFailsAndKeepsNothing) {
  std::string error;
  EXPECT_FALSE(SaveSettings((dir_ / "nowhere" / "gw.state").string(), DefaultSettings(), error));
  EXPECT_FALSE(error.empty());
  // The missing folder must not be created either, and no temporary file may stay behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
}  // namespace tessaloom::gatewaysim
