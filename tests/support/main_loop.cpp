#include "tests/support/main_loop.h"

#include <thread>

namespace tessaloom::testing {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               GMainContext* context) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps only when nothing was ready, so a busy loop is not slowed down.
    if (!g_main_context_iteration(context, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void Pump(std::chrono::milliseconds duration, GMainContext* context) {
  PumpUntil([] { return false; }, duration, context);
}

}  // namespace tessaloom::testing
