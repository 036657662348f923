#include "link/gateway_host.h"

#include <algorithm>
#include <utility>

namespace tessaloom::link {

GatewayHost::GatewayHost(Resolver& resolver)
    : resolver_(resolver),
      handler_id_(resolver.AddHandler(
          [this](const std::string& name, const Resolver::Addresses& addresses) {
            OnAnswer(name, addresses);
          })) {}

GatewayHost::~GatewayHost() {
  resolver_.RemoveHandler(handler_id_);
}

void GatewayHost::SetHost(std::string_view text) {
  if (text == text_) return;
  text_ = std::string(text);
  resolving_ = false;
  std::optional<Resolver::Addresses> known = resolver_.Resolve(text_);
  resolving_ = !known;
  // Last, because the change handler may do anything with us.
  Replace(known ? std::move(*known) : std::vector<uint32_t>{});
}

bool GatewayHost::Contains(uint32_t ipv4) const {
  return std::find(addresses_.begin(), addresses_.end(), ipv4) != addresses_.end();
}

void GatewayHost::OnAnswer(const std::string& name, const Resolver::Addresses& addresses) {
  if (name != text_) return;
  resolving_ = false;
  Replace(addresses);
}

void GatewayHost::Replace(std::vector<uint32_t> addresses) {
  if (addresses == addresses_) return;
  addresses_ = std::move(addresses);
  if (on_change_) on_change_();
}

}  // namespace tessaloom::link
