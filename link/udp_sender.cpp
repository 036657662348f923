#include "link/udp_sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "link/host_name.h"

namespace tessaloom::link {

namespace {

std::optional<in_addr> ResolveIpv4(std::string_view host) {
  if (auto literal = LiteralIpv4(host)) return in_addr{htonl(*literal)};
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<in_addr> first;
  for (addrinfo* item = found; item != nullptr && !first; item = item->ai_next) {
    if (item->ai_family == AF_INET) first = reinterpret_cast<sockaddr_in*>(item->ai_addr)->sin_addr;
  }
  freeaddrinfo(found);
  return first;
}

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
    return false;
  }
  return own.sin_addr.s_addr == peer.sin_addr.s_addr && own.sin_port == peer.sin_port;
}

}  // namespace

namespace detail {

SendOutcome ClassifySend(ssize_t result, std::size_t length, int error) {
  if (result >= 0) {
    return static_cast<std::size_t>(result) == length ? SendOutcome::kSent : SendOutcome::kFailed;
  }
  return error == ECONNREFUSED ? SendOutcome::kRetry : SendOutcome::kFailed;
}

}  // namespace detail

UdpSender::UdpSender(uint16_t local_port, uint16_t remote_port)
    : local_port_(local_port), remote_port_(remote_port) {}

UdpSender::~UdpSender() {
  Disconnect();
}

void UdpSender::Send(std::string_view host, std::string_view text) {
  if (Connected() && host != host_) Disconnect();
  if (!Connected() && !Connect(host)) return Disconnect();
  if (!Transmit(text)) Disconnect();
}

void UdpSender::Disconnect() {
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_RDWR);  // ENOTCONN on a datagram socket is of no interest
    close(socket_);
    socket_ = -1;
  }
  host_.clear();
}

std::optional<uint16_t> UdpSender::LocalPort() const {
  if (!Connected()) return std::nullopt;
  sockaddr_in own{};
  socklen_t size = sizeof own;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &size) != 0) return std::nullopt;
  return ntohs(own.sin_port);
}

bool UdpSender::Connect(std::string_view host) {
  auto address = ResolveIpv4(host);
  if (!address) return false;
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr = *address;
  destination.sin_port = htons(remote_port_);

  socket_ = OpenSocket();
  if (socket_ < 0) return false;
  host_ = std::string(host);
  int on = 1;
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
    int error = errno;
    if (sent < 0 && error == EINTR) continue;
    switch (detail::ClassifySend(sent, text.size(), error)) {
      case detail::SendOutcome::kSent:
        return true;
      case detail::SendOutcome::kRetry:
        if (retried) return false;
        retried = true;
        break;
      case detail::SendOutcome::kFailed:
        return false;
    }
  }
}

}  // namespace tessaloom::link
