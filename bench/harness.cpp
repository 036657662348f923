/*
 * Provides the benchmarks with a monotonic clock, a paced UDP sender, a bare receiver and the
 * arithmetic on results. RunBareReceiver binds its socket first, drains it on a second thread and
 * runs the Flood on the calling one; done tells the drain when silence means the end. SequenceMark
 * and FindMarks agree on one text format, to which Flood can append a send time from the same
 * clock.
 */
#include "bench/harness.h"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tessaloom::bench {

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The deadline is absolute, so resuming after a signal does not lengthen the wait, and one already
// past returns at once. clock_nanosleep returns its error instead of setting errno.
void SleepUntilNs(int64_t deadline) {
  timespec at{static_cast<time_t>(deadline / 1'000'000'000),
              static_cast<long>(deadline % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

uint64_t RcvbufErrors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  // The Udp section is a line of names followed by a line of values.
  while (std::getline(snmp, names)) {
    if (names.rfind("Udp: ", 0) != 0) continue;
    std::getline(snmp, values);
    std::istringstream n(names), v(values);
    std::string name, value;
    // Names and values are read in step, so the nth value belongs to the nth name; both lines
    // start with a label.
    while (n >> name && v >> value) {
      if (name == "RcvbufErrors") return std::stoull(value);
    }
  }
  throw std::runtime_error("no RcvbufErrors in /proc/net/snmp");
}

GatewaySender::GatewaySender() {
  socket_.Connect("127.0.0.1", 8887);
}

void GatewaySender::Send(std::string_view text) const {
  for (;;) {
    if (send(socket_.fd(), text.data(), text.size(), 0) >= 0) return;
    // A connected UDP socket reports an earlier ICMP error once; the datagram was not sent.
    if (errno == ENOBUFS || errno == EAGAIN || errno == ECONNREFUSED || errno == EINTR) {
      std::this_thread::yield();
      continue;
    }
    throw std::runtime_error("send failed");
  }
}

void Flood::Run(const GatewaySender& sender) {
  if (sender_cpus) pthread_setaffinity_np(pthread_self(), sizeof *sender_cpus, &*sender_cpus);
  const int64_t start = NowNs();
  first_ns.store(start);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each slot counts from start, so delays do not add up: with an interval of 1,000,000 ns, text
    // 3 is due 3 ms after start.
    if (interval_ns > 0) SleepUntilNs(start + static_cast<int64_t>(i) * interval_ns);
    if (stamp) {
      sender.Send(texts[i] + "@" + std::to_string(NowNs()));
    } else {
      sender.Send(texts[i]);
    }
  }
  last_ns.store(NowNs());
  done.store(true);
}

BareResult RunBareReceiver(const std::vector<std::string>& texts) {
  const testing::Udp socket("0.0.0.0", 8887);
  const int fd = socket.fd();
  int size = kListenerReceiveBuffer;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // SO_RCVBUF is capped by the system limit; SO_RCVBUFFORCE can pass it but needs privilege, and
  // without that the first setting stands.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  // recv gives up after 50 ms so that the drain loop can look at done.
  timeval wait{0, 50'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  Flood flood;
  flood.texts = texts;
  const uint64_t errors_before = RcvbufErrors();
  std::atomic<int> received{0};
  std::atomic<int64_t> last{0};
  std::thread drain([&] {
    std::array<char, 8192> buffer;
    for (;;) {
      const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
      if (got >= 0) {
        received.fetch_add(1, std::memory_order_relaxed);
        last.store(NowNs(), std::memory_order_relaxed);
        continue;
      }
      if (!flood.done.load()) continue;
      // Quiet for a while after the sender finished: nothing more is coming.
      if (received.load() == static_cast<int>(texts.size()) ||
          NowNs() - last.load() > 500'000'000) {
        break;
      }
    }
  });
  {
    GatewaySender sender;
    flood.Run(sender);
  }
  drain.join();

  BareResult result;
  result.received = received.load();
  // Measured to the last arrival, which leaves out the quiet wait.
  result.seconds = static_cast<double>(last.load() - flood.first_ns.load()) / 1e9;
  result.rcvbuf_errors = RcvbufErrors() - errors_before;
  return result;
}

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 50);
}

// Takes the nearest rank without interpolation: for four values and p = 50 the rank is 2, so the
// second smallest is returned. Empty input gives NAN, and p = 0 the minimum.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

std::string SequenceMark(int seq) {
  char mark[16];
  std::snprintf(mark, sizeof mark, "~%06d", seq);
  return mark;
}

std::vector<Mark> FindMarks(std::string_view text) {
  std::vector<Mark> marks;
  for (std::size_t at = text.find('~'); at != std::string_view::npos; at = text.find('~', at + 1)) {
    std::size_t i = at + 1;
    int seq = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      seq = seq * 10 + (text[i] - '0');
    }
    // Exactly six digits count, so a cut-off mark is dropped, as is the seven-digit one
    // SequenceMark makes from 1,000,000.
    if (digits != 6) continue;
    // Stays 0 without a stamp; "~000042@1500" gives {42, 1500}.
    int64_t sent = 0;
    if (i < text.size() && text[i] == '@') {
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        sent = sent * 10 + (text[i] - '0');
      }
    }
    marks.push_back({seq, sent});
  }
  return marks;
}

}  // namespace tessaloom::bench
