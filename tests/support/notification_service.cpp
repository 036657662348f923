/*
 * Starts a dbus-daemon child, reads the address it prints and hands it to a second thread, which
 * connects, exports the Notifications object and claims its name on the bus. The constructor waits
 * on changed_ until that thread sets ready_ under mutex_ together with the outcome. From then on
 * the thread iterates its own context and OnMethod records into calls_, which the test's thread
 * reads under the same mutex. On destruction the thread goes before the daemon, so it can still
 * close its connection properly.
 */
#include "tests/support/notification_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessaloom::testing {
namespace {

// GDBus checks incoming calls against these signatures before OnMethod runs, so the unpacking of
// Notify there can rely on the argument types. A signature changed here must change in that format
// string too.
constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// The first line the child writes to `fd`, waiting at most five seconds.
std::string ReadLine(int fd) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The line may arrive in pieces, so reads are collected until a newline shows up. Polling in
  // steps of 100 ms brings the deadline check round even when the child stays silent.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file: the child closed its end, as it does when it exits before printing anything.
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Without a newline find gives npos and substr keeps all that came, so an empty result means no
  // text before the first newline.
  return line.substr(0, line.find('\n'));
}

}  // namespace

NotificationService::NotificationService(const std::string& dir) {
  int out[2];
  if (pipe(out) != 0) {
    failure_ = "no pipe";
    return;
  }
  const std::string listen = "--address=unix:path=" + dir + "/bus";
  // --print-address=1 writes the address to descriptor 1, which the dup2 below turns into the
  // pipe. With --nofork the spawned process stays the daemon itself, so daemon_ is the pid to
  // signal and reap.
  const char* args[] = {"dbus-daemon",  "--session",         "--nofork", "--nopidfile",
                        listen.c_str(), "--print-address=1", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int error =
      posix_spawnp(&daemon_, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy of the write end still open, ReadLine would not see end of file when the daemon
  // dies early and would sit out its five seconds.
  close(out[1]);
  if (error != 0) {
    // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling a
    // stranger.
    daemon_ = -1;
    close(out[0]);
    failure_ = "dbus-daemon did not start";
    return;
  }
  const std::string address = ReadLine(out[0]);
  close(out[0]);
  // No thread runs yet on this path; the destructor sees that from joinable() and still ends the
  // daemon.
  if (address.empty()) {
    failure_ = "dbus-daemon gave no address";
    return;
  }
  thread_ = std::thread([this, address] {
    context_ = g_main_context_new();
    // GDBus delivers an object's method calls to the context that is thread-default when the
    // object is registered. Pushing this one first makes OnMethod run on this thread, inside Run.
    g_main_context_push_thread_default(context_);
    GError* e = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    bool owned = false;
    if (bus_) {
      g_dbus_connection_set_exit_on_close(bus_, FALSE);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          &NotificationService::OnMethod, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      // The registration holds its own reference to the interface description, so the node can go.
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // RequestName answers 1 when the caller became the name's primary owner; another answer or
        // a failed call leaves owned false.
        owned = result == 1;
        g_variant_unref(reply);
      }
    } else {
      g_error_free(e);
    }
    {
      std::lock_guard lock(mutex_);
      // Set on failure as well, so the constructor learns of it at once instead of waiting ten
      // seconds.
      ready_ = true;
      if (owned) {
        address_ = address;
      } else {
        failure_ = "the service could not take its name";
      }
    }
    changed_.notify_all();
    // Runs even when the set-up failed, so the destructor stops the thread the same way in both
    // cases.
    Run();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  });
  std::unique_lock lock(mutex_);
  // The predicate also covers a thread that was ready before this wait began, whose notification
  // nobody heard.
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
  if (!ready_) failure_ = "the service did not start";
}

NotificationService::~NotificationService() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    // The thread may be blocked in an iteration with no event due. A wakeup that comes just before
    // it blocks is not lost: the next iteration then returns without blocking, and Run sees stop_.
    g_main_context_wakeup(context_);
    thread_.join();
  }
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
}

void NotificationService::Run() {
  for (;;) {
    {
      // The lock ends before the iteration: OnMethod takes the same mutex on this thread and would
      // deadlock.
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    g_main_context_iteration(context_, TRUE);
  }
}

void NotificationService::OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, gpointer data) {
  // Runs on the service's thread. Each branch answers the invocation, since the client would
  // otherwise wait for its timeout.
  auto* self = static_cast<NotificationService*>(data);
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    {
      std::lock_guard lock(self->mutex_);
      ++self->capability_queries_;
    }
    const gchar* caps[] = {"body", "body-markup", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "recorder", "tessaloom tests", "1", "1.2"));
  } else if (g_strcmp0(method, "Notify") == 0) {
    Call call;
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // The "&s" strings are borrowed from the parameters and are copied into the Call; the actions
    // iterator and the hints are owned here and released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    call.app = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* text = nullptr;
    // A missing hint, or one that is not a string, leaves the field empty. The text belongs to
    // hints, so it is copied before the unref.
    if (g_variant_lookup(hints, "category", "&s", &text)) call.category = text;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &text)) call.desktop_entry = text;
    g_variant_unref(hints);
    {
      std::lock_guard lock(self->mutex_);
      // Ids are positions in calls_ plus one: the first call gets 1, the third 3. A Notify that
      // replaces an earlier one is appended as well and gets a new id.
      call.id = static_cast<std::uint32_t>(self->calls_.size() + 1);
      self->calls_.push_back(call);
    }
    self->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
  } else {
    // CloseNotification ends up here and gets an empty reply; the recorded calls stay.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::vector<NotificationService::Call> NotificationService::Calls() {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, so the caller can walk it while the service's thread appends.
  return calls_;
}

int NotificationService::CapabilityQueries() {
  std::lock_guard lock(mutex_);
  return capability_queries_;
}

bool NotificationService::WaitForCalls(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Counts from the start of the service: after two recorded calls, waiting for the next one takes
  // a count of 3.
  return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
}

void NotificationService::Click(std::uint32_t id) {
  // With no destination the signal goes to every subscriber on the bus. "default" is the action
  // key the notification specification gives to a click on the notification itself.
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, "default"), nullptr);
}

}  // namespace tessaloom::testing
