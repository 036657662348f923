// A private main context made thread-default for one test, pumped in bounded steps.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tessaloom::link::testing {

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

  // Runs the context until `done` holds or `limit` has passed; returns `done()`.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (!g_main_context_iteration(context_, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  // Dispatches whatever is ready now, a bounded number of times.
  void Settle() const {
    for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
    }
  }

 private:
  GMainContext* context_;
};

}  // namespace tessaloom::link::testing
