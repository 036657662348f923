// Floods as a host that forges the gateway's address would send them, against
// the real program started as a child: its memory read from /proc, its
// answers to real input seen through the X server, its replies on the
// gateway's port.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessaloom::bench {

// How long a flood may take to fill the program's bounds.
inline constexpr double kEarlySeconds = 5;
// When the idle counts start, after the map or after the last text of a round
// of traffic: once the alerts' 15 s of gathering what comes are over, and the
// workers GLib started for the start-up (the session bus's connection) have
// left, 15 s after their last task.
inline constexpr double kIdleSettleSeconds = 20;

struct FloodUnderInput {
  long idle_kb = 0;        // VmRSS settled before the flood
  long early_peak_kb = 0;  // VmHWM kEarlySeconds into the flood
  long peak_kb = 0;        // VmHWM once idle again after the flood
  long flood_end_kb = 0;   // VmHWM at the flood's end
  long after_kb = 0;       // VmRSS once idle again after it
  // VmHWM about once a second from the flood's start (seconds into it, KiB),
  // the last one once idle again.
  std::vector<std::pair<double, long>> peaks;
  double idle_again_s = 0;  // flood's end to the main thread going quiet
  bool survived = false;
  uint64_t sent = 0;
  uint64_t rcvbuf_errors = 0;
  uint64_t replies = 0;  // datagrams the program sent to the gateway meanwhile
  // Click on "Show Virtual LCD" to the LCD window mapped or unmapped.
  std::vector<double> clicks_ms;
  int clicks_unanswered = 0;  // no effect within the wait; clicking stopped then
  double click_after_ms = 0;  // one click once idle again
};

// Sends `cycle` round and round at full speed from 127.0.0.2 for `seconds`,
// clicking meanwhile and waiting for each click's effect before the next;
// the program alone on `cpu` when it is not negative.
FloodUnderInput RunFloodUnderInput(const std::string& program,
                                   const std::vector<std::string>& cycle, double seconds,
                                   int cpu = -1);

struct ResizePing {
  int lines_sent = 0;
  uint64_t rcvbuf_errors = 0;
  double fill_s = 0;             // first line sent to the program quiet again
  double idle_ping_ms = 0;       // before the resize
  std::vector<double> pings_ms;  // sent one after another from the resize on
  double rewrap_s = 0;           // resize to the program quiet again
};

// Fills the public pane with `lines` lines, waits until the program is quiet,
// widens the main window from 994 to 1194 px and pings it (a "#CONNECTED:" or
// "#DISCONNECTED:" answered by "#LOGIN:" or "#LOGOFF:") until the re-wrap ends.
ResizePing RunResizePing(const std::string& program, int lines);

struct SentinelAfterFlood {
  bool survived = false;
  uint64_t sent = 0;
  uint64_t rcvbuf_errors = 0;  // during the flood and until the sentinel's answer
  double sentinel_ms = -1;     // flood's end to the answer; negative when none came
};

// With the program on core `cpu` (and the sender kept off it) and 1 GiB of
// address space: `cycle` for `seconds`, at full speed or `per_second`, then
// at once one "#CONNECTED:", which the program answers with "#LOGIN:" once it
// has applied everything before it.
SentinelAfterFlood RunSentinelAfterFlood(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& cycle, double seconds,
                                         int per_second, int cpu);

struct RateStep {
  int per_second = 0;
  uint64_t sent = 0;
  uint64_t rcvbuf_errors = 0;
  bool survived = false;
};

// A fresh program on core `cpu` with 1 GiB of address space for each rate, `text` sent at that pace
// for `seconds`; stops after the first rate at which the kernel dropped any.
std::vector<RateStep> RunRateSteps(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& text, const std::vector<int>& rates,
                                   double seconds, int cpu);

// One thread's context switches (voluntary and involuntary: each is a wake-up).
struct ThreadWakeups {
  std::string name;  // its comm, "GUI thread" for the main one
  long wakeups = 0;
};

struct IdleWakeups {
  bool survived = false;
  bool session_bus = false;            // it ran with a session bus of its own
  double seconds = 0;                  // counted over
  std::vector<ThreadWakeups> threads;  // those alive at both ends, the main thread first
  int started = 0, ended = 0;          // threads that came or went meanwhile
  long Total() const;
  // -1 when no thread of that name was there.
  long Of(const std::string& name) const;
};

// Starts `program` with `args` and a session bus of its own (where dbus-daemon
// is installed), its main window focused as a desktop would;
// sends `traffic` from the gateway's address once it is quiet, when given; then
// waits `settle_s` from the map (or the last text sent) and counts the
// wake-ups of each of its threads over `seconds` while nothing arrives.
IdleWakeups RunIdle(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& traffic, double settle_s, double seconds);

}  // namespace tessaloom::bench
