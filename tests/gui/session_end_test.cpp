// The end of a desktop session, on the real program in a process of its own:
// a signal closes it like "Close Program", and a vanished X server still
// leaves the operator's edits saved. The edits are real input: pointer and
// key events injected into the X server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/session_end.h"
#include "settings/settings_file.h"
#include "tests/support/app_fixture.h"
#include "tests/support/x_window.h"

// Xlib's macros (None, Status) would clash with the test framework's names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace tessaloom::testing {
namespace {

struct Point {
  int x = 0, y = 0;
};

// Where the controls the edit needs sit in the main window, measured on the
// real window in this process, so the layout is whatever the program's is.
struct Spots {
  Point second_page_tab, frn_ip, check_box1, close_button, send_button;
};

Point CentreInWindow(GtkWidget* widget, GtkWindow* window) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  Point p;
  gtk_widget_translate_coordinates(widget, GTK_WIDGET(window), a.width / 2, a.height / 2, &p.x,
                                   &p.y);
  return p;
}

std::vector<std::string> EnvironmentWith(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A child process, killed and reaped if the test leaves it running.
class Child {
 public:
  // Starts `args` with the default disposition for the signals under test
  // (a test run from a script may have them ignored), output to `out_fd`
  // when given.
  Child(std::vector<std::string> args, const std::string& display, const char* dir = nullptr,
        int out_fd = -1, int fd3 = -1) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) sigaddset(&signals, s);
    posix_spawnattr_setsigdefault(&attr, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (dir != nullptr) posix_spawn_file_actions_addchdir_np(&actions, dir);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    std::vector<std::string> env = EnvironmentWith(display);
    if (posix_spawnp(&pid_, args[0].c_str(), &actions, &attr, Pointers(args).data(),
                     Pointers(env).data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // Asked to end first: an X server killed outright leaves its socket behind.
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!Wait(10s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signum) const { ::kill(pid_, signum); }
  // The wait status once the child ended, nullopt if it still runs after `bound`.
  std::optional<int> Wait(std::chrono::seconds bound = 20s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a tool to its end and returns what it printed; nullopt when it failed.
std::optional<std::string> Tool(std::vector<std::string> args, const std::string& display) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  Child child(std::move(args), display, nullptr, out[1]);
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  const std::optional<int> status = child.Started() ? child.Wait(60s) : std::nullopt;
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return text;
}

class SessionEndTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!spots_) {
      Start();
      GtkWidget* frn_ip = Form().Control("frnIP");
      Spots spots;
      spots.second_page_tab = CentreInWindow(Form().Control("TabSheet2Label"), Form().Window());
      spots.check_box1 = CentreInWindow(Form().Control("CheckBox1"), Form().Window());
      spots.close_button = CentreInWindow(Form().Control("Button1"), Form().Window());
      gtk_notebook_set_current_page(GTK_NOTEBOOK(Form().Control("PageControl1")), 1);
      ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(frn_ip) != FALSE; }));
      spots.frn_ip = CentreInWindow(frn_ip, Form().Window());
      spots.send_button = CentreInWindow(Form().Control("Button4"), Form().Window());
      Stop();
      gdk_flush();  // the measured window must be gone before the program's appears
      spots_ = spots;
    }
    gateway_->Drain();
    edited_ = std::make_unique<FakeGateway>("127.0.0.3");
  }

  // Starts the real program on `display` with the fake gateway as its host;
  // returns its main window once the program asked the gateway for its state.
  // `wrapper` runs the program (prlimit and its options, say).
  std::string StartChild(const std::string& display, std::vector<std::string> wrapper = {}) {
    dir_.Write("tessaloom.ini", kGatewayIni);
    wrapper.emplace_back(TESSALOOM_BINARY);
    child_ = std::make_unique<Child>(std::move(wrapper), display, dir_.Path().c_str());
    if (!child_->Started()) return {};
    const std::optional<Received> first = gateway_->Receive(20s);
    if (!first || first->text != "#GETALL:") return {};
    const std::optional<std::string> found = Tool(
        {"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tessaloom$"},
        display);
    if (!found) return {};
    return found->substr(0, found->find('\n'));
  }

  // Types the host 127.0.0.3 into "IP or Hostname" and ticks "Raspberry FRN
  // Client Active"; the "#LOGIN:" reaching the new host shows that the
  // program took the edit.
  ::testing::AssertionResult EditHost(const std::string& window, const std::string& display) {
    const auto at = [&](Point p) {
      return std::vector<std::string>{"mousemove",         "--window", window, std::to_string(p.x),
                                      std::to_string(p.y), "click",    "1"};
    };
    // "type" takes every word after it, so the tick is a second run.
    std::vector<std::string> edit{"xdotool"};
    for (const auto& step : {at(spots_->second_page_tab), at(spots_->frn_ip),
                             std::vector<std::string>{"key", "ctrl+a", "type", "127.0.0.3"}}) {
      edit.insert(edit.end(), step.begin(), step.end());
    }
    std::vector<std::string> tick = at(spots_->check_box1);
    tick.insert(tick.begin(), "xdotool");
    if (!Tool(edit, display) || !Tool(tick, display)) {
      return ::testing::AssertionFailure() << "xdotool failed";
    }
    const std::optional<Received> login = edited_->Receive(20s);
    if (!login || login->text != "#LOGIN:") {
      return ::testing::AssertionFailure() << "no #LOGIN: at the edited host";
    }
    return ::testing::AssertionSuccess();
  }

  // The window's position as the X server has it.
  static Point WindowPosition(const std::string& window, const std::string& display) {
    const std::optional<std::string> shell =
        Tool({"xdotool", "getwindowgeometry", "--shell", window}, display);
    std::map<std::string, int> values;
    std::istringstream lines(shell.value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return {values["X"], values["Y"]};
  }

  // Clicks at `p` in `window`.
  static bool ClickAt(Point p, const std::string& window, const std::string& display) {
    return Tool({"xdotool", "mousemove", "--window", window, std::to_string(p.x),
                 std::to_string(p.y), "click", "1"},
                display)
        .has_value();
  }
  // Clicks "Close Program".
  bool ClickClose(const std::string& window, const std::string& display) {
    return ClickAt(spots_->close_button, window, display);
  }

  // Waits until the program shows a second window: the error box, captioned
  // with the program's name (the search ignores case, so it matches the main
  // window too).
  bool ErrorBoxShown(const std::string& display) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      const std::string found =
          Tool({"xdotool", "search", "--onlyvisible", "--name", "^tessaloom$"}, display)
              .value_or("");
      if (std::count(found.begin(), found.end(), '\n') >= 2) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  settings::StoredSettings Saved() {
    return settings::LoadStoredSettings(dir_.Path() + "/tessaloom.ini");
  }

  static inline std::optional<Spots> spots_;
  std::unique_ptr<FakeGateway> edited_;
  std::unique_ptr<Child> child_;
};

TEST_F(SessionEndTest, SignalsCloseAndSaveTheEditedHost) {
  const std::string display = g_getenv("DISPLAY");
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signum));
    const std::string window = StartChild(display);
    ASSERT_NE(window, "") << "the program did not come up";
    ASSERT_TRUE(EditHost(window, display));
    const Point where = WindowPosition(window, display);
    child_->Signal(signum);
    const std::optional<int> status = child_->Wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const settings::StoredSettings saved = Saved();
    EXPECT_EQ(saved.frnip, "127.0.0.3");
    EXPECT_EQ(saved.left, where.x);
    EXPECT_EQ(saved.top, where.y);
  }
}

TEST_F(SessionEndTest, SignalDuringTheErrorBoxEndsTheProgram) {
  const std::string display = g_getenv("DISPLAY");
  const std::string ini = dir_.Path() + "/tessaloom.ini";
  for (bool writable_again : {true, false}) {
    SCOPED_TRACE(writable_again ? "file writable again" : "file still not writable");
    const std::string window = StartChild(display);
    ASSERT_NE(window, "") << "the program did not come up";
    ASSERT_TRUE(EditHost(window, display));
    // A directory in the file's place fails the close's save.
    ASSERT_EQ(::unlink(ini.c_str()), 0);
    ASSERT_EQ(::mkdir(ini.c_str(), 0755), 0);
    ASSERT_TRUE(ClickClose(window, display));
    ASSERT_TRUE(ErrorBoxShown(display)) << "no error box";
    if (writable_again) {
      ASSERT_EQ(::rmdir(ini.c_str()), 0);
    }
    child_->Signal(SIGTERM);
    const std::optional<int> status = child_->Wait();
    ASSERT_TRUE(status) << "still running, the box waiting for an answer";
    if (writable_again) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
      EXPECT_EQ(Saved().frnip, "127.0.0.3");
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
      ASSERT_EQ(::rmdir(ini.c_str()), 0);
    }
  }
}

TEST_F(SessionEndTest, FileSizeLimitGivesTheErrorBoxAndLeavesNoTemporaryFile) {
  const std::string display = g_getenv("DISPLAY");
  // Room for the file as it is, not for what the close writes.
  const std::string window = StartChild(display, {"prlimit", "--fsize=40", "--"});
  ASSERT_NE(window, "") << "the program did not come up";
  ASSERT_TRUE(ClickClose(window, display));
  EXPECT_TRUE(ErrorBoxShown(display)) << "no error box";
  EXPECT_FALSE(child_->Wait(0s)) << "the program ended";
  EXPECT_EQ(dir_.Read("tessaloom.ini"), kGatewayIni);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"tessaloom.ini"});
}

// A session's end while "Send to FRN Client" goes out: the sequence finishes
// first, so the gateway is not left logged off with its new settings
// unapplied; a second signal ends at once.
TEST_F(SessionEndTest, SignalDuringTheConfigurationLetsItFinish) {
  const std::string display = g_getenv("DISPLAY");
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "a second signal" : "one signal");
    const std::string window = StartChild(display);
    ASSERT_NE(window, "") << "the program did not come up";
    ASSERT_TRUE(ClickAt(spots_->second_page_tab, window, display));
    ASSERT_TRUE(ClickAt(spots_->send_button, window, display));
    const std::optional<Received> first = gateway_->Receive(10s);
    ASSERT_TRUE(first && first->text == "#LOGOFF:") << "the sequence did not start";
    child_->Signal(SIGTERM);
    if (twice) {
      // Once the first one closed (the settings are saved), the second comes.
      for (int i = 0; i < 400 && dir_.Read("tessaloom.ini") == kGatewayIni; ++i) {
        std::this_thread::sleep_for(5ms);
      }
      child_->Signal(SIGINT);
    }
    const std::optional<int> status = child_->Wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    std::vector<std::string> rest;
    for (const Received& r : gateway_->ReceiveAll(300ms)) rest.push_back(r.text);
    const bool applied = std::find(rest.begin(), rest.end(), "#ADDNEWDATA:") != rest.end();
    if (twice) {
      EXPECT_FALSE(applied) << "the second signal waited for the sequence";
    } else {
      EXPECT_EQ(rest.size(), 17u);
      EXPECT_TRUE(applied) << "ended before \"#ADDNEWDATA:\"";
    }
    EXPECT_EQ(Saved().frnip, "127.0.0.2");
  }
}

TEST_F(SessionEndTest, LostDisplayStillSavesTheEditedHost) {
  PrivateXServer server;
  ASSERT_NE(server.Display(), "") << "no Xvfb";
  const std::string window = StartChild(server.Display());
  ASSERT_NE(window, "") << "the program did not come up";
  ASSERT_TRUE(EditHost(window, server.Display()));
  const Point where = WindowPosition(window, server.Display());
  server.Kill();
  const std::optional<int> status = child_->Wait();
  ASSERT_TRUE(status) << "still running without its display";
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal, wait status " << *status;
  const settings::StoredSettings saved = Saved();
  EXPECT_EQ(saved.frnip, "127.0.0.3");
  EXPECT_EQ(saved.left, where.x);
  EXPECT_EQ(saved.top, where.y);
}

// X protocol errors the program never asked for: a window made wider than the
// server can paint (the toolkit's own pixmap then fails), a window another
// client destroyed, a request the server refuses. None ends the program, and
// the toolkit's own error traps still see their errors.
class XErrorTest : public AppTest {};

TEST_F(XErrorTest, ProtocolErrorsLeaveTheProgramRunning) {
  Start();
  gateway_->Drain();
  GtkWindow* window = Form().Window();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window root = DefaultRootWindow(display);
  const Window gone = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display, gone);
  const struct {
    const char* what;
    std::function<void()> request;
  } cases[] = {
      {"window 40000 px wide",
       [&] {
         XResizeWindow(display, GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))), 40000,
                       683);
       }},
      {"destroyed window mapped", [&] { XMapWindow(display, gone); }},
      {"pixmap of depth 7", [&] { XCreatePixmap(display, root, 8, 8, 7); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = app::SessionEnd::IgnoredXErrors();
    c.request();
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([&] { return app::SessionEnd::IgnoredXErrors() > before; }))
        << "no error came";
    const std::string probe = "#ADDSBAR2:round " + std::to_string(++round);
    Deliver(probe);
    EXPECT_EQ(LabelText("StatusPanel1"), probe.substr(10));
    Deliver("#CONNECTED:");
    const std::optional<Received> answer = gateway_->Receive();
    EXPECT_TRUE(answer && answer->text == "#LOGIN:") << "no answer";
    Deliver("#DISCONNECTED:");
    gateway_->Drain();
  }
  // Back to its size, the window paints again.
  ResizeFromOutside(window, 994, 683);
  EXPECT_EQ(XSize(window), Size(994, 683));

  const std::uint64_t before = app::SessionEnd::IgnoredXErrors();
  gdk_error_trap_push();
  XMapWindow(display, gone);
  gdk_flush();
  EXPECT_EQ(gdk_error_trap_pop(), BadWindow);
  EXPECT_EQ(app::SessionEnd::IgnoredXErrors(), before) << "a trapped error is the trap's";
}

// Where GLib still ends the process, after a fatal message (the toolkit giving
// up, memory running out), the operator's host is saved first. Each case runs
// the program in a child, which dies; the settings file is read back here.
TEST(FatalMessageDeathTest, SettingsAreSavedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it takes the parent's folder.
  if (g_getenv("TESSALOOM_FATAL_DIR") == nullptr) {
    char pattern[] = "/tmp/tessaloom-fatal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_setenv("TESSALOOM_FATAL_DIR", pattern, TRUE);
  }
  const std::string dir = g_getenv("TESSALOOM_FATAL_DIR");
  const std::string ini = dir + "/tessaloom.ini";
  const struct {
    const char* what;
    void (*fatal)();
  } cases[] = {
      {"toolkit error", [] { g_log("Gdk", G_LOG_LEVEL_ERROR, "cannot go on"); }},
#ifndef __SANITIZE_ADDRESS__  // the sanitizer ends the process itself
      {"memory exhausted", [] { g_free(g_malloc(G_MAXSIZE / 2)); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(ini.c_str());
    EXPECT_EXIT(
        {
          if (::chdir(dir.c_str()) != 0 || !gtk_init_check(nullptr, nullptr)) std::exit(3);
          std::ofstream(ini) << "[GENERAL]\nFRNCIP=127.0.0.2\n";
          app::Application program;
          program.Show();
          gtk_entry_set_text(GTK_ENTRY(program.Form1().Control("frnIP")), "127.0.0.9");
          Pump(50ms);
          c.fatal();
          std::exit(4);  // reached only when the message did not end the process
        },
        [](int status) { return WIFSIGNALED(status); }, "");
    EXPECT_EQ(settings::LoadStoredSettings(ini).frnip, "127.0.0.9");
  }
  ::unlink(ini.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace tessaloom::testing
