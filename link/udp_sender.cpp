/*
 * Carries texts to one gateway host over a connected UDP socket and keeps their order while an
 * address is looked up. Send queues a text behind those in waiting_ or passes it to SendTo, which
 * connects on demand and closes the socket on failure. A resolver answer, an address Retarget
 * finds known and the settle timer lead to Release, which empties the whole queue. Both callbacks
 * hold a bare pointer to the sender, so the destructor withdraws them first.
 */
#include "link/udp_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <utility>

namespace tessaloom::link {

namespace {

// Close-on-exec keeps a child program from inheriting the socket and holding the port.
int OpenSocket() {
  return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

bool ConnectTo(int sock, const sockaddr_in& destination) {
  return connect(sock, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0;
}

// A socket whose own address is its destination would get its own datagrams
// back, and a local gateway that shares the port would never hear them.
bool TalksToItself(int sock) {
  sockaddr_in own{}, peer{};
  socklen_t own_size = sizeof own, peer_size = sizeof peer;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 ||
      getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    // An unreadable address counts as no match, so the connection is kept.
    return false;
  }
  return own.sin_addr.s_addr == peer.sin_addr.s_addr && own.sin_port == peer.sin_port;
}

}  // namespace

namespace detail {

SendOutcome ClassifySend(ssize_t result, std::size_t length, int error) {
  if (result >= 0) {
    // A zero-byte send of an empty text counts as sent; 5 bytes out of 10 do not.
    return static_cast<std::size_t>(result) == length ? SendOutcome::kSent : SendOutcome::kFailed;
  }
  return error == ECONNREFUSED ? SendOutcome::kRetry : SendOutcome::kFailed;
}

}  // namespace detail

UdpSender::UdpSender(Resolver& resolver, uint16_t local_port, uint16_t remote_port)
    : resolver_(resolver),
      handler_id_(resolver.AddHandler(
          [this](const std::string& name, const Resolver::Addresses& addresses) {
            OnAnswer(name, addresses);
          })),
      local_port_(local_port),
      remote_port_(remote_port) {}

UdpSender::~UdpSender() {
  StopSettle();
  resolver_.RemoveHandler(handler_id_);
  Disconnect();
}

void UdpSender::Send(std::string_view host, std::string_view text) {
  if (host != waiting_host_) Retarget(host);
  if (!waiting_.empty()) {
    // Behind earlier texts, so the order holds.
    if (waiting_.size() < kMaxWaiting) waiting_.emplace_back(text);
    // With 64 waiting, the 65th text is dropped without on_lost_, which hears only of hosts with
    // no address.
    return;
  }
  std::optional<Resolver::Addresses> known = resolver_.Resolve(host);
  if (!known) {
    // The queue is empty here, so the limit needs no check.
    waiting_.emplace_back(text);
  } else if (known->empty()) {
    Disconnect();
    Lose(std::string(text));
  } else {
    SendTo(known->front(), text);
  }
}

// Each call restarts the delay: edits at 0, 100 and 200 ms lead to one lookup, at about 450 ms.
void UdpSender::Retarget(std::string_view host) {
  waiting_host_ = std::string(host);
  StopSettle();
  if (waiting_.empty()) return;
  if (std::optional<Resolver::Addresses> known = resolver_.Known(host)) return Release(*known);
  settle_ = g_timeout_source_new(kSettleMs);
  g_source_set_callback(settle_, &UdpSender::OnSettled, this, nullptr);
  // The timer runs on the caller's thread-default context. Attaching takes its own references, so
  // this one is returned, while settle_ keeps the creation reference for StopSettle.
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(settle_, context);
  g_main_context_unref(context);
}

int UdpSender::OnSettled(void* data) {
  auto* self = static_cast<UdpSender*>(data);
  // Cleared before Release, whose StopSettle would otherwise unref the source a second time.
  g_source_unref(std::exchange(self->settle_, nullptr));
  if (self->waiting_.empty()) return G_SOURCE_REMOVE;
  if (std::optional<Resolver::Addresses> known = self->resolver_.Resolve(self->waiting_host_)) {
    self->Release(*known);
  }
  return G_SOURCE_REMOVE;
}

void UdpSender::StopSettle() {
  if (settle_ == nullptr) return;
  // Unref alone would leave the source attached to its context, and it would still fire.
  g_source_destroy(settle_);
  g_source_unref(std::exchange(settle_, nullptr));
}

// An empty `done` cancels the one set before.
void UdpSender::WhenSent(std::function<void()> done) {
  if (waiting_.empty()) {
    when_sent_ = {};
    if (done) done();
    return;
  }
  when_sent_ = std::move(done);
}

void UdpSender::OnAnswer(const std::string& name, const Resolver::Addresses& addresses) {
  // An answer for a name edited away meanwhile must not release texts meant for the present host.
  if (!waiting_.empty() && name == waiting_host_) Release(addresses);
}

void UdpSender::Release(const Resolver::Addresses& addresses) {
  StopSettle();
  // Emptied before the loop, so a callback that sends again cannot change the deque being walked.
  std::deque<std::string> texts = std::exchange(waiting_, {});
  if (addresses.empty()) Disconnect();
  for (const std::string& text : texts) {
    if (addresses.empty()) {
      Lose(text);  // as any send to an unknown host
    } else {
      SendTo(addresses.front(), text);
    }
  }
  // Taken out before the call, so `done` may itself register a successor.
  if (std::function<void()> done = std::exchange(when_sent_, {})) done();
}

void UdpSender::Lose(const std::string& text) {
  if (on_lost_) on_lost_(text);
}

void UdpSender::SendTo(uint32_t address, std::string_view text) {
  if (Connected() && address != address_) Disconnect();
  // A failed Connect can leave an open, unusable socket; Disconnect closes it, so Connected() does
  // not report it.
  if (!Connected() && !Connect(address)) return Disconnect();
  if (!Transmit(text)) Disconnect();
}

void UdpSender::Disconnect() {
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_RDWR);  // ENOTCONN on a datagram socket is of no interest
    close(socket_);
    socket_ = -1;
  }
}

std::optional<uint16_t> UdpSender::LocalPort() const {
  if (!Connected()) return std::nullopt;
  sockaddr_in own{};
  socklen_t size = sizeof own;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &size) != 0) return std::nullopt;
  return ntohs(own.sin_port);
}

bool UdpSender::Connect(uint32_t address) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(address);
  destination.sin_port = htons(remote_port_);

  socket_ = OpenSocket();
  if (socket_ < 0) return false;
  address_ = address;
  int on = 1;
  // Must precede bind to have an effect on it.
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(local_port_);
  // When somebody holds our port without reuse, connecting unbound lets the
  // system choose one; we keep that until the next disconnect.
  bool bound = bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  if (!ConnectTo(socket_, destination)) return false;
  if (bound && TalksToItself(socket_)) {
    close(socket_);
    socket_ = OpenSocket();
    if (socket_ < 0 || !ConnectTo(socket_, destination)) return false;
  }
  return true;
}

bool UdpSender::Transmit(std::string_view text) {
  // An empty view may carry no pointer; send() wants one all the same.
  const char* data = text.empty() ? "" : text.data();
  bool retried = false;
  for (;;) {
    ssize_t sent = send(socket_, data, text.size(), MSG_NOSIGNAL);
    // Saved at once, before another call can overwrite errno.
    int error = errno;
    if (sent < 0 && error == EINTR) continue;
    switch (detail::ClassifySend(sent, text.size(), error)) {
      case detail::SendOutcome::kSent:
        return true;
      case detail::SendOutcome::kRetry:
        if (retried) return false;
        retried = true;
        // Leaves the switch only; the loop then sends the same text once more.
        break;
      case detail::SendOutcome::kFailed:
        return false;
    }
  }
}

}  // namespace tessaloom::link
