/*
 * Wraps IPv4 datagram sockets so that tests wait for a bounded time: Receive polls with a timeout,
 * and ReceiveAll and Drain are loops over it. Failures to open, bind or connect throw, while
 * SendTo returns false and Receive returns nothing. FakeGateway puts one such socket on the
 * gateway's port and sends to the listener's.
 */
#include "tests/support/udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tessaloom::testing {

sockaddr_in Ipv4(const char* address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  // inet_pton takes dotted decimal only, so a host name such as "localhost" throws here.
  if (inet_pton(AF_INET, address, &result.sin_addr) != 1) throw std::invalid_argument(address);
  return result;
}

uint32_t HostOrder(const char* address) {
  return ntohl(Ipv4(address, 0).sin_addr.s_addr);
}

Udp::Udp(const char* address, uint16_t port, bool reuse) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  int on = reuse ? 1 : 0;
  // Has to come before bind, which is where the kernel checks whether the port may be shared.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Room for a flood, like the listener's own buffer.
  int size = 4 << 20;
  // The kernel may cap the size; the result is not checked, so a smaller buffer is accepted.
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local = Ipv4(address, port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Saved first because close may overwrite errno. The destructor does not run for a constructor
    // that throws, so the descriptor is closed here.
    int error = errno;
    close(fd_);
    throw std::runtime_error(std::string("bind ") + address + ":" + std::to_string(port) + ": " +
                             std::strerror(error));
  }
}

Udp::~Udp() {
  close(fd_);
}

void Udp::Connect(const char* address, uint16_t port) const {
  sockaddr_in to = Ipv4(address, port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    throw std::runtime_error(std::string("connect ") + address + ":" + std::to_string(port));
  }
}

bool Udp::SendTo(const char* address, uint16_t port, std::string_view text) const {
  sockaddr_in to = Ipv4(address, port);
  // An empty view may carry a null pointer, hence the literal. An empty datagram counts as sent, 0
  // bytes of 0.
  return sendto(fd_, text.empty() ? "" : text.data(), text.size(), 0,
                reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(text.size());
}

std::optional<Received> Udp::Receive(std::chrono::milliseconds timeout) const {
  pollfd ready{fd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut.
  std::array<char, 70000> buffer;
  sockaddr_in from{};
  socklen_t size = sizeof from;
  // Does not block even if the datagram poll announced is gone by now, for example dropped for a
  // bad checksum.
  ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &size);
  if (got < 0) return std::nullopt;
  return Received{std::string(buffer.data(), static_cast<std::size_t>(got)),
                  ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
}

std::vector<Received> Udp::ReceiveAll(std::chrono::milliseconds quiet) const {
  // The quiet time starts anew with each datagram: with 300 ms and arrivals at 0, 200 and 400 ms
  // it returns at about 700 ms.
  std::vector<Received> all;
  while (auto next = Receive(quiet)) all.push_back(std::move(*next));
  return all;
}

void Udp::Drain() const {
  while (Receive(std::chrono::milliseconds(0))) {
  }
}

bool PortIsFree(uint16_t port) {
  try {
    // The wildcard address clashes with a socket on any local address, and without reuse the bind
    // fails even if the other side allows sharing.
    Udp probe("0.0.0.0", port, /*reuse=*/false);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

FakeGateway::FakeGateway(const char* address) : address_(address), socket_(address, 8886) {}

void FakeGateway::Send(std::string_view text) const {
  if (!socket_.SendTo("127.0.0.1", 8887, text)) throw std::runtime_error("sendto");
}

}  // namespace tessaloom::testing
