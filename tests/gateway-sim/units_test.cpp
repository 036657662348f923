/*
 * Checks the simulator's text, clock, budget, option and settings code by calling it directly,
 * with no socket and no child process. The first tests compare return values, mostly from tables
 * of input and expected output, and the log budget is handed its time as an argument, so nothing
 * sleeps. The state-file tests share a fixture that makes a scratch folder before each test and
 * removes it afterwards, so files planted by one cannot reach the next. In them SaveSettings
 * writes, LoadSettings reads back, and the folder itself is listed to see what else a save left
 * behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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
  // Well-formed printable UTF-8 passes unchanged, while control characters and bytes outside a
  // valid sequence become "\xNN". The backslash is doubled, so an escaped newline cannot be
  // mistaken for a typed backslash and "n". After a broken lead byte reading starts again at the
  // next byte: "\xC3(" keeps its "(".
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

TEST(MessageForLog, HidesThePasswordAndEscapesTheRest) {
  EXPECT_EQ(MessageForLog("#PASSWORD:s3cret"), "#PASSWORD:(hidden, 6 bytes)");
  EXPECT_EQ(MessageForLog("#PASSWORD:"), "#PASSWORD:(hidden, 0 bytes)");
  EXPECT_EQ(MessageForLog("#ROOM:a\nb"), "#ROOM:a\\nb");
  // The prefix counts only at the start of the text, so a public message that merely mentions it
  // is shown as it is.
  EXPECT_EQ(MessageForLog("#ADDPBLIC:my #PASSWORD:x"), "#ADDPBLIC:my #PASSWORD:x");
  // Longer than kLogTextBytes, yet without a "cut" mark: the hidden form gives the length and none
  // of the text.
  EXPECT_EQ(MessageForLog("#PASSWORD:" + std::string(5000, 'p')), "#PASSWORD:(hidden, 5000 bytes)");
}

TEST(GatewaySimTextForLog, ShowsAtMostTheFirstBytesCutBetweenCharacters) {
  const std::string full(kLogTextBytes, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  // The limit, 256 as the expected lengths show, counts bytes of the input and not of the escaped
  // output: 256 bytes of "\x01" become 1024 characters. The euro sign takes three bytes, so 255 +
  // 3 = 258 is over the limit, and the character is dropped whole, leaving 255.
  const std::vector<Case> cases = {
      {full, full},
      {full + "b", full + " [257 bytes, cut]"},
      {std::string(kLogTextBytes - 1, 'a') + "€",
       std::string(kLogTextBytes - 1, 'a') + " [258 bytes, cut]"},  // not split
      {std::string(kLogTextBytes, '\x01') + "zz",
       [] {
         std::string out;
         for (std::size_t i = 0; i < kLogTextBytes; ++i) out += "\\x01";
         return out + " [258 bytes, cut]";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(TextForLog(c.in), c.out) << c.in.size();
}

TEST(GatewaySimLogBudget, AllowsABurstThenAPaceAndCountsWhatItLeavesOut) {
  using std::chrono::milliseconds;
  // Each call is given its instant, so the steps below are exact to the millisecond and do not
  // depend on how fast the test runs.
  const LogBudget::Clock::time_point t0{};
  LogBudget budget(5, 10, t0);  // a line every 100 ms after a burst of 5
  EXPECT_FALSE(budget.LeftOutDue());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(budget.Take(t0)) << i;
  // The burst is spent and 99 ms earn less than one line at 100 ms a line, so both calls are
  // refused and counted.
  EXPECT_FALSE(budget.Take(t0));
  EXPECT_FALSE(budget.Take(t0 + milliseconds(99)));
  EXPECT_EQ(budget.LeftOut(), 2u);
  // The note waits for the budget, and comes at most once a second.
  EXPECT_EQ(budget.TakeLeftOut(t0 + milliseconds(99)), 0u);
  EXPECT_EQ(budget.LeftOutDue(), t0 + milliseconds(100));
  // The note itself uses up the line earned by 100 ms. That is why the Take at 150 ms is refused:
  // only half a line has been earned since.
  EXPECT_EQ(budget.TakeLeftOut(t0 + milliseconds(100)), 2u);
  EXPECT_FALSE(budget.LeftOutDue());
  EXPECT_FALSE(budget.Take(t0 + milliseconds(150)));
  // The budget alone would allow a line at 200 ms, but the last note was at 100 ms and the next
  // must keep a second's distance.
  EXPECT_EQ(budget.LeftOutDue(), t0 + milliseconds(1100));
  EXPECT_EQ(budget.TakeLeftOut(t0 + milliseconds(1099)), 0u);
  EXPECT_EQ(budget.TakeLeftOut(t0 + milliseconds(1100)), 1u);

  // Over ten paced seconds: ten lines a second whatever is offered.
  int printed = 0;
  // By 1100 ms the budget was full again at 5 and the note took one, leaving 4. The 10,000 steps
  // cover ten seconds and earn about 100 more, so some 104 are expected within the bounds below.
  for (int ms = 1101; ms < 11101; ++ms) printed += budget.Take(t0 + milliseconds(ms)) ? 1 : 0;
  EXPECT_GE(printed, 100);
  EXPECT_LE(printed, 105);  // the burst refilled while the note waited
  // Idle time refills the burst, and no further.
  const LogBudget::Clock::time_point later = t0 + std::chrono::hours(1);
  // All calls use the same instant, so nothing is earned between them and the loop ends. An hour
  // at ten lines a second would be 36,000 lines; the cap leaves 5.
  int burst = 0;
  while (budget.Take(later)) ++burst;
  EXPECT_EQ(burst, 5);
}

TEST(GatewaySimFitBytes, CutsOnCharacterBoundaries) {
  EXPECT_EQ(FitBytes("abc", 20), "abc");
  EXPECT_EQ(FitBytes("12345678901234567890", 20), "12345678901234567890");
  EXPECT_EQ(FitBytes("123456789012345678901", 20), "12345678901234567890");
  // The limit is in bytes: 19 digits and a two-byte "ü" make 21, so the whole character goes and
  // 19 bytes stay. With 18 digits the sum is exactly 20 and it fits. The three-byte "€" below fits
  // after 17 digits and not after 18.
  EXPECT_EQ(FitBytes("1234567890123456789ü", 20), "1234567890123456789");
  EXPECT_EQ(FitBytes("123456789012345678ü", 20), "123456789012345678ü");
  EXPECT_EQ(FitBytes("12345678901234567€", 20), "12345678901234567€");
  EXPECT_EQ(FitBytes("123456789012345678€", 20), "123456789012345678");
}

TEST(GatewaySimClock, WrapsAtMidnight) {
  EXPECT_EQ(FormatClock(std::chrono::seconds(0)), "00:00:00");
  EXPECT_EQ(FormatClock(std::chrono::seconds(13 * 3600 + 5 * 60 + 9)), "13:05:09");
  EXPECT_EQ(FormatClock(std::chrono::seconds(86399)), "23:59:59");
  // Whole days are dropped: 86,461 seconds are one day and 61 seconds, which reads as one minute
  // and one second past midnight.
  EXPECT_EQ(FormatClock(std::chrono::seconds(86400 + 61)), "00:01:01");
}

// Takes the arguments without a program name in front, so an empty list stands for a start with no
// options.
ParsedOptions Parse(std::vector<const char*> args) {
  return ParseOptions(args);
}

TEST(GatewaySimOptions, DefaultsAndEveryOption) {
  const ParsedOptions none = Parse({});
  ASSERT_TRUE(none.options);
  EXPECT_EQ(none.options->address, "127.0.0.1");
  EXPECT_EQ(none.options->peer, "127.0.0.1");
  EXPECT_EQ(none.options->rate, std::chrono::milliseconds(3000));
  EXPECT_EQ(none.options->clients, 36);
  // An absent seed stays unset and does not become 0, so it can be told from a seed of 0.
  EXPECT_FALSE(none.options->seed);
  EXPECT_FALSE(none.options->quiet);
  EXPECT_TRUE(none.options->state_file.empty());
  EXPECT_EQ(none.options->log_limit, 64u << 20);

  // Mixes the "--name value" and "--name=value" forms. The rate is given in seconds and kept in
  // milliseconds, so "0.5" becomes 500; the seed is the largest 32-bit value; "2G" is 2 * 2^30
  // bytes. Asking for help does not stop the other options from being filled in.
  const ParsedOptions all =
      Parse({"--address", "127.0.0.5", "--peer=192.0.2.7", "--rate", "0.5", "--seed", "4294967295",
             "--clients=0", "--quiet", "--state", "gw.state", "--log-limit", "2G", "--help"});
  ASSERT_TRUE(all.options) << all.error;
  EXPECT_EQ(all.options->address, "127.0.0.5");
  EXPECT_EQ(all.options->peer, "192.0.2.7");
  EXPECT_EQ(all.options->rate, std::chrono::milliseconds(500));
  EXPECT_EQ(all.options->seed, 4294967295u);
  EXPECT_EQ(all.options->clients, 0);
  EXPECT_TRUE(all.options->quiet);
  EXPECT_EQ(all.options->state_file, "gw.state");
  EXPECT_EQ(all.options->log_limit, std::uint64_t{2} << 30);
  EXPECT_TRUE(all.options->help);
}

TEST(GatewaySimOptions, RejectsBadInput) {
  // Every row has at least one argument, which the failure message below relies on when it prints
  // args[0]. Several rows sit just past an edge, such as the seed 4294967296, one more than 32
  // bits hold.
  const std::vector<std::vector<const char*>> bad = {
      {"--bogus"},
      {"127.0.0.2"},
      {"--rate"},
      {"--rate", "0"},
      {"--rate", "-3"},
      {"--rate", "3s"},
      {"--rate", "nan"},
      {"--rate", "1e9"},
      {"--seed", "-1"},
      {"--seed", "4294967296"},
      {"--seed", ""},
      {"--clients", "1001"},
      {"--clients", "-1"},
      {"--clients", "3.5"},
      {"--quiet=yes"},
      {"--address="},
      {"--state", ""},
      {"--log-limit", "4095"},
      {"--log-limit", "2X"},
      {"--log-limit", "99999999P"},
  };
  for (const auto& args : bad) {
    const ParsedOptions parsed = Parse(args);
    EXPECT_FALSE(parsed.options) << args[0] << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(parsed.error.empty());
  }
}

class GatewaySimStateFileTest : public ::testing::Test {
 protected:
  std::filesystem::path dir_;
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/gateway-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The leftover test spells out temporary names derived from "gw.state", so a change of name here
  // must be made there as well.
  std::string File() const { return (dir_ / "gw.state").string(); }
};

TEST_F(GatewaySimStateFileTest, RoundTripKeepsAwkwardValuesAndLeavesNoTemporaryFile) {
  Settings settings = DefaultSettings();
  // A real line break and a typed backslash and "n" in one value: loading must keep the two apart.
  // The values below add an empty one, an "=" inside a value and a carriage return at its end.
  settings[0] = "line\nbreak and \\n literal";
  settings[4] = "";
  settings[10] = "p=ss\\word\r";
  settings[13] = "Zürich";
  std::string error;
  ASSERT_TRUE(SaveSettings(File(), settings, error)) << error;
  // The base is empty here, so a non-empty setting that the file failed to carry could not be
  // filled in from the defaults and go unnoticed.
  const std::optional<Settings> loaded = LoadSettings(File(), Settings{}, error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(*loaded, settings);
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
  // A missing file is no failure: the base comes back unchanged.
  EXPECT_EQ(LoadSettings(File(), base, error), base);

  // "nonsense" has no "=" and COLOUR is no known key, so both lines are passed over. "CITY=" does
  // count: it replaces the base's value with an empty one.
  std::ofstream(File()) << "ROOM=Kitchen\nnonsense\nCOLOUR=blue\nCITY=\n";
  const std::optional<Settings> loaded = LoadSettings(File(), base, error);
  ASSERT_TRUE(loaded) << error;
  Settings expected = base;
  expected[*SettingIndex(link::Key::Room)] = "Kitchen";
  expected[*SettingIndex(link::Key::City)] = "";
  EXPECT_EQ(*loaded, expected);
}

TEST_F(GatewaySimStateFileTest, SavedFileIsTheOwnersAloneWhateverLiesAround) {
  // What another user, or an older run, may have left where a temporary file
  // or the state file itself goes.
  struct Case {
    // More than a label: a row whose name contains "state" is taken to have planted the state file
    // itself, so the save adds no entry to the folder. Elsewhere it adds one.
    const char* name;
    std::function<void(const std::string& file)> plant;
  };
  // The link planted at ".tmp" points here. Its text must still be "keep" after the save, which
  // shows that nothing was written through the link.
  const std::string target = (dir_ / "target").string();
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}},
      {"a world-writable .tmp",
       [](const std::string& file) {
         std::ofstream(file + ".tmp") << "old";
         ::chmod((file + ".tmp").c_str(), 0666);
       }},
      {"a link at .tmp",
       [&target](const std::string& file) {
         ASSERT_EQ(::symlink(target.c_str(), (file + ".tmp").c_str()), 0);
       }},
      {"a world-readable state file",
       [](const std::string& file) {
         std::ofstream(file) << "ROOM=Old\n";
         ::chmod(file.c_str(), 0644);
       }},
  };
  // With no umask the mode found on the saved file is the one the save asked for; the usual umask
  // could hide a mode that is too wide.
  const mode_t old_umask = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    std::ofstream(target) << "keep";
    ::chmod(target.c_str(), 0644);
    c.plant(File());
    const auto before = std::distance(std::filesystem::directory_iterator(dir_),
                                      std::filesystem::directory_iterator());

    std::string error;
    ASSERT_TRUE(SaveSettings(File(), DefaultSettings(), error)) << error;
    struct stat info {};
    // lstat does not follow links, so a link left in place of the state file would show as a link
    // and fail the check for a regular file.
    ASSERT_EQ(::lstat(File().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadSettings(File(), Settings{}, error), DefaultSettings()) << error;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    // No temporary file is left; the state file is new only where there was none.
    const bool had_state = std::string(c.name).find("state") != std::string::npos;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              before + (had_state ? 0 : 1));
  }
  ::umask(old_umask);
}

TEST_F(GatewaySimStateFileTest, SaveClearsWhatAKilledSaveLeftAndNothingElse) {
  // The settings file's writer and its temporary names: what one killed save
  // leaves the next one clears once it is a minute old.
  const std::vector<std::string> left = {".gw.state.tmp-12-0", ".gw.state.tmp-99-3"};
  // Each name misses one condition for being cleared: the first has no leading dot, the second has
  // no numbers, and the third has the right form but is too fresh. The fresh one must stay last,
  // because the loop below picks it out by position.
  const std::vector<std::string> kept = {"gw.state.tmp-12-0", ".gw.state.tmp-x",
                                         ".gw.state.tmp-5-5"};
  // Access and modification time, both set an hour back and so well past the minute after which a
  // leftover counts as abandoned.
  struct timespec old_times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const std::string& name : left) {
    std::ofstream(dir_ / name) << "ROOM=Half";
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), old_times, 0), 0);
  }
  for (const std::string& name : kept) {
    std::ofstream(dir_ / name) << "other";
    if (name != kept.back()) {  // the last is a save still under way
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), old_times, 0), 0);
    }
  }
  std::string error;
  ASSERT_TRUE(SaveSettings(File(), DefaultSettings(), error)) << error;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.insert(entry.path().filename());
  }
  std::set<std::string> want(kept.begin(), kept.end());
  want.insert("gw.state");
  EXPECT_EQ(names, want);
}

TEST_F(GatewaySimStateFileTest, LoadRefusesWhatIsNotARegularFile) {
  std::string error;
  ASSERT_TRUE(SaveSettings(File(), DefaultSettings(), error)) << error;
  // The link leads to a file that was just saved and is valid, so a refusal can only be due to the
  // link itself.
  const std::string link = (dir_ / "link.state").string();
  ASSERT_EQ(::symlink(File().c_str(), link.c_str()), 0);
  for (const std::string& path : {dir_.string(), link}) {
    // Cleared for each path, so that the message for the folder cannot pass for the one about the
    // link.
    error.clear();
    EXPECT_FALSE(LoadSettings(path, DefaultSettings(), error)) << path;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
}

TEST_F(GatewaySimStateFileTest, SaveIntoMissingFolderFailsAndKeepsNothing) {
  std::string error;
  EXPECT_FALSE(SaveSettings((dir_ / "nowhere" / "gw.state").string(), DefaultSettings(), error));
  EXPECT_FALSE(error.empty());
  // The missing folder is not created on the way either.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
}  // namespace tessaloom::gatewaysim
