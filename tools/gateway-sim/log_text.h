// Turns message bytes into printable log lines and bounds how fast the log
// grows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaloom::gatewaysim {

// Printable ASCII and valid UTF-8 characters other than controls stay as they
// are; a backslash becomes "\\", tab, line feed and carriage return become
// "\t", "\n", "\r", and every other byte "\xNN", so the line shows the exact
// bytes of the datagram.
std::string EscapeForLog(std::string_view bytes);

// At most this many bytes of a text are shown, so that one datagram adds a
// bounded amount to the log.
inline constexpr std::size_t kLogTextBytes = 256;

// EscapeForLog of at most the first kLogTextBytes bytes of `text`, cut
// between characters; a cut text ends in " [N bytes, cut]".
std::string TextForLog(std::string_view text);

// A message as it is printed: TextForLog, with the account password hidden,
// so a log shared with others gives no secret away.
std::string MessageForLog(std::string_view message);

// How fast the log may grow, whatever arrives.
inline constexpr std::size_t kLogBurstLines = 2000;
inline constexpr std::size_t kLogLinesPerSecond = 100;

// A budget of up to `burst` lines at once, then `per_second` lines a second.
// Lines beyond it are left out and counted for a note, which is due once the
// budget allows a line again, and at most once a second so that the lines
// still printed during a flood show what it is.
class LogBudget {
 public:
  using Clock = std::chrono::steady_clock;

  LogBudget(std::size_t burst, std::size_t per_second, Clock::time_point now);

  // Whether a line may be printed at `now`; a refused line is counted.
  bool Take(Clock::time_point now);
  // The count of lines left out, once a line may be printed, which the note
  // about them uses up; 0 when nothing was left out or the note is not due.
  std::size_t TakeLeftOut(Clock::time_point now);
  // When TakeLeftOut gives a count; none while nothing is left out.
  std::optional<Clock::time_point> LeftOutDue() const;
  std::size_t LeftOut() const { return left_out_; }

 private:
  bool Allows(Clock::time_point now) const { return next_ - tolerance_ <= now; }
  void Use(Clock::time_point now) { next_ = std::max(next_, now) + interval_; }

  Clock::duration interval_;   // one line's share of a second
  Clock::duration tolerance_;  // how far a burst may run ahead of that pace
  Clock::time_point next_;     // when the lines printed so far are paid for
  std::size_t left_out_ = 0;
  Clock::time_point next_note_;
};

// How large the log may grow in one run, whatever the rate: at the bound a
// note says so and nothing more is printed.
inline constexpr std::uint64_t kDefaultLogLimit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMinLogLimit = 4096;

class LogSize {
 public:
  explicit LogSize(std::uint64_t limit) : limit_(limit) {}

  // What to print for `line` (its line end included): the line itself while
  // it fits with room left for the closing note, that note once the bound is
  // reached, then nothing.
  std::string Admit(std::string line);
  std::uint64_t Written() const { return written_; }

 private:
  static constexpr std::size_t kNoteRoom = 160;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool stopped_ = false;
};

}  // namespace tessaloom::gatewaysim
