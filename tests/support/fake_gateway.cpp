/*
 * Plays the gateway's side of the UDP exchange with three helpers that bind, send and receive, and
 * a class that keeps one bound socket for both directions. Failures to bind or send throw, while a
 * receive that yields nothing returns nullopt, which is what ends the loops in ReceiveAll and
 * Drain.
 */
#include "tests/support/fake_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tessaloom::testing {

// The caller owns the returned descriptor and must close it; on a failed bind it is closed here
// before the throw.
int BindUdp(const char* address, uint16_t port, bool reuse) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int on = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    throw std::runtime_error(std::string("bind ") + address + ":" + std::to_string(port));
  }
  return fd;
}

void SendUdp(int fd, const char* address, uint16_t port, std::string_view text) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address, &sa.sin_addr);
  if (sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) !=
      static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("sendto");
  }
}

std::optional<Received> ReceiveUdp(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // A timeout and a poll error both end here. A timeout of 0 only looks at what is already queued.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  std::string buffer(65536, '\0');
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n =
      recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  // An empty datagram has n == 0 and is still returned, with empty text.
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return Received{buffer, text, ntohs(from.sin_port)};
}

// Only the pointer is kept, so the address string must outlive the gateway.
FakeGateway::FakeGateway(const char* address) : address_(address), fd_(BindUdp(address, 8886)) {}

FakeGateway::~FakeGateway() {
  close(fd_);
}

void FakeGateway::Send(std::string_view text) const {
  SendUdp(fd_, "127.0.0.1", 8887, text);
}

std::optional<Received> FakeGateway::Receive(std::chrono::milliseconds timeout) {
  return ReceiveUdp(fd_, timeout);
}

// The wait starts anew after each datagram: three arriving 100 ms apart with a quiet time of 300
// ms take about 300 ms more after the last.
std::vector<Received> FakeGateway::ReceiveAll(std::chrono::milliseconds quiet) {
  std::vector<Received> all;
  while (auto next = ReceiveUdp(fd_, quiet)) all.push_back(std::move(*next));
  return all;
}

void FakeGateway::Drain() {
  while (ReceiveUdp(fd_, std::chrono::milliseconds(0))) {
  }
}

}  // namespace tessaloom::testing
