// Running a GLib main context from a test in bounded steps: the default one
// (the windows') or a private one made thread-default for one test.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace tessaloom::testing {

// Runs `context` (nullptr: the default one) until `done` holds or `limit` has
// passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(3),
               GMainContext* context = nullptr);
// Runs `context` for `duration`, whatever happens.
void Pump(std::chrono::milliseconds duration = std::chrono::milliseconds(30),
          GMainContext* context = nullptr);

class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~PrivateContext() {
    Settle();  // what is still due, such as a cancelled lookup, ends here
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

  GMainContext* get() const { return context_; }

  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return testing::PumpUntil(done, limit, context_);
  }

  // Dispatches whatever is ready now, a bounded number of times.
  void Settle() const {
    for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
    }
  }

 private:
  GMainContext* context_;
};

}  // namespace tessaloom::testing
