// The addresses of the gateway host, for telling the gateway's datagrams from
// anybody else's. Names are looked up in the background, so that typing a host
// name never stalls the GUI thread. Use from one thread only; lookup results
// arrive on that thread's default main context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// GLib's own tags, so that this header needs no GLib include.
struct _GObject;
struct _GAsyncResult;

namespace tessaloom::link {

class GatewayHost {
 public:
  GatewayHost() = default;
  ~GatewayHost();
  GatewayHost(const GatewayHost&) = delete;
  GatewayHost& operator=(const GatewayHost&) = delete;

  // "" gives no address, "localhost" (any case) 127.0.0.1 and a dotted IPv4
  // address itself, at once. Any other text is looked up; the set stays empty
  // until every IPv4 address of the answer is in. A newer text supersedes a
  // lookup still under way. The same text again changes nothing.
  void SetHost(std::string_view text);
  const std::string& Host() const { return text_; }

  bool Contains(uint32_t ipv4) const;                                    // host byte order
  const std::vector<uint32_t>& Addresses() const { return addresses_; }  // host byte order

  // Called whenever the address set changes (also from inside SetHost).
  void SetChangeHandler(std::function<void()> handler) { on_change_ = std::move(handler); }

  // True while any lookup started here, current or superseded, has not come back.
  bool Resolving() const { return !lookups_.empty(); }

 private:
  struct Lookup;
  static void OnResolved(::_GObject* source, ::_GAsyncResult* result, void* data);
  void Finish(Lookup* lookup, std::vector<uint32_t> addresses);
  void Replace(std::vector<uint32_t> addresses);

  std::string text_;
  std::vector<uint32_t> addresses_;
  std::vector<Lookup*> lookups_;  // not yet come back; only the last one counts
  std::function<void()> on_change_;
};

}  // namespace tessaloom::link
