// The sender of message texts to the gateway: one connected IPv4 UDP socket,
// normally sent from the gateway port itself. Every failure is absorbed: the
// message is lost and the next send starts over with a fresh connection.
// Host names go through the shared Resolver and are resolved again for each
// send: a send never waits for a lookup; while the name is being looked up it
// waits in a short queue instead.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/message.h"
#include "link/resolver.h"

// GLib's own tag, so that this header needs no GLib include.
struct _GSource;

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

  // Sends `text` unchanged as one datagram to the address `host` has now,
  // (re)connecting when needed. A host whose address is not known yet gets
  // the text once it is, in order with the texts sent before; one that cannot
  // be resolved loses them. A send to another host takes the waiting texts
  // along, as Retarget does.
  void Send(std::string_view host, std::string_view text);
  // The texts waiting for a lookup go to `host` instead, once its address is
  // known: the host is the one named at the moment of sending. A name is
  // looked up once it has been the target for kSettle, so the texts an
  // operator passes through while editing cost no lookups and lose nothing.
  void Retarget(std::string_view host);
  static constexpr unsigned kSettleMs = 250;
  // Drops the connection; what waits for a lookup still goes out.
  void Disconnect();
  bool Connected() const { return socket_ >= 0; }
  // Texts waiting for their host's address.
  std::size_t Waiting() const { return waiting_.size(); }
  // `done` runs once every text sent so far has left or was lost: at once
  // when none waits. One at a time; a newer one replaces it.
  void WhenSent(std::function<void()> done);
  // Hears each text lost because its host has no address.
  void SetLostHandler(std::function<void(const std::string& text)> handler) {
    on_lost_ = std::move(handler);
  }
  // The port the connected socket sends from.
  std::optional<uint16_t> LocalPort() const;

 private:
  void OnAnswer(const std::string& name, const Resolver::Addresses& addresses);
  // Sends or drops what waits, as `addresses` say.
  void Release(const Resolver::Addresses& addresses);
  void SendTo(uint32_t address, std::string_view text);
  void Lose(const std::string& text);
  void StopSettle();
  static int OnSettled(void* self);
  bool Connect(uint32_t address);
  bool Transmit(std::string_view text);

  Resolver& resolver_;
  int handler_id_;
  uint16_t local_port_;
  uint16_t remote_port_;
  int socket_ = -1;
  uint32_t address_ = 0;  // the address the socket is connected to
  std::string waiting_host_;
  std::deque<std::string> waiting_;
  std::function<void()> when_sent_;
  ::_GSource* settle_ = nullptr;  // the edit's lookup starts when it fires
  std::function<void(const std::string&)> on_lost_;
};

namespace detail {

enum class SendOutcome { kSent, kRetry, kFailed };
// What one send() result means: only every byte in one go counts as sent; a
// refusal reported for an earlier datagram is worth one more try.
SendOutcome ClassifySend(ssize_t result, std::size_t length, int error);

}  // namespace detail

}  // namespace tessaloom::link
