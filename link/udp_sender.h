// The sender of message texts to the gateway: one connected IPv4 UDP socket,
// normally sent from the gateway port itself. Every failure is absorbed: the
// message is lost and the next send starts over with a fresh connection.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/message.h"

namespace tessaloom::link {

class UdpSender {
 public:
  explicit UdpSender(uint16_t local_port = kGatewayPort, uint16_t remote_port = kGatewayPort);
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  // Sends `text` unchanged as one datagram to `host`, connecting first when
  // needed; a different host than the connected one drops the connection.
  void Send(std::string_view host, std::string_view text);
  void Disconnect();
  bool Connected() const { return socket_ >= 0; }
  // The port the connected socket sends from.
  std::optional<uint16_t> LocalPort() const;

 private:
  bool Connect(std::string_view host);
  bool Transmit(std::string_view text);

  uint16_t local_port_;
  uint16_t remote_port_;
  int socket_ = -1;
  std::string host_;  // the host text the socket is connected for
};

namespace detail {

enum class SendOutcome { kSent, kRetry, kFailed };
// What one send() result means: only every byte in one go counts as sent; a
// refusal reported for an earlier datagram is worth one more try.
SendOutcome ClassifySend(ssize_t result, std::size_t length, int error);

}  // namespace detail

}  // namespace tessaloom::link
