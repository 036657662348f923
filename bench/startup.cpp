/*
 * Measures a program from outside over one X connection, opened once and lent to the child of each
 * measurement. The connection has to outlive the child, which holds because the child is a local
 * of the measuring call.
 */
#include "bench/startup.h"

#include <X11/Xlib.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "bench/child.h"

namespace tessaloom::bench {

struct StartupProbe::Impl {
  Display* display = nullptr;
};

namespace {

int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

StartupProbe::StartupProbe() : impl_(new Impl) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) {
    // A constructor that throws gets no destructor call, so impl_ is freed by hand.
    delete impl_;
    throw std::runtime_error("no X display for the start-up probe");
  }
  // A window may be gone before its property is read.
  XSetErrorHandler(IgnoreXErrors);
}

StartupProbe::~StartupProbe() {
  XCloseDisplay(impl_->display);
  delete impl_;
}

StartupSample StartupProbe::Measure(const std::string& program,
                                    const std::vector<std::string>& args, int settle_ms) {
  ChildProgram::Options options;
  options.args = args;
  ChildProgram child(impl_->display, program, options);
  StartupSample sample;
  sample.map_ms = child.MapMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  // Read while the child still lives: its destructor runs after the sample is filled.
  sample.rss_kb = child.RssKb();
  return sample;
}

}  // namespace tessaloom::bench
