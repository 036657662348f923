// Desktop notifications through the freedesktop Notifications service on the
// session bus. Every D-Bus call is asynchronous: a slow or missing service
// never holds the GUI thread. Without a session bus nothing is shown.
#pragma once

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace tessaloom::alertwindow {

class DesktopNotifier {
 public:
  // `activated` runs when the operator clicks one of our notifications.
  explicit DesktopNotifier(std::function<void()> activated);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // `summary` and `body` are bytes from the network: shown as valid UTF-8,
  // cut to a readable length, never taken as markup.
  void Show(const std::string& summary, const std::string& body, const char* category, bool urgent);
  // Starts joining the session bus ahead of the first notification; Show
  // does it too. Nothing happens while connected or connecting.
  void Connect();

 private:
  struct Waiting {
    std::string summary, body;
    const char* category;
    bool urgent;
  };
  void Send(const Waiting& w);
  static void OnConnected(GObject* source, GAsyncResult* result, gpointer self);
  static void OnCapabilities(GObject* source, GAsyncResult* result, gpointer self);
  static void OnNotified(GObject* source, GAsyncResult* result, gpointer self);
  static void OnClosed(GDBusConnection* bus, gboolean remote, GError* error, gpointer self);
  static void OnAction(GDBusConnection* bus, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* signal, GVariant* parameters,
                       gpointer self);
  void Drop();

  std::function<void()> activated_;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool connecting_ = false;
  bool ready_ = false;   // connected, and the service's capabilities are known
  bool markup_ = false;  // the service reads the body as markup
  guint action_subscription_ = 0;
  std::deque<guint32> ids_;         // our recent notifications
  std::optional<Waiting> waiting_;  // the newest, while the bus connects
};

}  // namespace tessaloom::alertwindow
