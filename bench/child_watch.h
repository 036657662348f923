// What the benchmarks read of a program running as their child: which X
// windows are its own, and its memory figures.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace tessaloom::bench {

// The _NET_WM_PID a toolkit sets on its windows before mapping them; -1 without one.
inline long WindowPid(Display* display, Atom net_wm_pid, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && count == 1 && format == 32) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// A figure of /proc/PID/status in KiB, such as "VmRSS:" or "VmHWM:"; -1 once the process is gone.
inline long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

}  // namespace tessaloom::bench
