// The listener on the gateway's reporting port: a receiving thread that only
// queues datagrams, and a hand-over that applies them in short slices, in
// arrival order, on the main context that was current when the listener was
// activated. The queue is a fixed byte ring. When it is full the thread makes
// room by dropping what later datagrams supersede (lines the panes would drop
// anyway, grid rows a reset clears) and goes on reading, so the gateway is
// heard right after a flood; only when nothing can go does it stop reading,
// and the kernel drops what comes in. Either way a flood costs no memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/datagram_ring.h"
#include "link/message.h"
#include "link/view_bounds.h"

namespace tessaloom::link {

class UdpListener {
 public:
  struct Datagram {
    std::string text;  // the payload, at most kMaxDatagram bytes
    uint32_t source;   // IPv4, host byte order
    // While a flood keeps the queue full: a pane line that the later lines
    // of its pane already queued push out of the pane's bounds. Everything
    // else applies it, the pane need not show it, so the backlog a flood
    // leaves is worked off at once.
    bool superseded = false;
  };

  // The queue's ring. A datagram is charged its payload plus kDatagramCost.
  // 100,000 lines of a busy room (up to ~200 bytes) fit whole, and so does
  // everything both panes can show with room to spare, so that a flood into
  // both still leaves lines to supersede.
  static constexpr std::size_t kQueueBytes = 40 << 20;
  static constexpr std::size_t kDatagramCost = DatagramRing::kHeaderBytes;
  // One slice's share of a main-loop turn.
  static constexpr std::chrono::microseconds kSliceTime{5000};
  // A datagram that comes within kDenseGap of the last hand-over is handed
  // over kGather after it, together with whatever else came meanwhile: each
  // hand-over costs the GUI thread a main-loop turn and a pane insert, which
  // at tens of thousands of lines a second cost it more than the lines. A
  // lone datagram, or the first after a pause, is handed over at once.
  static constexpr std::chrono::microseconds kDenseGap{250};
  static constexpr std::chrono::microseconds kGather{1000};
  // Between GDK's repaint (G_PRIORITY_HIGH_IDLE + 20) and the text and tree
  // views' background layout (+ 25): a repaint, a resize and input still come
  // between two slices, while no amount of pending layout holds messages back.
  static constexpr int kPriority = 100 + 21;

  class Slice;
  // Called once per slice; takes datagrams with Slice::Next() until it says
  // no more for this turn. Whatever it does not take comes in the next slice.
  using Handler = std::function<void(Slice& slice)>;

  explicit UdpListener(uint16_t port = kListenPort);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Runs on the thread that owns the context captured by Activate(). It may
  // call Deactivate() or SetHandler(); exceptions are swallowed.
  void SetHandler(Handler handler);
  // What the views keep, which decides what a later datagram supersedes.
  void SetBounds(const ViewBounds& bounds);
  // The sources whose datagrams are queued (host byte order); everybody's
  // until this is first called. Anybody else's are dropped as they come.
  void SetSources(std::vector<uint32_t> sources);

  // Binds 0.0.0.0:port, for this program alone (no address reuse), and starts
  // receiving. Throws std::runtime_error when the socket cannot be set up;
  // stays inactive then. Does nothing when already active.
  void Activate();
  // Stops receiving and drops whatever has not been handed over yet. After it
  // returns on the owning thread the handler is not called again.
  void Deactivate();
  bool Active() const { return socket_ >= 0; }

  // Datagrams the receiving thread has taken off the socket, over all activations.
  uint64_t DatagramsReceived() const { return received_.load(std::memory_order_acquire); }
  // Times the receiving thread found the queue full and stopped reading.
  uint64_t QueueFullStops() const { return full_stops_.load(std::memory_order_acquire); }
  // Datagrams dropped from the queue because later ones superseded them.
  uint64_t Superseded() const { return superseded_.load(std::memory_order_acquire); }
  // Datagrams dropped as they came because they were from another source.
  uint64_t Foreign() const { return foreign_.load(std::memory_order_acquire); }
  // Datagrams taken off the socket and not yet handed over.
  std::size_t Queued() const;
  // The queue has been full since it was last empty: a flood is on, or its
  // backlog not yet worked off.
  bool Behind() const;

 private:
  struct Shared;
  void Receive(int socket, int wake);

  uint16_t port_;
  std::shared_ptr<Shared> shared_;
  int socket_ = -1;
  int wake_ = -1;  // eventfd that cuts the thread's poll short
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> full_stops_{0};
  std::atomic<uint64_t> superseded_{0};
  std::atomic<uint64_t> foreign_{0};
  std::thread thread_;
};

// One turn's share of the queue, handed to the handler.
class UdpListener::Slice {
 public:
  // Copies the next datagram into `out`, reusing its text's capacity. False when the queue is
  // empty, the slice's time is used up or the listener was deactivated meanwhile.
  bool Next(Datagram& out);

 private:
  friend struct UdpListener::Shared;
  Slice(Shared& shared, std::chrono::steady_clock::time_point end) : shared_(shared), end_(end) {}
  Shared& shared_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace tessaloom::link
