// Plain sockets that play the other side in the link tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tessaloom::link::testing {

inline sockaddr_in Ipv4(const char* address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &result.sin_addr) != 1) throw std::invalid_argument(address);
  return result;
}

inline uint32_t HostOrder(const char* address) {
  return ntohl(Ipv4(address, 0).sin_addr.s_addr);
}

struct Received {
  std::string text;
  uint32_t source = 0;  // host byte order
  uint16_t port = 0;
};

// A UDP socket bound to address:port, closed on destruction.
class Udp {
 public:
  Udp(const char* address, uint16_t port, bool reuse = true) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int on = reuse ? 1 : 0;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local = Ipv4(address, port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      int error = errno;
      close(fd_);
      throw std::runtime_error(std::string("bind ") + address + ":" + std::to_string(port) + ": " +
                               std::strerror(error));
    }
  }
  ~Udp() { close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  int fd() const { return fd_; }

  bool SendTo(const char* address, uint16_t port, std::string_view text) const {
    sockaddr_in to = Ipv4(address, port);
    return sendto(fd_, text.empty() ? "" : text.data(), text.size(), 0,
                  reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(text.size());
  }

  std::optional<Received> Receive(
      std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    std::array<char, 70000> buffer;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return std::nullopt;
    return Received{std::string(buffer.data(), static_cast<std::size_t>(got)),
                    ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
  }

 private:
  int fd_ = -1;
};

// Whether no other socket on this machine uses `port`: the tests need the
// fixed ports to themselves, since any sharer can take their datagrams.
inline bool PortIsFree(uint16_t port) {
  try {
    Udp probe("0.0.0.0", port, /*reuse=*/false);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace tessaloom::link::testing
