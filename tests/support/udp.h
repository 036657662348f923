// Plain UDP sockets on loopback that play the other side of the link in the
// tests and benchmarks: the gateway on 127.0.0.2 and up, or Tessaloom itself.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::testing {

sockaddr_in Ipv4(const char* address, uint16_t port);
// The address in host byte order, as the listener reports sources.
uint32_t HostOrder(const char* address);

struct Received {
  std::string text;
  uint32_t source = 0;  // host byte order
  uint16_t port = 0;
};

// A UDP socket bound to address:port (port 0: one the system picks), closed
// on destruction. With `reuse` it shares the port as Tessaloom's sockets do.
class Udp {
 public:
  Udp(const char* address, uint16_t port, bool reuse = true);
  ~Udp();
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  int fd() const { return fd_; }

  // Sends to and hears from that peer only from now on.
  void Connect(const char* address, uint16_t port) const;
  bool SendTo(const char* address, uint16_t port, std::string_view text) const;

  // The next datagram, if one comes within `timeout`.
  std::optional<Received> Receive(
      std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;
  // Every datagram that arrives until none came for `quiet`.
  std::vector<Received> ReceiveAll(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) const;
  // Throws away what arrived so far.
  void Drain() const;

 private:
  int fd_ = -1;
};

// Whether no other socket on this machine uses `port`: the tests need the
// fixed ports to themselves, since any sharer can take their datagrams.
bool PortIsFree(uint16_t port);

// The gateway at `address`:8886, as Tessaloom sees it: it hears what
// Tessaloom sends and sends to Tessaloom's listener on 127.0.0.1:8887.
class FakeGateway {
 public:
  explicit FakeGateway(const char* address = "127.0.0.2");

  const char* Address() const { return address_; }
  void Send(std::string_view text) const;
  std::optional<Received> Receive(
      std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
    return socket_.Receive(timeout);
  }
  std::vector<Received> ReceiveAll(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) const {
    return socket_.ReceiveAll(quiet);
  }
  void Drain() const { socket_.Drain(); }

 private:
  const char* address_;
  Udp socket_;
};

}  // namespace tessaloom::testing
