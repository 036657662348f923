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
#include <cstring>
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

std::string SystemError(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

// Everything the receiving thread and the idle callback share. The idle source
// holds its own reference, so a callback that is already queued finds the state
// alive even when the listener is gone.
struct UdpListener::Shared {
  std::mutex mutex;
  bool active = false;
  GMainContext* context = nullptr;
  GSource* pending = nullptr;  // the one idle source that will drain `queue`
  std::vector<Datagram> queue;
  Handler handler;

  static gboolean Deliver(gpointer data);
  static void Release(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }

  // Appends `batch` and makes sure an idle source will hand it over.
  static void Post(const std::shared_ptr<Shared>& shared, std::vector<Datagram>& batch) {
    std::lock_guard lock(shared->mutex);
    if (!shared->active) return;
    if (shared->queue.empty()) {
      shared->queue.swap(batch);
    } else {
      for (auto& datagram : batch) shared->queue.push_back(std::move(datagram));
      batch.clear();
    }
    if (shared->pending != nullptr) return;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, Deliver, new std::shared_ptr<Shared>(shared), Release);
    g_source_attach(source, shared->context);
    shared->pending = source;  // keeps the creation reference
  }
};

gboolean UdpListener::Shared::Deliver(gpointer data) {
  Shared& shared = **static_cast<std::shared_ptr<Shared>*>(data);
  std::vector<Datagram> batch;
  Handler handler;
  {
    std::lock_guard lock(shared.mutex);
    // A source that Deactivate() has already written off delivers nothing.
    if (shared.pending == nullptr || shared.pending != g_main_current_source()) {
      return G_SOURCE_REMOVE;
    }
    g_source_unref(shared.pending);
    shared.pending = nullptr;
    batch.swap(shared.queue);
    handler = shared.handler;  // a copy: the handler may replace itself
  }
  if (handler && !batch.empty()) {
    try {
      handler(batch);
    } catch (...) {
      // Must not unwind through GLib; the handler deals with its own failures.
    }
  }
  return G_SOURCE_REMOVE;
}

UdpListener::UdpListener(uint16_t port) : port_(port), shared_(std::make_shared<Shared>()) {}

UdpListener::~UdpListener() {
  Deactivate();
}

void UdpListener::SetHandler(Handler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

void UdpListener::Activate() {
  if (Active()) return;

  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) throw std::runtime_error(SystemError("Could not create socket", errno));
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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
  stop_.store(true);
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
    for (int i = 0; i < kDrainLimit; ++i) {
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      // A longer datagram is cut to the buffer; the rest of it is discarded.
      ssize_t got = recvfrom(sock, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_size);
      if (got < 0) break;  // drained, or an error worth ignoring
      batch.push_back({std::string(buffer.data(), static_cast<std::size_t>(got)),
                       from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0});
      ++taken;
    }
    if (!batch.empty()) Shared::Post(shared_, batch);
    // Counted once queued, so whoever sees the count can find the datagrams handed over.
    received_.fetch_add(taken, std::memory_order_release);
  }
}

}  // namespace tessaloom::link
