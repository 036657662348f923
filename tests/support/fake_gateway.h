// A gateway played on 127.0.0.2 for tests: it receives what Tessaloom sends
// to port 8886 and sends to Tessaloom's port 8887 from that address.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::testing {

struct Received {
  std::string text;
  std::string source_address;
  uint16_t source_port = 0;
};

// A UDP socket with SO_REUSEADDR bound to `address`:`port` (0 = any port).
int BindUdp(const char* address, uint16_t port, bool reuse = true);
void SendUdp(int fd, const char* address, uint16_t port, std::string_view text);
std::optional<Received> ReceiveUdp(int fd, std::chrono::milliseconds timeout);

class FakeGateway {
 public:
  explicit FakeGateway(const char* address = "127.0.0.2");
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  const char* Address() const { return address_; }
  // To Tessaloom's listener.
  void Send(std::string_view text) const;
  // The next datagram Tessaloom sent, if one comes within `timeout`.
  std::optional<Received> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Every datagram that arrives until none came for `quiet`.
  std::vector<Received> ReceiveAll(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  // Throws away what arrived so far.
  void Drain();

 private:
  const char* address_;
  int fd_ = -1;
};

}  // namespace tessaloom::testing
