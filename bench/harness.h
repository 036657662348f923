// Pieces the benchmark phases share: clocks, the kernel's UDP counters, the
// gateway's side of the socket pair, a bare receiver and figures from samples.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/udp.h"

namespace tessaloom::bench {

// CLOCK_MONOTONIC in nanoseconds; steady_clock on Linux.
int64_t NowNs();
void SleepUntilNs(int64_t deadline);

// The Udp RcvbufErrors counter of this network namespace.
uint64_t RcvbufErrors();

// A socket on 127.0.0.2 that plays the gateway and sends to 127.0.0.1:8887.
class GatewaySender {
 public:
  GatewaySender();
  // Retries while the kernel is short of buffers, so every text goes out once.
  void Send(std::string_view text) const;

 private:
  testing::Udp socket_{"127.0.0.2", 0, /*reuse=*/false};
};

// Sends `texts` on a thread of its own, as fast as it can, or one every
// `interval_ns` when pacing; with `stamp` each text ends in "@<send time>".
// `first_ns`/`done` tell the observers where it is.
struct Flood {
  std::vector<std::string> texts;
  int64_t interval_ns = 0;
  bool stamp = false;
  // The cores the sending thread keeps to; those it started with when none.
  std::optional<cpu_set_t> sender_cpus;
  std::atomic<int64_t> first_ns{0};
  std::atomic<int64_t> last_ns{0};
  std::atomic<bool> done{false};
  void Run(const GatewaySender& sender);
};

struct BareResult {
  int received = 0;
  double seconds = 0;  // first send to last datagram taken off the socket
  uint64_t rcvbuf_errors = 0;
};

// Binds 0.0.0.0:8887 as the listener does (same buffer size), drains the
// socket on a thread that does nothing else while `texts` are sent.
BareResult RunBareReceiver(const std::vector<std::string>& texts);

// The listener's receive buffer, so that the bare receiver is no better off.
constexpr int kListenerReceiveBuffer = 4 * 1024 * 1024;

double Median(std::vector<double> values);
// Nearest-rank percentile, `p` in 0..100.
double Percentile(std::vector<double> values, double p);

// Writes the six-digit sequence number after a '~' so observers find it
// wherever the text ends up.
std::string SequenceMark(int seq);
// Every sequence number in `text`, with the send time when one follows it as
// "@<ns>" (0 otherwise).
struct Mark {
  int seq;
  int64_t sent_ns;
};
std::vector<Mark> FindMarks(std::string_view text);

}  // namespace tessaloom::bench
