#include "link/resolver.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "link/host_name.h"

namespace tessaloom::link {

struct Resolver::Lookup {
  Resolver* owner;  // null once the owner is gone
  GCancellable* cancellable;
  std::string name;
};

namespace {

int64_t Microseconds(std::chrono::milliseconds span) {
  return std::chrono::duration_cast<std::chrono::microseconds>(span).count();
}

}  // namespace

Resolver::Resolver(Lifetimes lifetimes) : lifetimes_(lifetimes) {}

Resolver::~Resolver() {
  for (Lookup* lookup : running_) {
    lookup->owner = nullptr;
    g_cancellable_cancel(lookup->cancellable);
  }
}

std::optional<Resolver::Addresses> Resolver::Known(std::string_view name) {
  if (auto literal = LiteralIpv4(name)) return Addresses{*literal};
  // The system resolver takes a C string: a NUL names no host.
  if (name.empty() || name.find('\0') != std::string_view::npos) return Addresses{};
  if (const Remembered* remembered = Recall(name)) return remembered->addresses;
  return std::nullopt;
}

std::optional<Resolver::Addresses> Resolver::Resolve(std::string_view name) {
  std::optional<Addresses> known = Known(name);
  // Only the newest name asked for is worth a lookup.
  if (waiting_ && *waiting_ != name) waiting_.reset();
  if (!known && !IsRunning(name)) {
    if (running_.size() < kMaxRunning) {
      Start(std::string(name));
    } else {
      waiting_ = std::string(name);
    }
  }
  return known;
}

std::optional<Resolver::Addresses> Resolver::Refresh(std::string_view name) {
  std::erase_if(cache_, [name](const Remembered& entry) { return entry.name == name; });
  return Resolve(name);
}

int Resolver::AddHandler(Handler handler) {
  handlers_.emplace_back(next_handler_id_, std::move(handler));
  return next_handler_id_++;
}

void Resolver::RemoveHandler(int id) {
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

std::vector<std::string> Resolver::Running() const {
  std::vector<std::string> names;
  for (const Lookup* lookup : running_) names.push_back(lookup->name);
  return names;
}

bool Resolver::IsRunning(std::string_view name) const {
  return std::any_of(running_.begin(), running_.end(),
                     [name](const Lookup* lookup) { return lookup->name == name; });
}

void Resolver::Start(std::string name) {
  auto* lookup = new Lookup{this, g_cancellable_new(), std::move(name)};
  running_.push_back(lookup);
  ++lookups_started_;
  GResolver* resolver = g_resolver_get_default();
  // Not asked for IPv4 alone: with that, a machine whose only IPv4 address is
  // loopback would find no name at all, not even in its hosts file.
  g_resolver_lookup_by_name_async(resolver, lookup->name.c_str(), lookup->cancellable,
                                  &Resolver::OnResolved, lookup);
  g_object_unref(resolver);  // the running lookup keeps its own reference
}

void Resolver::OnResolved(GObject* source, GAsyncResult* result, void* data) {
  auto* lookup = static_cast<Lookup*>(data);
  GError* error = nullptr;
  GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
  Addresses addresses;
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

  Resolver* owner = lookup->owner;
  if (owner != nullptr) owner->Finish(lookup, addresses);
  g_object_unref(lookup->cancellable);
  delete lookup;
}

void Resolver::Finish(Lookup* lookup, const Addresses& addresses) {
  std::erase(running_, lookup);
  const std::string name = lookup->name;
  std::erase_if(cache_, [&](const Remembered& entry) { return entry.name == name; });
  if (cache_.size() >= kCacheSize) cache_.erase(cache_.begin());
  const auto life = addresses.empty() ? lifetimes_.failure : lifetimes_.answer;
  cache_.push_back({name, addresses, g_get_monotonic_time() + Microseconds(life)});

  // The waiting name starts before anybody hears this answer, so that a
  // handler asking for yet another name finds the places as they are.
  if (std::optional<std::string> next = std::exchange(waiting_, std::nullopt)) {
    if (!Recall(*next) && !IsRunning(*next)) Start(*next);
  }
  Tell(name, addresses);
}

void Resolver::Tell(const std::string& name, const Addresses& addresses) {
  // A handler may add or remove handlers; only those still there are called.
  std::vector<int> ids;
  for (const auto& entry : handlers_) ids.push_back(entry.first);
  for (int id : ids) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(),
                           [id](const auto& entry) { return entry.first == id; });
    if (it == handlers_.end()) continue;
    Handler handler = it->second;  // a copy: the handler may remove itself
    handler(name, addresses);
  }
}

const Resolver::Remembered* Resolver::Recall(std::string_view name) {
  const int64_t now = g_get_monotonic_time();
  std::erase_if(cache_, [now](const Remembered& entry) { return entry.expires <= now; });
  auto it = std::find_if(cache_.begin(), cache_.end(),
                         [name](const Remembered& entry) { return entry.name == name; });
  return it == cache_.end() ? nullptr : &*it;
}

}  // namespace tessaloom::link
