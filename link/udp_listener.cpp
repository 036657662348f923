#include "link/udp_listener.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tessaloom::link {

namespace {

// Generous, so that a burst survives while the GUI thread is busy.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// The thread looks at its stop flag at least this often, even without a wake-up.
constexpr int kPollMs = 1000;
// Datagrams taken per wake-up before the thread queues them and polls again.
constexpr int kDrainLimit = 512;

static_assert(UdpListener::kPriority == G_PRIORITY_HIGH_IDLE + 21);

std::string SystemError(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

std::size_t Cost(const UdpListener::Datagram& datagram) {
  return datagram.text.size() + UdpListener::kDatagramCost;
}

}  // namespace

// Everything the receiving thread and the hand-over share. The idle source
// holds its own reference, so a callback that is already queued finds the state
// alive even when the listener is gone.
struct UdpListener::Shared {
  std::mutex mutex;
  std::condition_variable room;  // the receiving thread waits here while the queue is full
  bool active = false;
  bool stopping = false;  // wakes the receiving thread out of its wait
  bool waiting = false;   // the receiving thread waits for room
  GMainContext* context = nullptr;
  GSource* pending = nullptr;  // the one idle source that will drain `queue`
  std::deque<Datagram> queue;
  std::size_t bytes = 0;  // what `queue` is charged
  Handler handler;

  bool Full() const { return bytes >= kQueueBytes || queue.size() >= kQueueCount; }
  // Reading resumes at half the budget, so that it does not start and stop per datagram.
  bool Roomy() const { return bytes < kQueueBytes / 2 && queue.size() < kQueueCount / 2; }

  static gboolean Deliver(gpointer data);
  static void Release(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }

  // Appends `batch` and makes sure an idle source will hand it over. Returns
  // false when the queue is full now.
  static bool Post(const std::shared_ptr<Shared>& shared, std::vector<Datagram>& batch) {
    std::lock_guard lock(shared->mutex);
    if (!shared->active) return true;
    for (auto& datagram : batch) {
      shared->bytes += Cost(datagram);
      shared->queue.push_back(std::move(datagram));
    }
    batch.clear();
    if (shared->pending == nullptr) {
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, kPriority);
      g_source_set_callback(source, Deliver, new std::shared_ptr<Shared>(shared), Release);
      g_source_attach(source, shared->context);
      shared->pending = source;  // keeps the creation reference
    }
    return !shared->Full();
  }
};

bool UdpListener::Slice::Next(Datagram& out) {
  if (std::chrono::steady_clock::now() >= end_) return false;
  bool wake = false;
  {
    std::lock_guard lock(shared_.mutex);
    if (!shared_.active || shared_.queue.empty()) return false;
    out = std::move(shared_.queue.front());
    shared_.queue.pop_front();
    shared_.bytes -= Cost(out);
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
  if (!shared.queue.empty()) return G_SOURCE_CONTINUE;  // the rest comes in the next turn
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
  return shared_->queue.size();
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
  // The poll timeout still ends the thread if this write should fail.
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
    shared_->queue.clear();
    shared_->bytes = 0;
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
  std::array<char, kMaxDatagram> buffer;
  std::vector<Datagram> batch;
  while (!stop_.load()) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = poll(fds, 2, kPollMs);
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) continue;  // the loop rechecks stop_
    uint64_t taken = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < kDrainLimit && bytes < kQueueBytes / 8; ++i) {
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      // A longer datagram is cut to the buffer; the rest of it is discarded.
      ssize_t got = recvfrom(sock, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_size);
      if (got < 0) break;  // drained, or an error worth ignoring
      batch.push_back({std::string(buffer.data(), static_cast<std::size_t>(got)),
                       from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0});
      bytes += Cost(batch.back());
      ++taken;
    }
    const bool room = batch.empty() || Shared::Post(shared_, batch);
    // Counted once queued, so whoever sees the count can find the datagrams handed over.
    received_.fetch_add(taken, std::memory_order_release);
    if (room) continue;
    // Full: leave the datagrams to the kernel, which drops (and counts) what
    // its buffer cannot hold, until the GUI thread has worked the queue down.
    full_stops_.fetch_add(1, std::memory_order_release);
    std::unique_lock lock(shared_->mutex);
    shared_->waiting = !shared_->Roomy();
    shared_->room.wait(lock, [&] { return shared_->stopping || !shared_->waiting; });
  }
}

}  // namespace tessaloom::link
