#include "link/udp_listener.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaloom::link {

namespace {

// Generous, so that a burst survives while the GUI thread is busy.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// Datagrams taken per wake-up before the thread polls again, and per call.
constexpr std::size_t kDrainLimit = 512;
constexpr std::size_t kBatch = 32;
// A prune that frees less than this leaves the queue full: the thread stops
// reading rather than walk the whole ring again for every datagram.
constexpr std::size_t kPruneGain = UdpListener::kQueueBytes / 8;

static_assert(UdpListener::kPriority == G_PRIORITY_HIGH_IDLE + 21);

gboolean DispatchReady(GSource*, GSourceFunc callback, gpointer data) {
  return callback(data);
}
// A source with nothing to watch: ready from its ready time on, and after a
// turn that left datagrams in the ring again at once, as an idle source is.
GSourceFuncs kReadyFuncs = {nullptr, nullptr, DispatchReady, nullptr, nullptr, nullptr};

std::string SystemError(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

// Everything the receiving thread and the hand-over share. The hand-over's source
// holds its own reference, so a callback that is already queued finds the state
// alive even when the listener is gone.
struct UdpListener::Shared {
  std::mutex mutex;
  std::condition_variable room;  // the receiving thread waits here while the queue is full
  bool active = false;
  bool stopping = false;  // wakes the receiving thread out of its wait
  bool waiting = false;   // the receiving thread waits for room
  GMainContext* context = nullptr;
  GSource* pending = nullptr;  // the one source that will drain `ring`
  gint64 delivered_us = 0;     // monotonic time the last hand-over emptied `ring`
  DatagramRing ring{kQueueBytes};
  ViewBounds bounds;
  std::optional<std::vector<uint32_t>> sources;
  Handler handler;

  // Reading resumes at half the budget, so that it does not start and stop per datagram.
  bool Roomy() const { return ring.Used() < kQueueBytes / 2; }

  static gboolean Deliver(gpointer data);
  static void Release(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }

  struct Incoming {
    uint32_t source;
    std::string_view payload;
  };
  // Queues `items` in order under one lock, dropping those of other sources
  // (counted in `foreign`) and making room when the ring is full, and makes
  // sure a source will hand them over. Returns how many it took: fewer
  // than `count` when the ring stays full.
  static std::size_t Post(const std::shared_ptr<Shared>& shared, const Incoming* items,
                          std::size_t count, uint64_t& foreign, std::atomic<uint64_t>& superseded) {
    std::lock_guard lock(shared->mutex);
    if (!shared->active) return count;
    DatagramRing& ring = shared->ring;
    std::size_t taken = 0;
    bool queued = false;
    for (; taken < count; ++taken) {
      const Incoming& item = items[taken];
      if (shared->sources && std::find(shared->sources->begin(), shared->sources->end(),
                                       item.source) == shared->sources->end()) {
        ++foreign;
        continue;
      }
      if (!ring.Push(item.source, item.payload)) {
        const std::size_t before = ring.Free();
        superseded.fetch_add(ring.Prune(shared->bounds), std::memory_order_release);
        if (ring.Free() - before < kPruneGain || !ring.Push(item.source, item.payload)) break;
      }
      queued = true;
    }
    if (queued && shared->pending == nullptr) {
      GSource* source = g_source_new(&kReadyFuncs, sizeof(GSource));
      const gint64 now = g_get_monotonic_time();
      const bool dense = now - shared->delivered_us < kDenseGap.count();
      g_source_set_ready_time(source, dense ? shared->delivered_us + kGather.count() : 0);
      g_source_set_priority(source, kPriority);
      g_source_set_callback(source, Deliver, new std::shared_ptr<Shared>(shared), Release);
      g_source_attach(source, shared->context);
      shared->pending = source;  // keeps the creation reference
    }
    return taken;
  }
};

bool UdpListener::Slice::Next(Datagram& out) {
  if (std::chrono::steady_clock::now() >= end_) return false;
  bool wake = false;
  {
    std::lock_guard lock(shared_.mutex);
    if (!shared_.active || !shared_.ring.Pop(out.source, out.text, shared_.bounds, out.superseded))
      return false;
    wake = shared_.waiting && shared_.Roomy();
    if (wake) shared_.waiting = false;
  }
  if (wake) shared_.room.notify_one();
  return true;
}

gboolean UdpListener::Shared::Deliver(gpointer data) {
  Shared& shared = **static_cast<std::shared_ptr<Shared>*>(data);
  Handler handler;
  {
    std::lock_guard lock(shared.mutex);
    // A source that Deactivate() has already written off delivers nothing.
    if (shared.pending == nullptr || shared.pending != g_main_current_source()) {
      return G_SOURCE_REMOVE;
    }
    handler = shared.handler;  // a copy: the handler may replace itself
  }
  Slice slice(shared, std::chrono::steady_clock::now() + kSliceTime);
  if (handler) {
    try {
      handler(slice);
    } catch (...) {
      // Must not unwind through GLib; the handler deals with its own failures.
    }
  } else {
    Datagram ignored;
    while (slice.Next(ignored)) {
    }
  }
  std::lock_guard lock(shared.mutex);
  if (shared.pending != g_main_current_source()) return G_SOURCE_REMOVE;  // deactivated meanwhile
  if (shared.ring.Count() > 0) return G_SOURCE_CONTINUE;  // the rest comes in the next turn
  shared.delivered_us = g_get_monotonic_time();
  g_source_unref(shared.pending);
  shared.pending = nullptr;
  return G_SOURCE_REMOVE;
}

UdpListener::UdpListener(uint16_t port) : port_(port), shared_(std::make_shared<Shared>()) {}

UdpListener::~UdpListener() {
  Deactivate();
}

std::size_t UdpListener::Queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ring.Count();
}

bool UdpListener::Behind() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ring.Behind();
}

void UdpListener::SetBounds(const ViewBounds& bounds) {
  std::lock_guard lock(shared_->mutex);
  shared_->bounds = bounds;
}

void UdpListener::SetSources(std::vector<uint32_t> sources) {
  std::lock_guard lock(shared_->mutex);
  shared_->sources = std::move(sources);
}

void UdpListener::SetHandler(Handler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

void UdpListener::Activate() {
  if (Active()) return;

  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) throw std::runtime_error(SystemError("Could not create socket", errno));
  // No SO_REUSEADDR: with it any other program, of any user, could bind the
  // port as well and take the gateway's datagrams, the password among them.
  int size = kReceiveBuffer;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Goes past net.core.rmem_max when we are allowed to; fine if not.
  setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port_);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(sock);
    if (error == EADDRINUSE) {
      throw std::runtime_error("Could not bind socket. Address and port are already in use.");
    }
    throw std::runtime_error(SystemError("Could not bind socket", error));
  }

  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int error = errno;
    close(sock);
    throw std::runtime_error(SystemError("Could not create event descriptor", error));
  }

  {
    std::lock_guard lock(shared_->mutex);
    shared_->context = g_main_context_ref_thread_default();
    shared_->active = true;
    shared_->stopping = false;
  }
  socket_ = sock;
  wake_ = wake;
  stop_.store(false);
  try {
    thread_ = std::thread(&UdpListener::Receive, this, sock, wake);
  } catch (...) {
    Deactivate();
    throw;
  }
}

void UdpListener::Deactivate() {
  if (!Active()) return;
  {
    std::lock_guard lock(shared_->mutex);
    stop_.store(true);
    shared_->stopping = true;
  }
  shared_->room.notify_all();
  uint64_t one = 1;
  // Cannot fail: the counter is far from overflowing.
  [[maybe_unused]] ssize_t ignored = write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(socket_);
  close(wake_);
  socket_ = -1;
  wake_ = -1;

  GMainContext* context = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->active = false;
    shared_->ring.Clear();
    shared_->waiting = false;
    if (shared_->pending != nullptr) {
      g_source_destroy(shared_->pending);
      g_source_unref(shared_->pending);
      shared_->pending = nullptr;
    }
    context = std::exchange(shared_->context, nullptr);
  }
  if (context != nullptr) g_main_context_unref(context);
}

void UdpListener::Receive(int sock, int wake) {
  // Named, so that top, perf and the tests can tell it from the GUI thread.
  pthread_setname_np(pthread_self(), "tessaloom-udp");
  // Several datagrams per system call and per lock: the fewer turns the
  // thread needs, the less the kernel drops while it waits for the CPU.
  std::vector<char> buffers(kBatch * kMaxDatagram);
  std::array<iovec, kBatch> parts{};
  std::array<sockaddr_in, kBatch> from{};
  std::array<mmsghdr, kBatch> messages{};
  std::array<Shared::Incoming, kBatch> incoming{};
  while (!stop_.load()) {
    // No timeout: the stop eventfd is the only other thing to wait for.
    pollfd fds[2] = {{sock, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) continue;  // the loop rechecks stop_
    for (std::size_t round = 0; round < kDrainLimit / kBatch && !stop_.load(); ++round) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        parts[i] = {buffers.data() + i * kMaxDatagram, kMaxDatagram};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &from[i];
        messages[i].msg_hdr.msg_namelen = sizeof from[i];
      }
      // A longer datagram is cut to its buffer; the rest of it is discarded.
      const int got = recvmmsg(sock, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) break;  // drained, or an error worth ignoring
      const auto count = static_cast<std::size_t>(got);
      for (std::size_t i = 0; i < count; ++i) {
        incoming[i] = {from[i].sin_family == AF_INET ? ntohl(from[i].sin_addr.s_addr) : 0,
                       std::string_view(buffers.data() + i * kMaxDatagram, messages[i].msg_len)};
      }
      for (std::size_t done = 0;;) {
        uint64_t foreign = 0;
        const std::size_t taken =
            Shared::Post(shared_, incoming.data() + done, count - done, foreign, superseded_);
        done += taken;
        if (foreign > 0) foreign_.fetch_add(foreign, std::memory_order_release);
        // Counted once queued, so whoever sees the count can find the datagrams handed over.
        received_.fetch_add(taken, std::memory_order_release);
        if (done == count) break;
        // Nothing can go: leave the datagrams to the kernel, which drops (and
        // counts) what its buffer cannot hold, until the GUI thread has worked
        // the queue down. The rest of this batch waits here meanwhile.
        full_stops_.fetch_add(1, std::memory_order_release);
        std::unique_lock lock(shared_->mutex);
        shared_->waiting = !shared_->Roomy();
        shared_->room.wait(lock, [&] { return shared_->stopping || !shared_->waiting; });
        if (shared_->stopping) return;
      }
    }
  }
}

}  // namespace tessaloom::link
