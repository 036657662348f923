/*
 * Looks at and steers GTK windows through Xlib, beneath the toolkit, and runs Xvfb and openbox as
 * child processes. The geometry helpers ask the X server for the client window's place and the
 * manager's frame extents, from which tests take points for the synthetic pointer.
 * WindowManagerDisplay first starts a server, then points DISPLAY at it, then starts the manager
 * and waits until a probe window gets framed. Children are ended and reaped through End and
 * Exited, and a pid of -1 means there is none.
 */
#include "tests/support/x_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/app_fixture.h"

// Xlib's macros (None, Bool, ...) break gtest's headers, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace tessaloom::testing {
namespace {

// Starts `argv` with stdout and stderr on /dev/null and `env` as its
// environment; -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, vars;
  // The pointers lead into the caller's strings, which outlive the call; posix_spawnp does not
  // write through them.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// Ends a child we started: politely first, then for sure.
void End(pid_t pid) {
  // Needed for more than tidiness: kill with -1 would signal every process the user may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Up to 500 waits of 10 ms, so about five seconds to end by itself before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool Exited(pid_t pid) {
  // A true result has also reaped the child. Its pid may then be reused, so the caller must forget
  // it.
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

Size XSize(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  // Asks the server, not GTK's cached allocation. The window must be realized, or it has no X
  // window to ask about.
  XGetGeometry(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &root, &x, &y, &width, &height,
               &border, &depth);
  return {static_cast<int>(width), static_cast<int>(height)};
}

bool Managed(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &root, &parent, &children, &count))
    return false;
  // Xlib allocates the list of children although only the parent matters here.
  if (children) XFree(children);
  // An unmanaged toplevel is a direct child of the root window; a reparenting manager puts its
  // frame in between.
  return parent != root;
}

namespace {

::Display* XDisplayOf(GtkWindow* window) {
  return GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(window)));
}

struct Frame {
  Point origin;  // of the client window, on the root window
  Size size;
  // Widths of the manager's borders around the client; they stay 0 when the property is missing.
  long left = 0, right = 0, top = 0, bottom = 0;
};

Frame FrameOf(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  ::Display* x = GDK_WINDOW_XDISPLAY(gdk);
  Frame frame;
  ::Window child = 0;
  // The parent of a managed window is its frame, so its own x and y would be relative to that.
  // Translating its corner (0, 0) gives the place on the root window.
  XTranslateCoordinates(x, GDK_WINDOW_XID(gdk), DefaultRootWindow(x), 0, 0, &frame.origin.x,
                        &frame.origin.y, &child);
  frame.size = XSize(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, GDK_WINDOW_XID(gdk), XInternAtom(x, "_NET_FRAME_EXTENTS", False), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count == 4) {
    // Xlib hands out 32-bit property items as an array of long, also where long has 64 bits. The
    // order is left, right, top, bottom.
    const auto* extents = reinterpret_cast<const long*>(data);
    frame.left = extents[0];
    frame.right = extents[1];
    frame.top = extents[2];
    frame.bottom = extents[3];
  }
  if (data != nullptr) XFree(data);
  return frame;
}

}  // namespace

void MovePointer(GtkWindow* window, Point to) {
  ::Display* x = XDisplayOf(window);
  // Screen -1 means the one the pointer is on. The request waits in Xlib's buffer until the flush.
  XTestFakeMotionEvent(x, -1, to.x, to.y, CurrentTime);
  XFlush(x);
}

void PressButton(GtkWindow* window, int button, bool down) {
  ::Display* x = XDisplayOf(window);
  XTestFakeButtonEvent(x, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XFlush(x);
}

Point FrameCorner(GtkWindow* window) {
  const Frame f = FrameOf(window);
  // The last pixel inside, hence the minus one: with origin 100, width 800 and a right border of 4
  // the frame ends at column 903.
  return {f.origin.x + f.size.first + static_cast<int>(f.right) - 1,
          f.origin.y + f.size.second + static_cast<int>(f.bottom) - 1};
}

Point TitleBar(GtkWindow* window) {
  const Frame f = FrameOf(window);
  // The origin is the client's top edge and the bar lies above it: at y 50 with a top extent of 20
  // this gives 40.
  return {f.origin.x + f.size.first / 2, f.origin.y - static_cast<int>(f.top) / 2};
}

ConfigureLog::ConfigureLog(GtkWindow* window)
    : window_(window),
      handler_(g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), this)) {}

ConfigureLog::~ConfigureLog() {
  // The handler holds a pointer to this object, so it must go first; the window has to outlive the
  // log.
  g_signal_handler_disconnect(window_, handler_);
}

gboolean ConfigureLog::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  static_cast<ConfigureLog*>(self)->sizes_.emplace_back(event->width, event->height);
  // TRUE would end the emission before GTK's default handler saw the event.
  return FALSE;
}

Size ResizeFromOutside(GtkWindow* window, int width, int height) {
  // Connected before the request goes out, so no event caused by it is missed.
  ConfigureLog log(window);
  const Size before = XSize(window);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  XResizeWindow(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), width, height);
  XSync(GDK_WINDOW_XDISPLAY(gdk), False);
  Size seen = before;
  PumpUntil([&] {
    // Events that repeat the old size, such as those of a move, are passed over: from 800 x 600,
    // the events 800 x 600 and 900 x 700 give 900 x 700.
    for (const Size& size : log.Sizes()) {
      if (size != before) {
        seen = size;
        return true;
      }
    }
    return false;
  });
  return seen;
}

PrivateXServer::PrivateXServer(const std::string& screen) {
  // The server writes its display number to the pipe once it accepts clients.
  int ready[2];
  if (pipe(ready) != 0) return;
  // The pipe's descriptors are inherited under the same numbers, so the write end can be named on
  // the command line.
  pid_ = Spawn(
      {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp"},
      Environment());
  // Leaves the server as the only writer, so its early death shows as end of file below.
  close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  // At most 100 polls of 100 ms, about ten seconds. Only the newline shows that the number is
  // complete, since "12" could come as "1" and then "2".
  for (int i = 0; pid_ > 0 && i < 100 && number.find('\n') == std::string::npos; ++i) {
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
}

void PrivateXServer::Kill() {
  // May be called repeatedly: after the first time pid_ is -1 and End returns at once.
  // WindowManagerDisplay's destructor relies on this, since server_'s own destructor calls it
  // again.
  End(pid_);
  pid_ = -1;
}

WindowManagerDisplay::WindowManagerDisplay(const std::string& screen) : server_(screen) {
  if (const char* display = std::getenv("DISPLAY")) previous_display_ = display;
  char pattern[] = "/tmp/tessaloom-wm-XXXXXX";
  home_ = mkdtemp(pattern);

  if (server_.Display().empty()) {
    failure_ = "Xvfb did not start";
    return;
  }
  const std::string display = server_.Display();
  // Before Environment() is read below, so that openbox inherits the new display.
  setenv("DISPLAY", display.c_str(), 1);

  // Its settings and caches go to a directory of its own, never the user's.
  std::vector<std::string> env;
  for (const std::string& var : Environment()) {
    // rfind at position 0 tests for a prefix. The old entries are dropped because with two of the
    // same name a lookup may find the first.
    if (var.rfind("XDG_CONFIG_HOME=", 0) != 0 && var.rfind("XDG_CACHE_HOME=", 0) != 0)
      env.push_back(var);
  }
  env.push_back("XDG_CONFIG_HOME=" + home_);
  env.push_back("XDG_CACHE_HOME=" + home_);
  manager_ = Spawn({"openbox", "--sm-disable"}, env);
  if (manager_ <= 0) {
    failure_ = "openbox did not start (is it installed?)";
    return;
  }

  // The manager is at work once it framed a window; its start-up (theme,
  // fonts) can take seconds on a busy machine.
  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    failure_ = "cannot open " + display;
    return;
  }
  const ::Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(x, probe);
  bool managed = false;
  // At least 20 seconds in all, 2000 rounds with 10 ms of sleep.
  for (int i = 0; i < 2000 && !managed; ++i) {
    if (Exited(manager_)) {
      // Exited has reaped it already, so the destructor must not signal that pid.
      manager_ = -1;
      break;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, probe, &root, &parent, &children, &count)) {
      if (children) XFree(children);
      managed = parent != root;
    }
    if (!managed) std::this_thread::sleep_for(10ms);
  }
  XDestroyWindow(x, probe);
  XCloseDisplay(x);
  if (!managed) failure_ = "openbox did not take over the screen";
}

WindowManagerDisplay::~WindowManagerDisplay() {
  // The manager goes while its server still runs, and the directory only after both, so that
  // neither writes into it any more.
  End(manager_);
  server_.Kill();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
  // An empty DISPLAY was saved like a missing one, so both end up unset.
  if (previous_display_.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", previous_display_.c_str(), 1);
  }
}

}  // namespace tessaloom::testing
