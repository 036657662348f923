// Start-up seen from outside: a program started as a child in a scratch
// working directory, timed until the X server maps its first top-level window.
#pragma once

#include <string>
#include <vector>

namespace tessaloom::bench {

struct StartupSample {
  double map_ms = 0;  // process start to MapNotify of its first managed top-level
  long rss_kb = 0;    // VmRSS once the window has been up for a while
};

class StartupProbe {
 public:
  StartupProbe();  // its own X connection, watching the root window
  ~StartupProbe();
  StartupProbe(const StartupProbe&) = delete;
  StartupProbe& operator=(const StartupProbe&) = delete;

  // Starts `program` with `args`, waits for its window, reads its memory
  // after `settle_ms`, then ends it. Throws when no window shows within 30 s.
  StartupSample Measure(const std::string& program, const std::vector<std::string>& args,
                        int settle_ms);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tessaloom::bench
