// A program started as the benchmarks' child: in a scratch working directory
// of its own, optionally confined to one core, and seen through the caller's
// X connection until it maps its first top-level window.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaloom::bench {

class ChildProgram {
 public:
  struct Options {
    std::vector<std::string> args;
    std::string ini;               // tessaloom.ini's content; none when empty
    int cpu = -1;                  // the one core it may use; any when negative
    long address_space_mib = 0;    // RLIMIT_AS, as a small machine has it; none when 0
    std::vector<std::string> env;  // "NAME=value", for it alone, beside this process's own
  };

  // Starts `program` and handles the events of `display` until the program
  // maps its first top-level window; `other` sees every event before that.
  // Throws when no window shows within 30 s or the program ends first.
  ChildProgram(Display* display, const std::string& program, const Options& options,
               const std::function<void(const XEvent&)>& other = {});
  // SIGTERM, SIGKILL when it has not ended after 20 s; the directory goes too.
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t Pid() const { return pid_; }
  bool Alive();
  Window MainWindow() const { return window_; }
  // Process start to the window's MapNotify.
  double MapMs() const { return static_cast<double>(mapped_ns_ - start_ns_) / 1e6; }
  long RssKb() const;
  long PeakKb() const;

 private:
  void End();

  pid_t pid_ = -1;
  bool exited_ = false;
  std::string dir_;
  Window window_ = 0;
  int64_t start_ns_ = 0;
  int64_t mapped_ns_ = 0;
};

}  // namespace tessaloom::bench
