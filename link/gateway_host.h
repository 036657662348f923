// The addresses of the gateway host, for telling the gateway's datagrams from
// anybody else's. Names go through the shared Resolver, so that typing a host
// name never stalls the GUI thread; a name is looked up once the text has
// been still for a moment, so the prefixes of a name being typed cost no
// lookups. A failed lookup is tried again later, less and less often, and a
// found name is asked again now and then, so a name server that comes up
// late or a gateway that moved is followed without the operator.
// Use from one thread only; its timers run on the thread-default main context.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/resolver.h"

namespace tessaloom::link {

class GatewayHost {
 public:
  struct Pacing {
    std::chrono::milliseconds settle{250};  // stillness before a typed name is looked up
    std::chrono::milliseconds first_retry{std::chrono::seconds(1)};  // doubled after each failure
    std::chrono::milliseconds longest_retry{std::chrono::seconds(30)};
    std::chrono::milliseconds refresh{std::chrono::seconds(30)};  // after an answer
  };

  explicit GatewayHost(Resolver& resolver) : GatewayHost(resolver, Pacing{}) {}
  GatewayHost(Resolver& resolver, Pacing pacing);
  ~GatewayHost();
  GatewayHost(const GatewayHost&) = delete;
  GatewayHost& operator=(const GatewayHost&) = delete;

  // "" gives no address, "localhost" (any case) 127.0.0.1 and a dotted IPv4
  // address itself, at once, and so does a name the resolver still remembers.
  // Any other name is looked up; the set stays empty until its answer is in.
  // Any answer for the current text (a send asks too) applies, the newest
  // last. The same text again changes nothing.
  void SetHost(std::string_view text);
  const std::string& Host() const { return text_; }

  bool Contains(uint32_t ipv4) const;                                    // host byte order
  const std::vector<uint32_t>& Addresses() const { return addresses_; }  // host byte order

  // Called whenever the address set changes (also from inside SetHost).
  void SetChangeHandler(std::function<void()> handler) { on_change_ = std::move(handler); }

  // True while the current text waits for its first answer.
  bool Resolving() const { return resolving_; }

 private:
  void OnAnswer(const std::string& name, const Resolver::Addresses& addresses);
  void Replace(std::vector<uint32_t> addresses);
  // The next lookup after an answer: soon and then less often after a
  // failure, now and then after addresses.
  void Plan(const Resolver::Addresses& addresses);
  // Asks for the current text again after `delay`, instead of any other plan.
  void AskAfter(std::chrono::milliseconds delay, bool fresh);
  void StopTimer();
  static gboolean OnTimer(gpointer self);

  Resolver& resolver_;
  Pacing pacing_;
  int handler_id_;
  std::string text_;
  std::vector<uint32_t> addresses_;
  bool resolving_ = false;
  std::function<void()> on_change_;
  GSource* timer_ = nullptr;
  bool fresh_ = false;  // the timer's lookup ignores what the resolver remembers
  std::chrono::milliseconds retry_;
};

}  // namespace tessaloom::link
