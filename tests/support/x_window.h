// The main window as the X server and a window manager see it: its real
// geometry, resizes that come from outside the program, and a display of its
// own with a real window manager running.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaloom::testing {

using Size = std::pair<int, int>;

// The size of `window`'s X window, from the X server itself.
Size XSize(GtkWindow* window);

// True once a window manager took `window` in: reparented into its frame
// and mapped.
bool Managed(GtkWindow* window);

// Records the sizes of the configure events `window` receives, after the
// program's own handlers have seen them.
class ConfigureLog {
 public:
  explicit ConfigureLog(GtkWindow* window);
  ~ConfigureLog();
  ConfigureLog(const ConfigureLog&) = delete;
  ConfigureLog& operator=(const ConfigureLog&) = delete;
  const std::vector<Size>& Sizes() const { return sizes_; }

 private:
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  GtkWindow* window_;
  gulong handler_;
  std::vector<Size> sizes_;
};

// Resizes `window`'s X window as a window manager (or a tool like xdotool)
// does, behind the toolkit's back, and pumps until the program got a
// configure event for a size other than the one it had. Returns that
// event's size, or the old size when none came.
Size ResizeFromOutside(GtkWindow* window, int width, int height);

// The pointer as a user moves it, through XTest on `window`'s display:
// positions are on the root window.
struct Point {
  int x = 0, y = 0;
};
void MovePointer(GtkWindow* window, Point to);
void PressButton(GtkWindow* window, int button, bool down);
// The outermost bottom-right pixel of the manager's frame around `window`,
// and a point in the middle of its title bar, from the manager's frame extents.
Point FrameCorner(GtkWindow* window);
Point TitleBar(GtkWindow* window);

// A virtual X server of its own (Xvfb, 1600 x 1200 unless `screen` says
// otherwise), ended with the object or by Kill(); its clients learn of it
// through Display().
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::string& screen = "1600x1200x24");
  ~PrivateXServer() { Kill(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  // ":N", or empty when the server did not start.
  const std::string& Display() const { return display_; }
  void Kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A virtual X server of its own (`screen` as Xvfb takes it) with openbox
// managing it; DISPLAY points there while it lives. Both processes end with it.
class WindowManagerDisplay {
 public:
  explicit WindowManagerDisplay(const std::string& screen = "1600x1200x24");
  ~WindowManagerDisplay();
  WindowManagerDisplay(const WindowManagerDisplay&) = delete;
  WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;
  // Empty once both run; otherwise what went wrong.
  const std::string& Failure() const { return failure_; }

 private:
  PrivateXServer server_;
  pid_t manager_ = -1;
  std::string home_;
  std::string previous_display_;
  std::string failure_;
};

}  // namespace tessaloom::testing
