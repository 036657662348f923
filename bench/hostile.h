// Floods as a host that forges the gateway's address would send them, against
// the real program started as a child: its memory read from /proc, its
// answers to real input seen through the X server, its replies on the
// gateway's port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaloom::bench {

struct FloodUnderInput {
  long idle_kb = 0;         // VmRSS settled before the flood
  long peak_kb = 0;         // VmHWM at the flood's end
  long after_kb = 0;        // VmRSS once idle again after it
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
// clicking meanwhile and waiting for each click's effect before the next.
FloodUnderInput RunFloodUnderInput(const std::string& program,
                                   const std::vector<std::string>& cycle, double seconds);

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

}  // namespace tessaloom::bench
