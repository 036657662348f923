// The day's log as files: line format and escaping, one file per gateway and
// day, the cap with its closing note, old files removed, a failure reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alerts/activity_log.h"

namespace tessaloom::alerts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Central European time, with its change to summer time.
class LocalTimeZone {
 public:
  // The old value is copied into a string at once, because the pointer getenv returns may no
  // longer be valid after setenv.
  LocalTimeZone() {
    if (const char* tz = std::getenv("TZ")) previous_ = tz;
    // A POSIX rule rather than a zone name, so the tests do not depend on an installed zone
    // database. The sign counts westward: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday in March to the last Sunday in October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library take up the changed variable; the destructor needs the same call after
    // putting the old value back.
    tzset();
  }
  ~LocalTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty if TZ was not set at all. The destructor then unsets it, since an empty TZ is not the
  // same as none.
  std::optional<std::string> previous_;
};

// Built from a day count, so the result does not depend on the zone the test has set. In winter
// the local time is one hour later: Utc(2026, 12, 21, 23, 0, 0) is midnight at the start of 22
// December.
WallClock::time_point Utc(int y, int mo, int d, int h, int mi, int s) {
  const long days = DayNumber({y, mo, d});
  return WallClock::time_point(std::chrono::seconds(days * 86400L + h * 3600L + mi * 60L + s));
}

// A folder of its own for each test. Declare it before the ActivityLog that writes into it: locals
// are destroyed in reverse order, so the log is gone before its folder is removed.
class TempDir {
 public:
  TempDir() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X in place.
    char pattern[] = "/tmp/tessaloom-log-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a text
// mismatch and not as an error of its own.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // Directory iteration has no defined order; sorting lets the tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogLines, KindsTimesAndEscapes) {
  LocalTimeZone cet;
  struct Case {
    WallClock::time_point when;
    const char* kind;
    std::string text;
    std::string line;
  };
  // The July case crosses a date line: 22:00 UTC is 00:00 on the next day at +02:00. The text with
  // a NUL needs its length, 13, given, or it would end at the NUL. Its literal is split after \x07
  // because the "de" of "del" would otherwise be read as more hex digits.
  const Case cases[] = {
      {Utc(2026, 12, 21, 17, 3, 4), "public", "cq cq de DL1ABC",
       "2026-12-21T18:03:04+01:00\tpublic\tcq cq de DL1ABC\n"},
      {Utc(2026, 7, 1, 22, 0, 0), "private", "Grüße",
       "2026-07-02T00:00:00+02:00\tprivate\tGrüße\n"},
      {Utc(2026, 12, 21, 0, 0, 0), "join", "DL1ABC, Hans",
       "2026-12-21T01:00:00+01:00\tjoin\tDL1ABC, Hans\n"},
      {Utc(2026, 12, 21, 0, 0, 0), "client", "ended", "2026-12-21T01:00:00+01:00\tclient\tended\n"},
      {Utc(2026, 12, 21, 0, 0, 0), "public", "", "2026-12-21T01:00:00+01:00\tpublic\t\n"},
      {Utc(2026, 12, 21, 0, 0, 0), "public", "a\tb\nc\rd\\e",
       "2026-12-21T01:00:00+01:00\tpublic\ta\\tb\\nc\\rd\\\\e\n"},
      {Utc(2026, 12, 21, 0, 0, 0), "public",
       std::string("nul\0bell\x07"
                   "del\x7F",
                   13),
       "2026-12-21T01:00:00+01:00\tpublic\tnul\\x00bell\\x07del\\x7F\n"},
      // Not UTF-8: a lone Latin-1 byte, a cut sequence, an overlong one, a surrogate.
      {Utc(2026, 12, 21, 0, 0, 0), "private",
       "J\xF6rg \xC3 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 ok",
       "2026-12-21T01:00:00+01:00\tprivate\tJ\\xF6rg \\xC3 \\xC0\\xAF \\xED\\xA0\\x80 "
       "\\xF4\\x90\\x80\\x80 ok\n"},
      {Utc(2026, 12, 21, 0, 0, 0), "public", "\xF0\x9F\x93\xBB radio",
       "2026-12-21T01:00:00+01:00\tpublic\t\xF0\x9F\x93\xBB radio\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(c.when, c.kind, c.text), c.line);
  }
}

TEST(LogFiles, NamesDaysAndAge) {
  EXPECT_EQ(LogFileName("127.0.0.2", {2026, 12, 21}), "127.0.0.2_2026-12-21.tsv");
  // A slash in the gateway's name must not lead out of the log folder, so it is escaped. Dots are
  // kept here, but a name that is just ".." gets its first one escaped.
  EXPECT_EQ(LogFileName("../etc/x y", {2026, 1, 2}), "..%2Fetc%2Fx%20y_2026-01-02.tsv");
  EXPECT_EQ(LogFileName("..", {2026, 1, 2}), "%2E._2026-01-02.tsv");
  EXPECT_EQ(LogFileName("", {2026, 1, 2}), "unnamed_2026-01-02.tsv");
  // The name part is cut to 100 bytes; "_2026-01-02.tsv" adds 15.
  EXPECT_EQ(LogFileName(std::string(300, 'g'), {2026, 1, 2}).size(), 100u + 15u);
  EXPECT_EQ(DayOfLogFile("gw_2026-02-03.tsv"), (Day{2026, 2, 3}));
  // Cleaning up relies on this strictness: a name with an impossible month, no gateway part or
  // anything after ".tsv" has no day and so cannot expire.
  EXPECT_FALSE(DayOfLogFile("gw_2026-13-03.tsv"));
  EXPECT_FALSE(DayOfLogFile("_2026-02-03.tsv"));
  EXPECT_FALSE(DayOfLogFile("gw_2026-02-03.tsv~"));
  EXPECT_EQ(DayNumber({1970, 1, 1}), 0);
  EXPECT_EQ(DayNumber({2027, 1, 1}) - DayNumber({2026, 12, 1}), 31);
  const std::vector<std::string> names = {"a_2026-11-21.tsv", "a_2026-11-20.tsv",
                                          "b_2025-01-01.tsv", "notes.txt", "c_2026-12-21.tsv"};
  // 30 days before 21 December is 21 November. The file of that day is exactly 30 days old and
  // stays; the one of 20 November is 31 days old and goes. The result keeps the order of the
  // input.
  EXPECT_EQ(ExpiredLogFiles(names, {2026, 12, 21}, 30),
            (std::vector<std::string>{"a_2026-11-20.tsv", "b_2025-01-01.tsv"}));
  EXPECT_EQ(ExpiredLogFiles(names, {2026, 12, 21}, 1),
            (std::vector<std::string>{"a_2026-11-21.tsv", "a_2026-11-20.tsv", "b_2025-01-01.tsv"}));
}

TEST(ActivityLogFiles, OneFilePerGatewayAndDayAcrossMidnight) {
  LocalTimeZone cet;
  TempDir tmp;
  // None of these subfolders exists yet; the log has to create the whole path.
  const std::string dir = tmp.Path() + "/state/tessaloom/logs";
  {
    ActivityLog log(dir);
    // One second before local midnight, which is 23:00 UTC in winter. The next line belongs to the
    // next day's file although its UTC date is the same.
    log.Record("127.0.0.2", "public", "before", Utc(2026, 12, 21, 22, 59, 59));
    log.Record("127.0.0.2", "public", "after", Utc(2026, 12, 21, 23, 0, 0));
    log.Record("gw.example", "private", "other", Utc(2026, 12, 21, 23, 0, 1));
    log.Record("127.0.0.2", "client", "ended", Utc(2026, 12, 21, 23, 0, 2));
    ASSERT_TRUE(log.WaitWritten(5s));
  }
  EXPECT_EQ(Names(dir),
            (std::vector<std::string>{"127.0.0.2_2026-12-21.tsv", "127.0.0.2_2026-12-22.tsv",
                                      "gw.example_2026-12-22.tsv"}));
  EXPECT_EQ(ReadFile(dir + "/127.0.0.2_2026-12-21.tsv"),
            "2026-12-21T23:59:59+01:00\tpublic\tbefore\n");
  EXPECT_EQ(ReadFile(dir + "/127.0.0.2_2026-12-22.tsv"),
            "2026-12-22T00:00:00+01:00\tpublic\tafter\n2026-12-22T00:00:02+01:00\tclient\tended\n");
  struct stat st;
  ASSERT_EQ(stat((dir + "/gw.example_2026-12-22.tsv").c_str(), &st), 0);
  // The mask leaves the permission bits alone, without the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "private messages are for the operator only";
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Another run of the same day appends.
  {
    ActivityLog log(dir);
    // No WaitWritten here: the destructor at the end of this block has to write what is still
    // queued before the file is read.
    log.Record("127.0.0.2", "public", "again", Utc(2026, 12, 21, 23, 30, 0));
  }
  EXPECT_EQ(ReadFile(dir + "/127.0.0.2_2026-12-22.tsv"),
            "2026-12-22T00:00:00+01:00\tpublic\tafter\n2026-12-22T00:00:02+01:00\tclient\tended\n"
            "2026-12-22T00:30:00+01:00\tpublic\tagain\n");
}

// The writer thread's context switches so far, found by its name; -1 without it.
long WriterSwitches() {
  // Linux lists each thread of the process as a folder here, with its name in "comm" and its
  // counters in "status".
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "tessaloom-log") continue;
    long switches = 0;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      for (const std::string key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        // The key must stand at the start of the line. A plain search would find
        // "voluntary_ctxt_switches:" inside the nonvoluntary line as well and then fail to read a
        // number behind it.
        if (line.rfind(key, 0) == 0) switches += std::stol(line.substr(key.size()));
      }
    }
    return switches;
  }
  return -1;
}

// While nothing is recorded the writer sleeps: no timer, no polling.
TEST(ActivityLogFiles, TheWriterSleepsUntilALineIsRecorded) {
  TempDir tmp;
  ActivityLog log(tmp.Path());
  log.Record("127.0.0.2", "public", "first");
  ASSERT_TRUE(log.WaitWritten(5s));
  // Back in its wait once two looks 200 ms apart agree.
  long before = WriterSwitches();
  ASSERT_GE(before, 0) << "no thread named tessaloom-log";
  // The writer may still be on its way back to sleep after reporting the line written. Up to 25
  // looks, about 5 s, give it time on a busy machine.
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(200ms);
    const long now = WriterSwitches();
    if (now == before) break;
    before = now;
  }
  // Long enough for a periodic wake-up of a second or less to show in the counter.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(WriterSwitches(), before) << "woke with nothing to write";
  log.Record("127.0.0.2", "public", "second");
  ASSERT_TRUE(log.WaitWritten(5s));
  // Shows that the counter does move when the writer works, so the equality above was not met by a
  // counter that stands still.
  EXPECT_GT(WriterSwitches(), before);
  EXPECT_NE(ReadFile(tmp.Path() + "/" + Names(tmp.Path()).front()).find("\tsecond\n"),
            std::string::npos);
}

TEST(ActivityLogFiles, AFullDayEndsWithOneLineSayingWhatWasLeftOut) {
  LocalTimeZone cet;
  TempDir tmp;
  const std::size_t cap = 4096;
  // A past day: its note is dated at its last second.
  const WallClock::time_point day = Utc(2025, 12, 21, 10, 0, 0);
  std::size_t written_lines = 0;
  {
    // The queue's megabyte is far more than the 1,000 lines need, so what is left out here is due
    // to the file's cap and not to a full queue.
    ActivityLog log(tmp.Path(), {.file_bytes = cap, .queue_bytes = 1u << 20});
    // Each line takes 84 bytes: 25 for the time, 6 for the kind, 50 of text, two tabs and the line
    // end. At most 48 of them fit into 4096 bytes, fewer with the note.
    for (int i = 0; i < 1000; ++i) log.Record("gw", "public", std::string(50, 'x'), day);
    ASSERT_TRUE(log.WaitWritten(5s));
    // Once the file is full, what comes for its day is counted at once, not
    // queued for the writer to leave out; another gateway or day still is.
    log.Hold();
    // The writer is held, so a line that went into the queue would still be there to be counted by
    // Waiting.
    for (int i = 0; i < 100; ++i) log.Record("gw", "public", std::string(50, 'x'), day);
    EXPECT_EQ(log.Waiting(), 0u);
    // The next day starts afresh.
    log.Record("gw", "public", "next day", day + 24h);
    EXPECT_EQ(log.Waiting(), 1u);
    log.Release();
  }
  const std::string text = ReadFile(tmp.Path() + "/gw_2025-12-21.tsv");
  // The cap covers the closing note too, so room for it must be kept free while lines are written.
  EXPECT_LE(text.size(), cap);
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (line.find("\tpublic\t") != std::string::npos) ++written_lines;
    last = line;
  }
  ASSERT_GT(written_lines, 0u);
  // 1,000 lines came before the hold and 100 during it; each that was not written must be in the
  // note. With 47 written it would say 1053 events and 52650 bytes, counting the 50 bytes of text
  // and not the whole line.
  EXPECT_EQ(last, "2025-12-21T23:59:59+01:00\tnote\t" + std::to_string(1100 - written_lines) +
                      " events (" + std::to_string((1100 - written_lines) * 50) +
                      " bytes of text) left out: the log of a gateway and day is limited to "
                      "4096 bytes");
  EXPECT_EQ(ReadFile(tmp.Path() + "/gw_2025-12-22.tsv"),
            "2025-12-22T11:00:00+01:00\tpublic\tnext day\n");
}

TEST(ActivityLogFiles, AFullQueueLosesNothingUncounted) {
  LocalTimeZone cet;
  TempDir tmp;
  // A queue that holds a few lines only: a burst overtakes the writer.
  const WallClock::time_point day = Utc(2025, 12, 21, 10, 0, 0);
  constexpr int kLines = 5000;
  {
    // 5,000 lines of 44 bytes are about 220 kB, far below the file's 16 MiB, so lines can be left
    // out here just because the queue is full.
    ActivityLog log(tmp.Path(), {.file_bytes = 16u << 20, .queue_bytes = 1024});
    for (int i = 0; i < kLines; ++i) log.Record("gw", "public", "0123456789", day);
  }
  const std::string text = ReadFile(tmp.Path() + "/gw_2025-12-21.tsv");
  std::size_t written = 0;
  for (std::size_t at = text.find("\tpublic\t"); at != std::string::npos;
       at = text.find("\tpublic\t", at + 1)) {
    ++written;
  }
  // Each line is written or counted in the day's closing note.
  std::size_t noted = 0;
  const std::size_t note = text.find("\tnote\t");
  if (note != std::string::npos) {
    // "\tnote\t" is six characters long, so the number starts right behind it; stoul stops at the
    // blank after the digits.
    noted = std::stoul(text.substr(note + 6));
    EXPECT_NE(
        text.find(" events (" + std::to_string(noted * 10) + " bytes of text) left out", note),
        std::string::npos);
  }
  // How many lines get through depends on timing, but the sum does not. Without a note all 5,000
  // must be in the file; a line both written and noted would make the sum too large.
  EXPECT_EQ(written + noted, static_cast<std::size_t>(kLines)) << written << " + " << noted;
}

// Held, the writer is not woken per line; the release wakes it for all of
// them, in order, and a later line is woken for again.
TEST(ActivityLogFiles, AHeldBurstIsWrittenWholeOnceReleased) {
  LocalTimeZone cet;
  TempDir tmp;
  const WallClock::time_point day = Utc(2025, 12, 21, 10, 0, 0);
  ActivityLog log(tmp.Path());
  std::string expected;
  // Several rounds, because a hold must work again after a release.
  for (int round = 0; round < 3; ++round) {
    log.Hold();
    for (int i = 0; i < 100; ++i) {
      // Each text is unique, from "0-0" to "2-99", so comparing the whole file shows a lost,
      // doubled or misplaced line.
      const std::string text = std::to_string(round) + "-" + std::to_string(i);
      log.Record("gw", "public", text, day);
      expected += "2025-12-21T11:00:00+01:00\tpublic\t" + text + "\n";
    }
    log.Release();
    ASSERT_TRUE(log.WaitWritten(5s)) << "round " << round << " was never written";
  }
  log.Record("gw", "client", "ended", day);
  ASSERT_TRUE(log.WaitWritten(5s)) << "a line after the release was never written";
  expected += "2025-12-21T11:00:00+01:00\tclient\tended\n";
  EXPECT_EQ(ReadFile(tmp.Path() + "/gw_2025-12-21.tsv"), expected);
}

TEST(ActivityLogFiles, OldFilesAreRemovedOthersKept) {
  LocalTimeZone cet;
  TempDir tmp;
  for (const char* name : {"gw_2026-11-20.tsv", "other_2025-06-01.tsv", "gw_2026-11-21.tsv",
                           "notes.txt", "gw_2026-11-20.tsv.bak"}) {
    std::ofstream(tmp.Path() + "/" + name) << "x\n";
  }
  {
    ActivityLog log(tmp.Path());  // 30 days
    // The expected names need ages counted from the day of the recorded line, not from the
    // machine's date: seen from 21 December 2026, 21 November is just within 30 days. The ".bak"
    // file has an expired date in its name but is not a log file's name, so it stays.
    log.Record("gw", "public", "today", Utc(2026, 12, 21, 12, 0, 0));
  }
  EXPECT_EQ(Names(tmp.Path()),
            (std::vector<std::string>{"gw_2026-11-20.tsv.bak", "gw_2026-11-21.tsv",
                                      "gw_2026-12-21.tsv", "notes.txt"}));
  {
    ActivityLog log(tmp.Path());
    // Set before the first line is recorded. With one day to keep, the file of 21 November goes as
    // well.
    log.SetKeepDays(1);
    log.Record("gw", "public", "today", Utc(2026, 12, 21, 12, 0, 0));
  }
  EXPECT_EQ(Names(tmp.Path()),
            (std::vector<std::string>{"gw_2026-11-20.tsv.bak", "gw_2026-12-21.tsv", "notes.txt"}));
}

TEST(ActivityLogFiles, AFailureIsReportedOnceAndCostsNothingElse) {
  TempDir tmp;
  // A file where the folder should be: no user, root included, can write there.
  std::ofstream(tmp.Path() + "/logs") << "in the way\n";
  ActivityLog log(tmp.Path() + "/logs/tessaloom");
  EXPECT_FALSE(log.TakeFailure());
  for (int i = 0; i < 100; ++i) log.Record("gw", "public", "lost", WallClock::now());
  // Lines that cannot be written still count as dealt with; otherwise this wait would run into its
  // timeout.
  ASSERT_TRUE(log.WaitWritten(5s));
  const std::optional<std::string> failure = log.TakeFailure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find(tmp.Path() + "/logs/tessaloom"), std::string::npos) << *failure;
  // Taking the failure clears it, and the 100 lost lines left just one to take.
  EXPECT_FALSE(log.TakeFailure());
  EXPECT_EQ(ReadFile(tmp.Path() + "/logs"), "in the way\n");
}

TEST(ActivityLogFiles, DefaultFolderFollowsXdgStateHome) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  // A copy, since setenv may invalidate the pointer; from here on old_state just tells whether the
  // variable was set.
  const std::string keep = old_state ? old_state : "";
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(DefaultLogDirectory(), "/srv/state/tessaloom/logs");
  // The XDG rules accept absolute paths here and have a relative one ignored, which leads to the
  // default below the home folder.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  EXPECT_EQ(DefaultLogDirectory(), std::string(home) + "/.local/state/tessaloom/logs");
  // This is reached even when a check above fails, because EXPECT goes on. An ASSERT after the
  // first setenv would leave the variable changed for later tests.
  if (old_state) {
    setenv("XDG_STATE_HOME", keep.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace tessaloom::alerts
