#include "link/gateway_host.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "link/host_name.h"

namespace tessaloom::link {

struct GatewayHost::Lookup {
  GatewayHost* owner;  // null once the owner is gone
  GCancellable* cancellable;
};

GatewayHost::~GatewayHost() {
  for (Lookup* lookup : lookups_) {
    lookup->owner = nullptr;
    g_cancellable_cancel(lookup->cancellable);
  }
}

void GatewayHost::SetHost(std::string_view text) {
  if (text == text_) return;
  text_ = std::string(text);
  // Whatever is still under way answers for an old text.
  for (Lookup* lookup : lookups_) g_cancellable_cancel(lookup->cancellable);

  if (text.empty()) return Replace({});
  if (auto literal = LiteralIpv4(text)) return Replace({*literal});
  // The resolver takes a C string; a text with a NUL in it names no host.
  if (text.find('\0') == std::string_view::npos) {
    auto* lookup = new Lookup{this, g_cancellable_new()};
    lookups_.push_back(lookup);
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, text_.c_str(), lookup->cancellable,
                                    &GatewayHost::OnResolved, lookup);
    g_object_unref(resolver);  // the running lookup keeps its own reference
  }
  // Last, because the change handler may do anything with us.
  Replace({});
}

bool GatewayHost::Contains(uint32_t ipv4) const {
  return std::find(addresses_.begin(), addresses_.end(), ipv4) != addresses_.end();
}

void GatewayHost::OnResolved(GObject* source, GAsyncResult* result, void* data) {
  auto* lookup = static_cast<Lookup*>(data);
  GError* error = nullptr;
  GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
  std::vector<uint32_t> addresses;
  for (GList* item = found; item != nullptr; item = item->next) {
    auto* address = G_INET_ADDRESS(item->data);
    if (g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV4) continue;
    const guint8* bytes = g_inet_address_to_bytes(address);
    uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                     (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
    if (std::find(addresses.begin(), addresses.end(), value) == addresses.end()) {
      addresses.push_back(value);
    }
  }
  g_resolver_free_addresses(found);
  if (error != nullptr) g_error_free(error);

  // A cancelled lookup may still come back with an answer: it is stale all the same.
  bool stale = g_cancellable_is_cancelled(lookup->cancellable);
  if (lookup->owner != nullptr)
    lookup->owner->Finish(lookup, stale ? std::vector<uint32_t>{} : std::move(addresses));
  g_object_unref(lookup->cancellable);
  delete lookup;
}

void GatewayHost::Finish(Lookup* lookup, std::vector<uint32_t> addresses) {
  bool current = !lookups_.empty() && lookups_.back() == lookup &&
                 !g_cancellable_is_cancelled(lookup->cancellable);
  lookups_.erase(std::remove(lookups_.begin(), lookups_.end(), lookup), lookups_.end());
  if (current) Replace(std::move(addresses));
}

void GatewayHost::Replace(std::vector<uint32_t> addresses) {
  if (addresses == addresses_) return;
  addresses_ = std::move(addresses);
  if (on_change_) on_change_();
}

}  // namespace tessaloom::link
