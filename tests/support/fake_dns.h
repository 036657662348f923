// A name server on a loopback address that answers only when a test says so:
// lookups that hang, fail or come back on cue, through the system's real
// resolver. Test programs linked with fake_dns_main.cpp point their own
// resolver at it in a private mount namespace (resolv.conf and the hosts line
// of nsswitch.conf bind-mounted over), so nothing outside the process sees it.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace tessaloom::testing {

class FakeDns {
 public:
  // Binds UDP port 53 on the first free one of 127.53.0.1, .2, ...; throws
  // when none can be bound.
  FakeDns();
  ~FakeDns();
  FakeDns(const FakeDns&) = delete;
  FakeDns& operator=(const FakeDns&) = delete;

  const std::string& Address() const { return address_; }

  // From now on `name` has the IPv4 address `ipv4`; a query held for it is answered now.
  void Answer(const std::string& name, const std::string& ipv4);
  // From now on `name`, and any name made of it and a search domain, does not exist.
  void Refuse(const std::string& name);
  // From now on queries for `name` are answered (or refused) only `delay`
  // after they arrive: a slow name server.
  void Delay(const std::string& name, std::chrono::milliseconds delay);
  // Every query held so far is refused now, so no lookup hangs on.
  void RefuseHeld();
  // The name of every query so far, in arrival order (lower case).
  std::vector<std::string> Queries() const;

 private:
  struct Query {
    sockaddr_in from;
    std::string packet;
    std::string name;
    std::chrono::steady_clock::time_point due{};  // held at least until then
  };
  void Run();
  bool Known(const std::string& name) const;  // with mutex_ held
  void Reply(const Query& query);             // with mutex_ held

  std::string address_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> answers_;  // network byte order
  std::set<std::string> refused_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::vector<Query> held_;
  std::vector<std::string> queries_;
  std::thread thread_;
};

// A line of the hosts file that fake_dns_main.cpp provides.
inline constexpr const char* kHostsName = "127.0.0.2 gw.hosts.test";

// The server that fake_dns_main.cpp set up for this process, or null; then
// FakeDnsMissing() says why (the test skips with it).
FakeDns* TestDns();
const std::string& FakeDnsMissing();

}  // namespace tessaloom::testing
