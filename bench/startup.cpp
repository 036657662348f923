#include "bench/startup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/child_watch.h"
#include "bench/harness.h"

namespace tessaloom::bench {

struct StartupProbe::Impl {
  Display* display = nullptr;
  Window root = 0;
  Atom net_wm_pid = 0;
};

namespace {

int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

StartupProbe::StartupProbe() : impl_(new Impl) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) {
    delete impl_;
    throw std::runtime_error("no X display for the start-up probe");
  }
  // A window may be gone before its property is read.
  XSetErrorHandler(IgnoreXErrors);
  impl_->root = DefaultRootWindow(impl_->display);
  impl_->net_wm_pid = XInternAtom(impl_->display, "_NET_WM_PID", False);
  XSelectInput(impl_->display, impl_->root, SubstructureNotifyMask);
  XSync(impl_->display, False);
}

StartupProbe::~StartupProbe() {
  XCloseDisplay(impl_->display);
  delete impl_;
}

StartupSample StartupProbe::Measure(const std::string& program,
                                    const std::vector<std::string>& args, int settle_ms) {
  Display* display = impl_->display;
  // Forget maps that happened before this start.
  XSync(display, True);

  char pattern[] = "/tmp/tessaloom-start-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  const std::string dir = pattern;

  // The child changes directory before it starts the program.
  const std::string path = std::filesystem::absolute(program);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int64_t start = NowNs();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork");

  StartupSample sample;
  const int64_t deadline = start + 30'000'000'000;
  bool mapped = false;
  while (!mapped) {
    while (!mapped && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      if (WindowPid(impl_->display, impl_->net_wm_pid, event.xmap.window) != pid) continue;
      sample.map_ms = static_cast<double>(NowNs() - start) / 1e6;
      mapped = true;
    }
    if (mapped) break;
    const int64_t now = NowNs();
    int status = 0;
    if (now > deadline || waitpid(pid, &status, WNOHANG) == pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::filesystem::remove_all(dir);
      throw std::runtime_error(program + " showed no window");
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 100);
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  sample.rss_kb = StatusKb(pid, "VmRSS:");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return sample;
}

}  // namespace tessaloom::bench
