/*
 * Keeps the address list of the current host text up to date. SetHost() uses an answer the
 * resolver already knows or starts a timer; OnTimer() asks the resolver, and answers arrive at
 * once or through the handler, both ending in OnAnswer(). That plans the next lookup and then
 * publishes the list. One timer at most is pending.
 */
#include "link/gateway_host.h"

#include <algorithm>
#include <utility>

#include "link/host_name.h"

namespace tessaloom::link {

GatewayHost::GatewayHost(Resolver& resolver, Pacing pacing)
    : resolver_(resolver),
      pacing_(pacing),
      handler_id_(resolver.AddHandler(
          [this](const std::string& name, const Resolver::Addresses& addresses) {
            OnAnswer(name, addresses);
          })),
      retry_(pacing.first_retry) {}

GatewayHost::~GatewayHost() {
  StopTimer();
  // The handler captures this, so it must not outlive the object.
  resolver_.RemoveHandler(handler_id_);
}

namespace {

// A text that only a lookup can turn into addresses.
bool IsName(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos && !LiteralIpv4(text);
}

}  // namespace

void GatewayHost::SetHost(std::string_view text) {
  if (text == text_) return;
  text_ = std::string(text);
  StopTimer();
  retry_ = pacing_.first_retry;
  std::optional<Resolver::Addresses> known = resolver_.Known(text_);
  resolving_ = !known;
  if (!known) {
    // Each further change of the text restarts this delay, so only a text that stays put for the
    // settle time is looked up.
    AskAfter(pacing_.settle, false);
  } else if (IsName(text_)) {
    // Literal addresses and empty texts get no timer, as a repeated lookup could not change them.
    Plan(*known);
  }
  // Last, because the change handler may do anything with us.
  Replace(known ? std::move(*known) : std::vector<uint32_t>{});
}

bool GatewayHost::Contains(uint32_t ipv4) const {
  return std::find(addresses_.begin(), addresses_.end(), ipv4) != addresses_.end();
}

void GatewayHost::OnAnswer(const std::string& name, const Resolver::Addresses& addresses) {
  // A late answer for a text replaced in the meantime is ignored.
  if (name != text_) return;
  resolving_ = false;
  Plan(addresses);
  Replace(addresses);
}

void GatewayHost::Plan(const Resolver::Addresses& addresses) {
  if (addresses.empty()) {
    // The wait doubles with each empty answer: a first_retry of 5 s gives 5, 10, 20 s, capped at
    // longest_retry.
    AskAfter(retry_, true);
    retry_ = std::min(retry_ * 2, pacing_.longest_retry);
  } else {
    retry_ = pacing_.first_retry;
    AskAfter(pacing_.refresh, true);
  }
}

void GatewayHost::Replace(std::vector<uint32_t> addresses) {
  // The order counts too: the same addresses in another order are a change.
  if (addresses == addresses_) return;
  addresses_ = std::move(addresses);
  if (on_change_) on_change_();
}

void GatewayHost::AskAfter(std::chrono::milliseconds delay, bool fresh) {
  StopTimer();
  fresh_ = fresh;
  timer_ = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(timer_, &GatewayHost::OnTimer, this, nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(timer_, context);
  g_main_context_unref(context);
}

void GatewayHost::StopTimer() {
  if (timer_ == nullptr) return;
  g_source_destroy(timer_);
  // Destroying detaches the source from its context; this drops our own reference.
  g_source_unref(timer_);
  timer_ = nullptr;
}

gboolean GatewayHost::OnTimer(gpointer data) {
  auto* self = static_cast<GatewayHost*>(data);
  // Let go before asking, because an immediate answer sets a new timer_ through Plan(). Returning
  // G_SOURCE_REMOVE ends only the source that fired.
  g_source_unref(self->timer_);
  self->timer_ = nullptr;
  const std::optional<Resolver::Addresses> known =
      self->fresh_ ? self->resolver_.Refresh(self->text_) : self->resolver_.Resolve(self->text_);
  // Without an immediate result, the registered handler delivers the answer later.
  if (known) self->OnAnswer(self->text_, *known);
  return G_SOURCE_REMOVE;
}

}  // namespace tessaloom::link
