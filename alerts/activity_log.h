// The day's log: every message, every station that joins or leaves and every
// change of the gateway's client, one tab-separated line each (local time in
// ISO 8601 with its offset, kind, text), in one file per gateway and day.
// Written by a thread of its own, so the GUI thread only queues; the queue
// and each day's file are bounded. Plain C++, no toolkit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaloom::alerts {

using WallClock = std::chrono::system_clock;

// "$XDG_STATE_HOME/tessaloom/logs", or "~/.local/state/tessaloom/logs" when
// the variable is unset or not an absolute path.
std::string DefaultLogDirectory();

// The bytes as one field: backslash, tab, line breaks and other control
// bytes as escapes (\\ \t \n \r \xNN), and every byte that is not part of
// valid UTF-8 as \xNN, so nothing is lost and the line stays one line.
std::string EscapeField(std::string_view bytes);

// "2026-12-21T18:03:04+01:00<TAB>kind<TAB>text<LF>" in local time.
std::string FormatLogLine(WallClock::time_point when, std::string_view kind, std::string_view text);

// A local calendar day.
struct Day {
  int year = 0, month = 0, day = 0;
  bool operator==(const Day&) const = default;
  auto operator<=>(const Day&) const = default;
};
Day LocalDay(WallClock::time_point when);

// One second's time stamp and day: the local time is worked out once a second.
struct LogStamp {
  explicit LogStamp(WallClock::time_point when);
  // `cache` when it holds `when`'s second, else made anew into it.
  static const LogStamp& For(std::optional<LogStamp>& cache, WallClock::time_point when);
  std::time_t second;
  Day day;
  char text[64];
};
// FormatLogLine's line, at the end of `out`.
void AppendLogLine(std::string& out, const LogStamp& stamp, std::string_view kind,
                   std::string_view text);
// Days since 1970-01-01 (proleptic Gregorian).
long DayNumber(const Day& day);

// "<gateway>_<YYYY-MM-DD>.tsv": the gateway host with every byte outside
// [A-Za-z0-9.-] as %XX (no '/' ever), cut to a sane length.
std::string LogFileName(std::string_view gateway, const Day& day);
// The day of a name LogFileName could have made, if it is one.
std::optional<Day> DayOfLogFile(std::string_view name);
// Which of `names` are log files older than `keep_days` days before `today`.
std::vector<std::string> ExpiredLogFiles(const std::vector<std::string>& names, const Day& today,
                                         int keep_days);

class ActivityLog {
 public:
  struct Limits {
    std::size_t file_bytes = 16u << 20;  // per gateway and day
    std::size_t queue_bytes = 4u << 20;  // waiting for the writer
  };

  ActivityLog(std::string directory, Limits limits);
  explicit ActivityLog(std::string directory) : ActivityLog(std::move(directory), Limits{}) {}
  // Writes what is queued, closes the day's file and ends the thread.
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Never waits for the disk: a full queue counts the line as left out.
  void Record(std::string_view gateway, std::string_view kind, std::string_view text,
              WallClock::time_point when = WallClock::now());
  // From Hold() to Release() Record() leaves the writer asleep, and Release()
  // wakes it once for all that came: a burst of messages costs one wake-up.
  void Hold();
  void Release();
  void SetKeepDays(int days);
  // The first failure to write, once: later calls give nothing until another happens.
  std::optional<std::string> TakeFailure();
  // Waits (at most `limit`) until everything recorded so far is written. Tests and closing.
  bool WaitWritten(std::chrono::milliseconds limit);
  // Lines waiting for the writer.
  std::size_t Waiting() const;
  const std::string& Directory() const { return directory_; }

 private:
  struct Entry {
    std::string gateway, kind, text;
    WallClock::time_point when;
  };
  struct OpenFile {
    int fd = -1;
    std::string name, gateway;
    Day day;
    std::size_t bytes = 0;
    std::uint64_t left_out = 0, left_out_bytes = 0;
    bool failed = false;
  };

  void Run();
  void Write(const Entry& e, bool recheck);
  void Open(const std::string& name, const Day& day);
  void Close();
  void Flush();
  void RemoveExpired(const Day& today);
  void Fail(const std::string& what, int error);

  const std::string directory_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, written_;
  std::deque<Entry> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0, dropped_bytes_ = 0;  // the queue was full
  // The writer's file has reached its limit: what comes for its gateway and
  // day is counted here, for its note, instead of being queued.
  struct FullFile {
    std::string gateway;
    WallClock::time_point from, until;  // the file's day
  };
  std::optional<FullFile> full_;
  std::uint64_t past_full_ = 0, past_full_bytes_ = 0;
  std::uint64_t recorded_ = 0, done_ = 0;
  int keep_days_ = 30;
  bool recheck_ = false;  // the age changed: the next file opened looks for old ones
  bool stop_ = false;
  bool held_ = false;
  std::optional<std::string> failure_;
  bool failure_reported_ = false;
  // The writer thread's own.
  OpenFile file_;
  std::optional<Day> cleaned_;
  std::optional<LogStamp> stamp_;
  std::string pending_;  // lines not yet written
  std::thread thread_;
};

}  // namespace tessaloom::alerts
