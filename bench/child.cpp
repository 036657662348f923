/*
 * Runs a program as a child process in a temporary directory and times how long it takes to map a
 * window. The constructor prepares directory, arguments and environment, forks, then pumps the
 * caller's X connection until a matching MapNotify arrives. End() cleans up both after a start
 * that shows no window and in the destructor. exited_ marks the process as reaped, after which its
 * pid is no longer signalled or looked up.
 */
#include "bench/child.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/child_watch.h"
#include "bench/harness.h"

namespace tessaloom::bench {

ChildProgram::ChildProgram(Display* display, const std::string& program, const Options& options,
                           const std::function<void(const XEvent&)>& other) {
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // Forget maps that happened before this start.
  XSync(display, True);

  char pattern[] = "/tmp/tessaloom-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  if (!options.ini.empty()) std::ofstream(dir_ + "/tessaloom.ini") << options.ini;

  // The child changes directory before it starts the program.
  const std::string path = std::filesystem::absolute(program);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Made before the fork: the child only execs.
  std::vector<std::string> env_texts = options.env;
  for (char** entry = environ; *entry != nullptr; ++entry) env_texts.emplace_back(*entry);
  std::vector<char*> envp;
  // Pointers are taken only once env_texts is complete, since growing the vector could move the
  // strings. The options' entries come first, so a lookup that stops at the first match prefers
  // them to inherited ones.
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  start_ns_ = NowNs();
  pid_ = fork();
  if (pid_ == 0) {
    if (options.cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(options.cpu, &one);
      // _exit keeps the child from running exit handlers or flushing stdio buffers copied from the
      // parent.
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(125);
    }
    if (options.address_space_mib > 0) {
      // The shift turns MiB into bytes: 512 becomes 536,870,912.
      const rlim_t bytes = static_cast<rlim_t>(options.address_space_mib) << 20;
      const rlimit cap{bytes, bytes};
      if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(125);
    }
    if (chdir(dir_.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("fork");
  }

  const int64_t deadline = start_ns_ + 30'000'000'000;
  while (window_ == 0) {
    while (window_ == 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect &&
          WindowPid(display, net_wm_pid, event.xmap.window) == pid_) {
        mapped_ns_ = NowNs();
        window_ = event.xmap.window;
      } else if (other) {
        other(event);
      }
    }
    if (window_ != 0) break;
    if (NowNs() > deadline || !Alive()) {
      // A constructor that throws gets no destructor call, so process and directory must be
      // released here.
      End();
      throw std::runtime_error(program + " showed no window");
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // Waking after at most 100 ms lets the deadline and the child's exit be noticed while X is
    // silent.
    poll(&fd, 1, 100);
  }
}

ChildProgram::~ChildProgram() {
  End();
}

void ChildProgram::End() {
  if (Alive()) {
    kill(pid_, SIGTERM);
    // A pane full of lines takes a while to tear down.
    const int64_t deadline = NowNs() + 20'000'000'000;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (NowNs() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exited_ = true;
  }
  if (!dir_.empty()) {
    // The error_code overload reports filesystem errors without throwing, which matters in the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

bool ChildProgram::Alive() {
  if (exited_ || pid_ <= 0) return false;
  int status = 0;
  // A finished child can be reaped only once, so the outcome is kept in exited_.
  if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

long ChildProgram::RssKb() const {
  return exited_ ? -1 : StatusKb(pid_, "VmRSS:");
}

long ChildProgram::PeakKb() const {
  return exited_ ? -1 : StatusKb(pid_, "VmHWM:");
}

}  // namespace tessaloom::bench
