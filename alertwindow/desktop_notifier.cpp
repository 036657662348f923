/*
 * Sends notifications over a session-bus connection of its own and runs a callback when one of
 * them is clicked. Show sends at once when the service is ready; otherwise it parks the request in
 * waiting_ and starts Connect, whose replies run OnConnected and then OnCapabilities, which sends
 * what is parked. The replies to Send supply the ids that OnAction matches clicks against. The
 * calls share cancel_, and a callback that finds its call cancelled must not touch `data`, since
 * the destructor has run.
 */
#include "alertwindow/desktop_notifier.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "link/utf8.h"

namespace tessaloom::alertwindow {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 10'000;
// The 33rd accepted notification pushes out the first one's id, after which a click on that first
// one is ignored.
constexpr std::size_t kKeptIds = 32;
constexpr std::size_t kSummaryChars = 120;
constexpr std::size_t kBodyChars = 400;

// The session bus's address, without starting one: no autolaunch.
std::optional<std::string> SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  // In a D-Bus address a comma or semicolon ends a value, so the path is escaped: a space, for
  // one, becomes %20.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// Valid UTF-8, at most `chars` characters, an ellipsis where it was cut.
std::string Readable(const std::string& bytes, std::size_t chars) {
  std::string text = link::ToDisplayUtf8(bytes);
  const glong length = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
  if (static_cast<std::size_t>(length) <= chars) return text;
  // The character limit becomes a byte position, so the cut cannot split a multi-byte character: a
  // limit of 400 over two-byte letters keeps 800 bytes.
  const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(chars));
  text.resize(static_cast<std::size_t>(end - text.c_str()));
  return text + "\u2026";
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::function<void()> activated)
    : activated_(std::move(activated)), cancel_(g_cancellable_new()) {}

DesktopNotifier::~DesktopNotifier() {
  // Cancelled before anything is released: pending calls then finish with G_IO_ERROR_CANCELLED, by
  // which their callbacks know that this object is gone.
  g_cancellable_cancel(cancel_);
  Drop();
  g_object_unref(cancel_);
}

void DesktopNotifier::Drop() {
  if (!bus_) return;
  // The connection can outlive our reference while GIO still holds it, so whatever would call back
  // with `this` is removed before the unref.
  if (action_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
  action_subscription_ = 0;
  g_signal_handlers_disconnect_matched(bus_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  g_object_unref(bus_);
  bus_ = nullptr;
  ready_ = false;
  ids_.clear();
}

void DesktopNotifier::Connect() {
  if (bus_ || connecting_) return;
  const std::optional<std::string> address = SessionBusAddress();
  // connecting_ stays false here, which tells Show that there is nothing to wait for.
  if (!address) return;
  connecting_ = true;
  g_dbus_connection_new_for_address(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel_, &DesktopNotifier::OnConnected, this);
}

void DesktopNotifier::OnConnected(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (!bus) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // we are gone
    auto* self = static_cast<DesktopNotifier*>(data);
    self->connecting_ = false;
    // The parked notification is given up with the failed attempt; a later Show parks its own and
    // tries again.
    self->waiting_.reset();
    return;
  }
  auto* self = static_cast<DesktopNotifier*>(data);
  self->connecting_ = false;
  self->bus_ = bus;
  // Our own connection, not the process's shared one: when the bus goes away
  // it must not end the program.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(&DesktopNotifier::OnClosed), self);
  // Signals about other programs' notifications can arrive here as well, hence the id check in
  // OnAction.
  self->action_subscription_ = g_dbus_connection_signal_subscribe(
      bus, kService, kService, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &DesktopNotifier::OnAction, self, nullptr);
  g_dbus_connection_call(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         self->cancel_, &DesktopNotifier::OnCapabilities, self);
}

void DesktopNotifier::OnCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A failure other than cancellation, such as no answer within ten seconds, still makes the
  // notifier ready; markup_ is then left as it was.
  if (!reply) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;
  }
  auto* self = static_cast<DesktopNotifier*>(data);
  self->ready_ = true;
  if (reply) {
    GVariantIter* caps = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    // "&s" borrows the string from the reply, so it is neither freed nor used after the unref.
    while (g_variant_iter_next(caps, "&s", &cap)) {
      if (g_strcmp0(cap, "body-markup") == 0) self->markup_ = true;
    }
    g_variant_iter_free(caps);
    g_variant_unref(reply);
  }
  // Only now is it known how the body is read.
  if (self->waiting_ && self->bus_) {
    const Waiting w = std::move(*self->waiting_);
    self->waiting_.reset();
    self->Send(w);
  }
}

void DesktopNotifier::OnClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
  static_cast<DesktopNotifier*>(data)->Drop();
}

void DesktopNotifier::Show(const std::string& summary, const std::string& body,
                           const char* category, bool urgent) {
  // The category is held as a bare pointer, so it must stay valid until Send has run, which may be
  // well after Show returns; a string literal does.
  Waiting w{summary, body, category, urgent};
  if (!bus_ || !ready_) {
    waiting_ = std::move(w);
    Connect();
    if (!connecting_ && !bus_) waiting_.reset();  // no bus at all
    return;
  }
  Send(w);
}

void DesktopNotifier::Send(const Waiting& w) {
  std::string body = Readable(w.body, kBodyChars);
  // Escaping follows the cut, so the limit counts what is read and no entity is split: "a<b"
  // counts as three characters and is sent as "a&lt;b".
  if (markup_) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Show Tessaloom");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tessaloom"));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(w.category));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(w.urgent ? 2 : 1));
  // Replacing id 0 asks for a new notification and -1 leaves the expiry to the service. The
  // builders are consumed here, and the call takes over the floating result, so nothing is freed.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", "Tessaloom", 0u, "tessaloom",
                    Readable(w.summary, kSummaryChars).c_str(), body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus_, kService, kPath, kService, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_,
                         &DesktopNotifier::OnNotified, this);
}

void DesktopNotifier::OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_error_free(error);  // no service, or it refused: nothing to remember
    return;
  }
  auto* self = static_cast<DesktopNotifier*>(data);
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  self->ids_.push_back(id);
  if (self->ids_.size() > kKeptIds) self->ids_.pop_front();
}

void DesktopNotifier::OnAction(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifier*>(data);
  // g_variant_get requires a matching type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  if (g_strcmp0(action, "default") != 0) return;
  if (std::find(self->ids_.begin(), self->ids_.end(), id) == self->ids_.end()) return;
  if (self->activated_) self->activated_();
}

}  // namespace tessaloom::alertwindow
