// The addresses of the gateway host, for telling the gateway's datagrams from
// anybody else's. Names go through the shared Resolver, so that typing a host
// name never stalls the GUI thread and a burst of edits costs two lookups.
// Use from one thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/resolver.h"

namespace tessaloom::link {

class GatewayHost {
 public:
  explicit GatewayHost(Resolver& resolver);
  ~GatewayHost();
  GatewayHost(const GatewayHost&) = delete;
  GatewayHost& operator=(const GatewayHost&) = delete;

  // "" gives no address, "localhost" (any case) 127.0.0.1 and a dotted IPv4
  // address itself, at once, and so does a name the resolver still remembers.
  // Any other name is looked up; the set stays empty until every IPv4 address
  // of the answer is in. A newer text supersedes a lookup still under way, and
  // any later answer for the current text (a send may ask again) applies too.
  // The same text again changes nothing.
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

  Resolver& resolver_;
  int handler_id_;
  std::string text_;
  std::vector<uint32_t> addresses_;
  bool resolving_ = false;
  std::function<void()> on_change_;
};

}  // namespace tessaloom::link
