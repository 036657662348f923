// A session bus of the test's own (a dbus-daemon child) and, on it, a
// freedesktop Notifications service that records every Notify call and can
// click a notification as a desktop would. It runs on a thread of its own,
// so it answers while the test waits.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaloom::testing {

class NotificationService {
 public:
  struct Call {
    std::string app, icon, summary, body, category, desktop_entry;
    std::vector<std::string> actions;
    std::uint32_t id = 0;
  };

  // `dir` holds the bus's socket.
  explicit NotificationService(const std::string& dir);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Empty when the bus or the service did not start.
  const std::string& Address() const { return address_; }
  const std::string& Failure() const { return failure_; }

  std::vector<Call> Calls();
  // How often a client asked for the capabilities, which it does on joining.
  int CapabilityQueries();
  // Waits, at most `limit`, until `count` calls came.
  bool WaitForCalls(std::size_t count, std::chrono::milliseconds limit);
  // The operator clicks notification `id`.
  void Click(std::uint32_t id);

 private:
  void Run();
  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                       gpointer self);

  pid_t daemon_ = -1;
  std::string address_, failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  int capability_queries_ = 0;
  bool ready_ = false, stop_ = false;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

}  // namespace tessaloom::testing
