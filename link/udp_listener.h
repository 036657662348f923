// The listener on the gateway's reporting port: a receiving thread that only
// queues datagrams, and a hand-over that delivers them in batches, in arrival
// order, on the main context that was current when the listener was activated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/message.h"

namespace tessaloom::link {

class UdpListener {
 public:
  struct Datagram {
    std::string text;  // the payload, at most kMaxDatagram bytes
    uint32_t source;   // IPv4, host byte order
  };
  using Handler = std::function<void(std::vector<Datagram>& batch)>;

  explicit UdpListener(uint16_t port = kListenPort);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Runs on the thread that owns the context captured by Activate(), once per
  // batch. It may call Deactivate() or SetHandler(); exceptions are swallowed.
  void SetHandler(Handler handler);

  // Binds 0.0.0.0:port with address reuse and starts receiving. Throws
  // std::runtime_error when the socket cannot be set up; stays inactive then.
  // Does nothing when already active.
  void Activate();
  // Stops receiving and drops whatever has not been handed over yet. After it
  // returns on the owning thread the handler is not called again.
  void Deactivate();
  bool Active() const { return socket_ >= 0; }

  // Datagrams the receiving thread has taken off the socket, over all activations.
  uint64_t DatagramsReceived() const { return received_.load(std::memory_order_acquire); }

 private:
  struct Shared;
  void Receive(int socket, int wake);

  uint16_t port_;
  std::shared_ptr<Shared> shared_;
  int socket_ = -1;
  int wake_ = -1;  // eventfd that cuts the thread's poll short
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

}  // namespace tessaloom::link
