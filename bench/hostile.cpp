#include "bench/hostile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/child.h"
#include "bench/child_watch.h"
#include "bench/harness.h"
#include "tests/support/udp.h"

namespace tessaloom::bench {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000'000'000;
// The address space a program gets in the one-core runs, as on a small board:
// idle the program maps about 250 MiB.
constexpr long kSmallMachineMib = 1024;

// The main thread's user and system time, in clock ticks.
long MainThreadTicks(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

// The gateway's receiving side, 127.0.0.2:8886: keeps the recent replies with
// their arrival times.
class GatewayPort {
 public:
  GatewayPort() {
    thread_ = std::thread([this] { Drain(); });
  }
  ~GatewayPort() {
    stop_.store(true);
    thread_.join();
  }

  uint64_t Count() const { return count_.load(); }

  // When the first reply starting with `prefix` after reply number `after`
  // arrived; 0 when none came before `deadline`.
  int64_t WaitFor(const std::string& prefix, uint64_t after, int64_t deadline) {
    while (NowNs() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const Reply& reply : recent_) {
          if (reply.number > after && reply.text.rfind(prefix, 0) == 0) return reply.at;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
  }

 private:
  struct Reply {
    uint64_t number;
    int64_t at;
    std::string text;
  };

  void Drain() {
    while (!stop_.load()) {
      std::optional<testing::Received> got = socket_.Receive(std::chrono::milliseconds(100));
      if (!got) continue;
      const int64_t at = NowNs();
      std::lock_guard lock(mutex_);
      const uint64_t number = count_.fetch_add(1) + 1;
      // A reply storm keeps only the latest ones.
      if (recent_.size() >= 4096) recent_.erase(recent_.begin(), recent_.begin() + 2048);
      recent_.push_back({number, at, std::move(got->text)});
    }
  }

  testing::Udp socket_{"127.0.0.2", 8886};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> count_{0};
  std::mutex mutex_;
  std::vector<Reply> recent_;
  std::thread thread_;
};

// Sends texts from the gateway's address, `next(i)` for the i-th, until
// `until_ns` or `count` texts (whichever is given) or until destroyed.
class Sender {
 public:
  using Next = std::function<std::string_view(uint64_t i)>;
  Sender(Next next, int64_t until_ns, uint64_t count = 0) : next_(std::move(next)) {
    thread_ = std::thread([this, until_ns, count] {
      GatewaySender sender;
      first_ns_.store(NowNs());
      for (uint64_t i = 0; !stop_.load(std::memory_order_relaxed); ++i) {
        // The clock is read only now and then: it would slow the sender.
        if ((i & 255) == 0 && until_ns > 0 && NowNs() > until_ns) break;
        if (count > 0 && i >= count) break;
        sender.Send(next_(i));
        sent_.store(i + 1, std::memory_order_relaxed);
      }
      done_.store(true);
    });
  }
  ~Sender() {
    stop_.store(true);
    Join();
  }
  bool Done() const { return done_.load(); }
  int64_t FirstNs() const { return first_ns_.load(); }
  uint64_t Join() {
    if (thread_.joinable()) thread_.join();
    return sent_.load();
  }

 private:
  Next next_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> first_ns_{0};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// The program started in a scratch directory whose settings name the gateway
// 127.0.0.2 and put the LCD window well away from the main window, and the
// X connection that watches its windows and gives it input.
class Child {
 public:
  // On one core when `cpu` is not negative, with that much address space
  // when `address_space_mib` is not 0.
  explicit Child(const std::string& program, int cpu = -1, std::vector<std::string> args = {},
                 long address_space_mib = 0, std::vector<std::string> env = {}) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) throw std::runtime_error("no X display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      XCloseDisplay(display_);
      throw std::runtime_error("the X server has no XTEST");
    }
    XSetErrorHandler(IgnoreXErrors);
    root_ = DefaultRootWindow(display_);
    net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    ChildProgram::Options options;
    options.ini = "[GENERAL]\nFRNCIP=127.0.0.2\n[POSITION]\nLCDTOP=1000\nLCDLEFT=1200\n";
    options.cpu = cpu;
    options.args = std::move(args);
    options.address_space_mib = address_space_mib;
    options.env = std::move(env);
    try {
      program_.emplace(display_, program, options, [this](const XEvent& seen) { Seen(seen); });
    } catch (...) {
      XCloseDisplay(display_);
      throw;
    }
    main_ = program_->MainWindow();  // the program maps its main window first
    XSync(display_, False);
  }

  ~Child() {
    program_.reset();
    XCloseDisplay(display_);
  }

  pid_t Pid() const { return program_->Pid(); }
  bool Alive() { return program_->Alive(); }
  long RssKb() const { return program_->RssKb(); }
  long PeakKb() const { return program_->PeakKb(); }

  // A press and release of the first button on "Show Virtual LCD", which
  // sits at the main window's top left.
  void Click() {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, main_, root_, 40, 20, &x, &y, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  // Clicks and waits until the LCD window's state flips; the time it took,
  // or a negative number when nothing happened before `deadline`.
  double ClickToEffect(int64_t deadline) {
    const bool before = lcd_mapped_;
    const int64_t start = NowNs();
    Click();
    while (lcd_mapped_ == before) {
      if (NowNs() > deadline) return -1;
      Pump(5);
    }
    return static_cast<double>(flip_ns_ - start) / 1e6;
  }

  // The keyboard focus to the main window, as a window manager gives a new window.
  void Focus() {
    XSetInputFocus(display_, main_, RevertToParent, CurrentTime);
    XFlush(display_);
  }

  void Resize(int width, int height) {
    XResizeWindow(display_, main_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
  }

  // Until the main thread has used less than a tick in `quiet_ms`; seconds
  // from `since` to the start of that quiet stretch, or -1 at `deadline`.
  double WaitQuiet(int64_t since, int64_t deadline, int quiet_ms = 500) {
    struct Sample {
      int64_t at;
      long ticks;
    };
    std::vector<Sample> samples;
    while (NowNs() < deadline && Alive()) {
      samples.push_back({NowNs(), MainThreadTicks(Pid())});
      const Sample& last = samples.back();
      for (const Sample& sample : samples) {
        if (last.at - sample.at < quiet_ms * kMs) break;
        if (last.ticks - sample.ticks <= 1) {
          return static_cast<double>(std::max(sample.at - since, int64_t{0})) / 1e9;
        }
      }
      if (samples.size() > 64) samples.erase(samples.begin(), samples.begin() + 32);
      Pump(50);
    }
    return -1;
  }

  // Handles X events for up to `ms`.
  void Pump(int ms) {
    const int64_t until = NowNs() + ms * kMs;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Seen(event);
      }
      const int64_t left = until - NowNs();
      if (left <= 0) return;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::max<int64_t>(left / kMs, 1)));
    }
  }

 private:
  void Seen(const XEvent& event) {
    if (event.type == MapNotify && !event.xmap.override_redirect) {
      const Window window = event.xmap.window;
      if (main_ == 0 || window == main_ || (lcd_ != 0 && window != lcd_)) return;
      if (WindowPid(display_, net_wm_pid_, window) != Pid()) return;
      lcd_ = window;
      lcd_mapped_ = true;
      flip_ns_ = NowNs();
    } else if (event.type == UnmapNotify && lcd_ != 0 && event.xunmap.window == lcd_) {
      lcd_mapped_ = false;
      flip_ns_ = NowNs();
    }
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom net_wm_pid_ = 0;
  std::optional<ChildProgram> program_;
  Window main_ = 0;
  Window lcd_ = 0;
  bool lcd_mapped_ = false;
  int64_t flip_ns_ = 0;
};

}  // namespace

namespace {

// Keeps this process's threads started from now on off one core, so that the
// program there has it to itself; the old set comes back at the end.
class AwayFrom {
 public:
  explicit AwayFrom(int cpu) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    if (cpu < 0) return;
    cpu_set_t others = saved_;
    CPU_CLR(cpu, &others);
    if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
  }
  ~AwayFrom() { sched_setaffinity(0, sizeof saved_, &saved_); }
  AwayFrom(const AwayFrom&) = delete;
  AwayFrom& operator=(const AwayFrom&) = delete;

 private:
  cpu_set_t saved_;
};

}  // namespace

FloodUnderInput RunFloodUnderInput(const std::string& program,
                                   const std::vector<std::string>& cycle, double seconds, int cpu) {
  const AwayFrom away(cpu);
  GatewayPort gateway;
  Child child(program, cpu);
  FloodUnderInput result;
  child.Pump(1000);
  child.WaitQuiet(NowNs(), NowNs() + 10 * kSecond);
  // Two clicks at rest: the spot is right, and the LCD window has been shown once.
  for (int i = 0; i < 2; ++i) {
    if (child.ClickToEffect(NowNs() + 5 * kSecond) < 0) {
      throw std::runtime_error("a click on \"Show Virtual LCD\" had no effect");
    }
  }
  child.WaitQuiet(NowNs(), NowNs() + 10 * kSecond);
  result.idle_kb = child.RssKb();

  const uint64_t errors_before = RcvbufErrors();
  const int64_t start = NowNs();
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  Sender sender([&cycle](uint64_t i) -> std::string_view { return cycle[i % cycle.size()]; }, end);
  // One click after another, each after the last one's effect and a pause;
  // one that has no effect for 30 s ends the clicking.
  const int64_t early = start + static_cast<int64_t>(kEarlySeconds * 1e9);
  int64_t next_sample = start;
  auto sample = [&] {
    result.peaks.emplace_back(static_cast<double>(NowNs() - start) / 1e9, child.PeakKb());
  };
  while (!sender.Done() && child.Alive()) {
    if (result.early_peak_kb == 0 && NowNs() >= early) result.early_peak_kb = child.PeakKb();
    if (NowNs() >= next_sample) {
      sample();
      next_sample += kSecond;
    }
    const double ms = child.ClickToEffect(NowNs() + 30 * kSecond);
    if (ms < 0) {
      ++result.clicks_unanswered;
      break;
    }
    result.clicks_ms.push_back(ms);
    child.Pump(100);
  }
  result.sent = sender.Join();
  const int64_t flood_end = NowNs();
  result.flood_end_kb = child.PeakKb();
  sample();
  result.peak_kb = result.flood_end_kb;
  result.idle_again_s = child.WaitQuiet(flood_end, flood_end + 60 * kSecond);
  result.survived = child.Alive();
  result.rcvbuf_errors = RcvbufErrors() - errors_before;
  result.replies = gateway.Count();
  if (result.survived) {
    result.after_kb = child.RssKb();
    result.peak_kb = std::max(result.peak_kb, child.PeakKb());
    sample();
    if (result.clicks_unanswered == 0) {
      result.click_after_ms = child.ClickToEffect(NowNs() + 10 * kSecond);
    }
  }
  return result;
}

namespace {}  // namespace

SentinelAfterFlood RunSentinelAfterFlood(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& cycle, double seconds,
                                         int per_second, int cpu) {
  const AwayFrom away(cpu);
  GatewayPort gateway;
  Child child(program, cpu, args, kSmallMachineMib);
  child.Pump(500);
  child.WaitQuiet(NowNs(), NowNs() + 10 * kSecond);
  SentinelAfterFlood result;
  const uint64_t errors_before = RcvbufErrors();
  if (per_second > 0) {
    Flood flood;
    for (int i = 0; i < static_cast<int>(per_second * seconds); ++i)
      flood.texts.push_back(cycle[static_cast<std::size_t>(i) % cycle.size()]);
    flood.interval_ns = 1'000'000'000 / per_second;
    GatewaySender sender;
    std::thread thread([&] { flood.Run(sender); });
    while (!flood.done.load() && child.Alive()) child.Pump(50);
    thread.join();
    result.sent = flood.texts.size();
  } else {
    const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
    Sender sender([&cycle](uint64_t i) -> std::string_view { return cycle[i % cycle.size()]; },
                  end);
    while (!sender.Done() && child.Alive()) child.Pump(50);
    result.sent = sender.Join();
  }
  const uint64_t before = gateway.Count();
  GatewaySender to_program;
  const int64_t sent = NowNs();
  to_program.Send("#CONNECTED:");
  // Up to 120 s, while the program lives.
  int64_t back = 0;
  for (const int64_t deadline = sent + 120 * kSecond;
       back == 0 && NowNs() < deadline && child.Alive();) {
    back = gateway.WaitFor("#LOGIN:", before, std::min(NowNs() + 100 * kMs, deadline));
  }
  if (back != 0) result.sentinel_ms = static_cast<double>(back - sent) / 1e6;
  result.rcvbuf_errors = RcvbufErrors() - errors_before;
  result.survived = child.Alive();
  return result;
}

std::vector<RateStep> RunRateSteps(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& text, const std::vector<int>& rates,
                                   double seconds, int cpu) {
  const AwayFrom away(cpu);
  std::vector<RateStep> steps;
  for (int rate : rates) {
    Child child(program, cpu, args, kSmallMachineMib);
    child.Pump(500);
    child.WaitQuiet(NowNs(), NowNs() + 10 * kSecond);
    RateStep step;
    step.per_second = rate;
    const uint64_t errors_before = RcvbufErrors();
    Flood flood;
    flood.texts.assign(static_cast<std::size_t>(rate * seconds), text);
    flood.interval_ns = 1'000'000'000 / rate;
    GatewaySender sender;
    std::thread thread([&] { flood.Run(sender); });
    while (!flood.done.load() && child.Alive()) child.Pump(50);
    thread.join();
    // What still waits in the socket may yet be dropped.
    child.Pump(1000);
    step.sent = flood.texts.size();
    step.rcvbuf_errors = RcvbufErrors() - errors_before;
    step.survived = child.Alive();
    steps.push_back(step);
    if (step.rcvbuf_errors > 0 || !step.survived) break;
  }
  return steps;
}

ResizePing RunResizePing(const std::string& program, int lines) {
  GatewayPort gateway;
  Child child(program);
  child.Pump(500);
  child.WaitQuiet(NowNs(), NowNs() + 10 * kSecond);

  ResizePing result;
  const uint64_t errors_before = RcvbufErrors();
  {
    char line[96];
    Sender sender(
        [&line](uint64_t i) -> std::string_view {
          const int n = std::snprintf(line, sizeof line,
                                      "#ADDPBLIC:DL1ABC Max: line %07llu of the room's chat",
                                      static_cast<unsigned long long>(i));
          return std::string_view(line, static_cast<std::size_t>(n));
        },
        0, static_cast<uint64_t>(lines));
    result.lines_sent = static_cast<int>(sender.Join());
    result.fill_s = child.WaitQuiet(sender.FirstNs(), NowNs() + 300 * kSecond);
  }
  result.rcvbuf_errors = RcvbufErrors() - errors_before;

  // Ticks "Raspberry FRN Client Active" and back: the program answers each.
  GatewaySender to_program;
  bool connected = false;
  auto ping = [&] {
    connected = !connected;
    const uint64_t after = gateway.Count();
    const int64_t sent = NowNs();
    to_program.Send(connected ? "#CONNECTED:" : "#DISCONNECTED:");
    const int64_t back =
        gateway.WaitFor(connected ? "#LOGIN:" : "#LOGOFF:", after, sent + 120 * kSecond);
    return back == 0 ? -1.0 : static_cast<double>(back - sent) / 1e6;
  };
  result.idle_ping_ms = ping();
  ping();  // back to the start

  const int64_t resized = NowNs();
  child.Resize(1194, 683);
  child.Pump(5);
  // Pings one after another, a little apart, until the re-wrap is over.
  for (int i = 0; i < 60 && child.Alive(); ++i) {
    const double ms = ping();
    result.pings_ms.push_back(ms);
    if (ms < 0) break;
    const long before = MainThreadTicks(child.Pid());
    child.Pump(250);
    if (i >= 3 && MainThreadTicks(child.Pid()) - before <= 1) break;
  }
  result.rewrap_s = child.WaitQuiet(resized, NowNs() + 120 * kSecond);
  return result;
}

namespace {

struct ThreadSample {
  std::string name;
  long switches;
};

// Every thread of `pid` by id: its name and its context switches so far.
std::map<int, ThreadSample> ThreadSwitches(pid_t pid) {
  std::map<int, ThreadSample> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    const std::string dir = entry.path().string();
    ThreadSample sample{"", 0};
    std::ifstream(dir + "/comm") >> sample.name;
    int found = 0;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.rfind(key, 0) == 0) {
          sample.switches += std::stol(line.substr(std::strlen(key)));
          ++found;
        }
      }
    }
    // A thread that ended while being read is left out.
    if (found == 2) threads[std::stoi(entry.path().filename().string())] = sample;
  }
  return threads;
}

}  // namespace

long IdleWakeups::Total() const {
  long total = 0;
  for (const ThreadWakeups& thread : threads) total += thread.wakeups;
  return total;
}

long IdleWakeups::Of(const std::string& name) const {
  long sum = -1;
  for (const ThreadWakeups& thread : threads) {
    if (thread.name == name) sum = std::max(sum, 0L) + thread.wakeups;
  }
  return sum;
}

namespace {

// A session bus of its own, as a desktop has one (with it GDBus runs a thread
// of its own in the program); none without dbus-daemon.
class SessionBus {
 public:
  SessionBus() {
    FILE* out =
        popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address_ = line;
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    pclose(out);
    while (!address_.empty() && std::isspace(static_cast<unsigned char>(address_.back()))) {
      address_.pop_back();
    }
    if (pid_ <= 0) address_.clear();
  }
  ~SessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  // For the child's environment; none when there is no bus.
  std::vector<std::string> Env() const {
    if (address_.empty()) return {};
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_};
  }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace

IdleWakeups RunIdle(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& traffic, double settle_s, double seconds) {
  const SessionBus bus;
  Child child(program, -1, args, 0, bus.Env());
  int64_t since = NowNs();
  child.Focus();
  child.Pump(500);
  child.WaitQuiet(NowNs(), NowNs() + 10 * kSecond);
  if (!traffic.empty()) {
    GatewaySender sender;
    for (const std::string& text : traffic) sender.Send(text);
    since = NowNs();
    child.WaitQuiet(since, since + 30 * kSecond);
  }
  child.Pump(static_cast<int>(
      std::max<int64_t>((since + static_cast<int64_t>(settle_s * 1e9) - NowNs()) / kMs, 0)));

  IdleWakeups result;
  result.session_bus = !bus.Env().empty();
  const pid_t pid = child.Pid();
  const std::map<int, ThreadSample> before = ThreadSwitches(pid);
  const int64_t start = NowNs();
  child.Pump(static_cast<int>(seconds * 1000));
  const std::map<int, ThreadSample> after = ThreadSwitches(pid);
  result.seconds = static_cast<double>(NowNs() - start) / 1e9;
  result.survived = child.Alive();
  for (const auto& [tid, sample] : after) {
    const auto was = before.find(tid);
    if (was == before.end()) {
      ++result.started;
      continue;
    }
    ThreadWakeups thread{tid == pid ? "GUI thread" : sample.name,
                         sample.switches - was->second.switches};
    if (tid == pid) {
      result.threads.insert(result.threads.begin(), thread);
    } else {
      result.threads.push_back(thread);
    }
  }
  for (const auto& [tid, sample] : before) {
    if (after.count(tid) == 0) ++result.ended;
  }
  return result;
}

}  // namespace tessaloom::bench
