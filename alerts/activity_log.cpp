/*
 * Lines handed to Record are copied into a queue under mutex_, and a single writer thread turns
 * them into escaped text and appends them to the current file. Run swaps the whole queue out,
 * Write formats into pending_ and switches files through Open and Close, and Flush does the
 * writing. The queue, the counters, full_ and failure_ are shared between threads and need mutex_;
 * file_, pending_, stamp_ and cleaned_ belong to the writer. Lines that find no room are counted,
 * and Close turns the counts into a closing note.
 */
#include "alerts/activity_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tessaloom::alerts {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kMaxGatewayBytes = 100;
// Room kept at the end of a full day's file for the line that says what was left out.
constexpr std::size_t kNoteReserve = 160;
// What the writer gathers before it writes.
constexpr std::size_t kFlushBytes = 64u << 10;

void AppendHex(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  // Bounds for the second byte. The narrower ones below refuse overlong forms and values past
  // U+10FFFF: E0 9F BF would spell U+07FF, which has the two-byte form DF BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  }
  return n;
}

std::tm LocalTm(WallClock::time_point when) {
  const std::time_t t = WallClock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// write may take part of the bytes, so the rest is offered again. On failure errno is still
// write's, for the caller's message.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and "/a/b".
// Starting at 1 skips the root.
bool MakeDirectories(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string DefaultLogDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/state";
  }
  return base + "/tessaloom/logs";
}

namespace {

// A backslash is doubled too, so an escape can't be confused with the same characters in the text.
// "é" as C3 A9 is copied whole, while a lone E9 at the end becomes \xE9.
void AppendEscaped(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Plain printable ASCII goes over in runs.
    std::size_t run = i;
    while (run < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[run]);
      if (c < 0x20 || c >= 0x7F || c == '\\') break;
      ++run;
    }
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i == bytes.size()) break;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          AppendHex(out, c);
      }
      ++i;
      continue;
    }
    const std::size_t n = Utf8Length(bytes, i);
    if (n == 0) {
      AppendHex(out, c);
      // One byte only, so a valid sequence right after a bad byte is still recognised: E2 C3 A9
      // becomes \xE2 followed by é.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

std::string EscapeField(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendEscaped(out, bytes);
  return out;
}

LogStamp::LogStamp(WallClock::time_point when) : second(WallClock::to_time_t(when)) {
  std::tm tm{};
  localtime_r(&second, &tm);
  day = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  // Minutes east of UTC. The sign is printed apart from the magnitude, since -30 minutes gives 0
  // hours and would lose it; -210 gives "-03:30".
  const long offset = tm.tm_gmtoff / 60;
  const long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", day.year,
                day.month, day.day, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
}

const LogStamp& LogStamp::For(std::optional<LogStamp>& cache, WallClock::time_point when) {
  if (!cache || cache->second != WallClock::to_time_t(when)) cache.emplace(when);
  return *cache;
}

void AppendLogLine(std::string& out, const LogStamp& stamp, std::string_view kind,
                   std::string_view text) {
  out += stamp.text;
  out += '\t';
  AppendEscaped(out, kind);
  out += '\t';
  AppendEscaped(out, text);
  out += '\n';
}

std::string FormatLogLine(WallClock::time_point when, std::string_view kind,
                          std::string_view text) {
  std::string line;
  line.reserve(kind.size() + text.size() + 32);
  AppendLogLine(line, LogStamp(when), kind, text);
  return line;
}

Day LocalDay(WallClock::time_point when) {
  const std::tm tm = LocalTm(when);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

long DayNumber(const Day& d) {
  // Howard Hinnant's days_from_civil.
  const long y = d.year - (d.month <= 2 ? 1 : 0);
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long mp = (d.month + 9) % 12;
  // Months count from March, which puts the leap day last. For 1970-01-01: y 1969, era 4, yoe 369,
  // mp 10, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  const long doy = (153 * mp + 2) / 5 + d.day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// '%' and '_' are escaped as well, so the one underscore in the name is that before the date:
// "a_b:1" gives "a%5Fb%3A1_2026-12-21.tsv".
std::string LogFileName(std::string_view gateway, const Day& day) {
  std::string name;
  for (const char ch : gateway.substr(0, kMaxGatewayBytes)) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '.' || c == '-';
    if (plain) {
      name += ch;
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 0xF];
    }
  }
  // A name of dots only would be a directory's.
  if (name.empty()) {
    name = "unnamed";
  } else if (name.find_first_not_of('.') == std::string::npos) {
    name = "%2E" + name.substr(1);
  }
  char date[16];
  std::snprintf(date, sizeof date, "_%04d-%02d-%02d", day.year, day.month, day.day);
  return name + date + ".tsv";
}

std::optional<Day> DayOfLogFile(std::string_view name) {
  constexpr std::string_view kSuffix = ".tsv";
  constexpr std::size_t kDate = 11;  // "_YYYY-MM-DD"
  if (name.size() < kDate + kSuffix.size() + 1 || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view date = name.substr(name.size() - kSuffix.size() - kDate, kDate);
  const auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (date[i] < '0' || date[i] > '9') return std::nullopt;
      v = v * 10 + (date[i] - '0');
    }
    return v;
  };
  if (date[0] != '_' || date[5] != '-' || date[8] != '-') return std::nullopt;
  const auto y = digits(1, 4), m = digits(6, 2), d = digits(9, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return Day{*y, *m, *d};
}

std::vector<std::string> ExpiredLogFiles(const std::vector<std::string>& names, const Day& today,
                                         int keep_days) {
  std::vector<std::string> expired;
  // A file exactly keep_days old stays: with 30 days on 2026-12-31, 2026-12-01 is kept and
  // 2026-11-30 goes. Names without a readable date are passed over.
  const long oldest = DayNumber(today) - keep_days;
  for (const std::string& name : names) {
    const std::optional<Day> day = DayOfLogFile(name);
    if (day && DayNumber(*day) < oldest) expired.push_back(name);
  }
  return expired;
}

namespace {

// Local midnight starting `day`, or as many days after it.
WallClock::time_point DayStart(const Day& day, int days_after) {
  std::tm start{};
  start.tm_year = day.year - 1900;
  start.tm_mon = day.month - 1;
  // mktime carries day 32 of December into January. With tm_isdst at -1 it works out summer time
  // itself, so a day of 23 or 25 hours still ends at the next midnight.
  start.tm_mday = day.day + days_after;
  start.tm_isdst = -1;
  return WallClock::from_time_t(std::mktime(&start));
}

}  // namespace

// thread_ is declared last in the class, so the members Run uses are initialised before the thread
// starts. A new member has to go above it.
ActivityLog::ActivityLog(std::string directory, Limits limits)
    : directory_(std::move(directory)), limits_(limits), thread_([this] { Run(); }) {}

ActivityLog::~ActivityLog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, or the writer could test its condition, miss the flag and sleep through
    // the notify.
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ActivityLog::Record(std::string_view gateway, std::string_view kind, std::string_view text,
                         WallClock::time_point when) {
  const std::size_t cost = gateway.size() + kind.size() + text.size() + 64;
  {
    std::lock_guard lock(mutex_);
    // A flood past the day's limit would otherwise copy every line into the
    // queue only for the writer to leave it out.
    if (full_ && gateway == full_->gateway && when >= full_->from && when < full_->until) {
      ++past_full_;
      past_full_bytes_ += text.size();
      return;
    }
    if (queued_bytes_ + cost > limits_.queue_bytes) {
      ++dropped_;
      dropped_bytes_ += text.size();
      return;
    }
    queued_bytes_ += cost;
    ++recorded_;
    queue_.push_back({std::string(gateway), std::string(kind), std::string(text), when});
    // A writer with lines in hand takes this one with them, unwoken.
    if (queue_.size() > 1 || held_) return;
  }
  wake_.notify_one();
}

std::size_t ActivityLog::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// The writer's wait condition doesn't look at held_: a writer busy with a batch still takes what
// was queued meanwhile. A hold just withholds the wake-up, so Release has to give it.
void ActivityLog::Hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ActivityLog::Release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    if (queue_.empty()) return;
  }
  wake_.notify_one();
}

void ActivityLog::SetKeepDays(int days) {
  std::lock_guard lock(mutex_);
  if (days != keep_days_) recheck_ = true;  // look again with the new age
  keep_days_ = days;
}

std::optional<std::string> ActivityLog::TakeFailure() {
  std::lock_guard lock(mutex_);
  if (!failure_ || failure_reported_) return std::nullopt;
  failure_reported_ = true;
  return failure_;
}

bool ActivityLog::WaitWritten(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Fixed at the call, so lines recorded later don't extend the wait. done_ also counts lines left
  // out or lost to a failed write, so true means the writer is through with them.
  const std::uint64_t target = recorded_;
  return written_.wait_for(lock, limit, [&] { return done_ >= target; });
}

void ActivityLog::Run() {
  // Named, so that top, perf and the benchmarks can tell it from the others.
  pthread_setname_np(pthread_self(), "tessaloom-log");
  std::deque<Entry> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Stop is obeyed once the queue is empty, so lines recorded before the destructor are still
    // handled.
    if (queue_.empty() && stop_) break;
    // All that waits is taken at once: one wake, one lock and one write for a flood.
    batch.swap(queue_);
    queued_bytes_ = 0;
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    const std::uint64_t dropped_bytes = std::exchange(dropped_bytes_, 0);
    bool recheck = std::exchange(recheck_, false);
    // Record mustn't wait for the disk, and Write, Close, RemoveExpired and Fail lock mutex_
    // themselves, which would deadlock if it were still held.
    lock.unlock();
    for (const Entry& e : batch) Write(e, std::exchange(recheck, false));
    Flush();
    // Added after the loop because Write may have switched files: the drops go to the note of the
    // file open now.
    file_.left_out += dropped;
    file_.left_out_bytes += dropped_bytes;
    const std::uint64_t written = batch.size();
    batch.clear();
    lock.lock();
    done_ += written;
    written_.notify_all();
  }
  file_.left_out += std::exchange(dropped_, 0);
  file_.left_out_bytes += std::exchange(dropped_bytes_, 0);
  lock.unlock();
  Close();
}

void ActivityLog::Write(const Entry& e, bool recheck) {
  const LogStamp& stamp = LogStamp::For(stamp_, e.when);
  if (recheck || cleaned_ != stamp.day) RemoveExpired(stamp.day);
  // A file that could not be opened is not tried again for each line.
  if (e.gateway != file_.gateway || stamp.day != file_.day) {
    const std::string name = LogFileName(e.gateway, stamp.day);
    if (name != file_.name) Open(name, stamp.day);
    file_.gateway = e.gateway;
  }
  if (file_.fd < 0) return;
  const std::size_t before = pending_.size();
  // Escaping changes the length, so the line is formatted first, measured, and taken off again if
  // it doesn't fit. With the default 16 MiB, accepted lines end at byte 16777056 or before.
  AppendLogLine(pending_, stamp, e.kind, e.text);
  const std::size_t size = pending_.size() - before;
  if (file_.bytes + size + kNoteReserve > limits_.file_bytes) {
    pending_.resize(before);
    ++file_.left_out;
    file_.left_out_bytes += e.text.size();
    std::lock_guard lock(mutex_);
    // From here Record counts this gateway's lines for the day instead of queuing them, even short
    // ones that would still fit.
    if (!full_) full_ = FullFile{e.gateway, DayStart(file_.day, 0), DayStart(file_.day, 1)};
    return;
  }
  file_.bytes += size;
  if (pending_.size() >= kFlushBytes) Flush();
}

void ActivityLog::Open(const std::string& name, const Day& day) {
  // Must come first: pending_ and the counts still belong to the old file, and the next line wipes
  // file_.
  Close();
  file_ = OpenFile{};
  file_.name = name;
  file_.day = day;
  if (!MakeDirectories(directory_)) return Fail("Cannot create " + directory_, errno);
  const std::string path = directory_ + "/" + name;
  // Appending lets a second start on the same day continue the file, whose size then counts
  // towards the limit. O_NOFOLLOW makes open fail if the name is a symbolic link.
  file_.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file_.fd < 0) return Fail("Cannot write " + path, errno);
  struct stat st;
  if (::fstat(file_.fd, &st) == 0) file_.bytes = static_cast<std::size_t>(st.st_size);
}

void ActivityLog::Flush() {
  if (pending_.empty()) return;
  if (file_.fd >= 0 && !file_.failed && !WriteAll(file_.fd, pending_)) {
    // Further lines for this file are then discarded without another report; clearing pending_
    // regardless keeps it from growing.
    file_.failed = true;
    Fail("Cannot write " + directory_ + "/" + file_.name, errno);
  }
  pending_.clear();
}

void ActivityLog::Close() {
  {
    // What was counted past the limit belongs to this file, the only one that can be full.
    std::lock_guard lock(mutex_);
    // Reset and collected under one lock, so Record can't add to the counts for a file that is
    // being closed.
    full_.reset();
    file_.left_out += std::exchange(past_full_, 0);
    file_.left_out_bytes += std::exchange(past_full_bytes_, 0);
  }
  if (file_.fd < 0) return;
  if (file_.left_out > 0) {
    // The note's time is the day's own, even when the day has ended already.
    const WallClock::time_point now = WallClock::now();
    const bool today = LocalDay(now) == file_.day;
    std::string text =
        std::to_string(file_.left_out) + " events (" + std::to_string(file_.left_out_bytes) +
        " bytes of text) left out: " + "the log of a gateway and day is limited to " +
        std::to_string(limits_.file_bytes) + " bytes";
    // The day's last second.
    const WallClock::time_point when =
        today ? now : DayStart(file_.day, 1) - std::chrono::seconds(1);
    // Not measured against the limit, because kNoteReserve kept room: the fixed parts take 116 of
    // the 160 bytes, leaving 44 for three numbers.
    pending_ += FormatLogLine(when, "note", text);
  }
  Flush();
  ::close(file_.fd);
  file_.fd = -1;
}

void ActivityLog::RemoveExpired(const Day& today) {
  int keep_days;
  {
    std::lock_guard lock(mutex_);
    keep_days = keep_days_;
  }
  // Set even if the directory can't be read, so the scan isn't repeated for each line of the day.
  cleaned_ = today;
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  for (const std::string& name : ExpiredLogFiles(names, today, keep_days)) {
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

void ActivityLog::Fail(const std::string& what, int error) {
  std::lock_guard lock(mutex_);
  if (failure_ && !failure_reported_) return;  // the first one is still to be shown
  failure_ = what + ": " + std::strerror(error);
  failure_reported_ = false;
}

}  // namespace tessaloom::alerts
