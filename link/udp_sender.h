// The sender of message texts to the gateway: one connected IPv4 UDP socket,
// normally sent from the gateway port itself. Every failure is absorbed: the
// message is lost and the next send starts over with a fresh connection.
// Host names go through the shared Resolver: a send never waits for a lookup;
// while the name is being looked up it waits in a short queue instead.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "link/message.h"
#include "link/resolver.h"

namespace tessaloom::link {

class UdpSender {
 public:
  // Sends waiting for a lookup; more are lost. Holds a few configurations.
  static constexpr std::size_t kMaxWaiting = 64;

  explicit UdpSender(Resolver& resolver, uint16_t local_port = kGatewayPort,
                     uint16_t remote_port = kGatewayPort);
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  // Sends `text` unchanged as one datagram to `host`, connecting first when
  // needed; a different host than the connected one drops the connection. A
  // host whose address is not known yet gets the text once it is, in order
  // with the texts sent to it before; one that cannot be resolved loses them.
  // Sending to another host meanwhile loses them too.
  void Send(std::string_view host, std::string_view text);
  // Drops the connection and whatever waits for a lookup.
  void Disconnect();
  bool Connected() const { return socket_ >= 0; }
  // Texts waiting for their host's address.
  std::size_t Waiting() const { return waiting_.size(); }
  // The port the connected socket sends from.
  std::optional<uint16_t> LocalPort() const;

 private:
  void OnAnswer(const std::string& name, const Resolver::Addresses& addresses);
  void SendTo(std::string_view host, uint32_t address, std::string_view text);
  bool Connect(std::string_view host, uint32_t address);
  bool Transmit(std::string_view text);

  Resolver& resolver_;
  int handler_id_;
  uint16_t local_port_;
  uint16_t remote_port_;
  int socket_ = -1;
  std::string host_;  // the host text the socket is connected for
  std::string waiting_host_;
  std::deque<std::string> waiting_;
};

namespace detail {

enum class SendOutcome { kSent, kRetry, kFailed };
// What one send() result means: only every byte in one go counts as sent; a
// refusal reported for an earlier datagram is worth one more try.
SendOutcome ClassifySend(ssize_t result, std::size_t length, int error);

}  // namespace detail

}  // namespace tessaloom::link
