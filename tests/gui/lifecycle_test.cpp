// Start-up order, minimum size, closing and the settings file, on the real program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "settings/settings_file.h"
#include "shell/handler_guard.h"
#include "tests/support/app_fixture.h"

namespace tessaloom::testing {
namespace {

using LifecycleTest = AppTest;

// The saved host shows both in where the greeting arrives, at the test's own gateway socket, and
// in the entry. The port checked is the sender's, 8886, which is not the 8887 the program listens
// on.
TEST_F(LifecycleTest, FirstDatagramIsGetAllFromPort8886ToTheSavedHost) {
  Start();
  const std::optional<Received> first = gateway_->Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "#GETALL:");
  EXPECT_EQ(first->port, 8886);
  EXPECT_EQ(EntryText("frnIP"), "127.0.0.2");
}

TEST_F(LifecycleTest, WithoutSettingsTheHostIsLoopback) {
  Start(std::nullopt);
  EXPECT_EQ(EntryText("frnIP"), "127.0.0.1");
  EXPECT_FALSE(dir_.Read("tessaloom.ini")) << "loading must not create the file";
}

TEST_F(LifecycleTest, ShrinkingSnapsBackToTheMinimum) {
  Start();
  // One size too narrow, one too low and one too small both ways, so that each dimension is
  // corrected alone and together with the other.
  for (auto [w, h] : {std::pair{500, 683}, std::pair{994, 300}, std::pair{200, 100}}) {
    gtk_window_resize(Form().Window(), w, h);
    // The poll writes these, so after a timeout they still hold the last size seen and the checks
    // below report it.
    int width = 0, height = 0;
    // The snap-back waits until the size has been still for a moment.
    PumpUntil([&] {
      gtk_window_get_size(Form().Window(), &width, &height);
      return width == 994 && height == 683;
    });
    EXPECT_EQ(width, 994) << w << "x" << h;
    EXPECT_EQ(height, 683) << w << "x" << h;
  }
}

TEST_F(LifecycleTest, BothWaysOfClosingWriteTheSettings) {
  for (bool title_bar : {false, true}) {
    Start(std::nullopt);
    SetEntryText("frnIP", title_bar ? "10.1.2.3" : "gateway.local");
    // Takes away what start-up sent, so that whatever the last Receive of this pass finds was sent
    // on closing.
    gateway_->Drain();
    if (title_bar) {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
      event->any.window =
          GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(Form().Window()))));
      gtk_main_do_event(event);
      gdk_event_free(event);
    } else {
      Click("Button1");
    }
    EXPECT_TRUE(Form().Closed());
    EXPECT_FALSE(Form().Listener().Active());
    const std::optional<std::string> file = dir_.Read("tessaloom.ini");
    ASSERT_TRUE(file);
    // Compared only up to the first TOP=, because the main window's position is not fixed here.
    EXPECT_EQ(file->substr(0, file->find("TOP=")), std::string("[GENERAL]\nFRNCIP=") +
                                                       (title_bar ? "10.1.2.3" : "gateway.local") +
                                                       "\n\n[POSITION]\n");
    // The leading line break keeps TOP= and LEFT= from being found inside LCDTOP= and LCDLEFT=.
    for (const char* key : {"\nTOP=", "\nLEFT=", "\nLCDTOP=186\n", "\nLCDLEFT=386\n"}) {
      EXPECT_NE(file->find(key), std::string::npos) << key << " in " << *file;
    }
    EXPECT_FALSE(gateway_->Receive(200ms)) << "nothing is sent at exit";
    Stop();
    // Start(std::nullopt) leaves the file as it finds it, so emptying it keeps this pass's values
    // out of the next.
    dir_.Write("tessaloom.ini", "");
  }
}

TEST_F(LifecycleTest, ChangedHostSurvivesARestart) {
  Start();
  SetEntryText("frnIP", "127.0.0.9");
  Click("Button1");
  Stop();
  Start(std::nullopt);
  EXPECT_EQ(EntryText("frnIP"), "127.0.0.9");
}

// The entry can hold only valid UTF-8, so what it shows differs from the bytes in the file. Each
// way of saving must therefore write the loaded bytes, not the shown text, as long as nobody has
// edited the host.
TEST_F(LifecycleTest, HostThatIsNotUtf8IsWrittenBackByteForByte) {
  const std::string host = "gw-\xfc\xff\xc3.example";  // Latin-1, a stray byte, a cut sequence
  struct Way {
    const char* name;
    std::function<void()> close;
  };
  const Way ways[] = {
      {"Close Program", [&] { Click("Button1"); }},
      {"a closing signal", [&] { EXPECT_TRUE(Form().CloseUnconditionally()); }},
      // What is saved when the X display has gone.
      {"a lost display", [&] { settings::SaveStoredSettings(Form().LastKnownSettings()); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Start("[GENERAL]\nFRNCIP=" + host + "\n");
    const std::string shown = EntryText("frnIP");
    EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
    way.close();
    const std::optional<std::string> file = dir_.Read("tessaloom.ini");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->substr(0, file->find("\n\n")), "[GENERAL]\nFRNCIP=" + host);
    Stop();
  }
  // An edited host is stored as typed.
  Start("[GENERAL]\nFRNCIP=" + host + "\n");
  SetEntryText("frnIP", "gw-\xc3\xbc.example");
  Click("Button1");
  EXPECT_EQ(settings::LoadStoredSettings().frnip, "gw-\xc3\xbc.example");
}

constexpr const char* kBusyPortBox =
    "Could not bind socket. Address and port are already in use.\n\n"
    "Press OK to ignore and risk data corruption.\nPress Abort to kill the program.";

TEST_F(LifecycleTest, BusyListenPortIsReportedAndSettingsStillLoad) {
  // With or without address reuse on the other side: the port is never shared.
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "holder with SO_REUSEADDR" : "holder without");
    // Bound before Start, so that the program's own bind fails; released afterwards, so that the
    // next pass can bind again.
    auto holder = std::make_unique<Udp>("0.0.0.0", 8887, reuse);
    std::string text;
    // Set up before Start, since the box comes up while Start runs and needs an answer for it to
    // go on.
    auto answered = AnswerDialog(shell::ProgramName(), "OK", &text);
    Start();
    holder.reset();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(text, kBusyPortBox);
    EXPECT_FALSE(Form().Listener().Active());
    EXPECT_EQ(EntryText("frnIP"), "127.0.0.2");
    EXPECT_EQ(gateway_->Receive()->text, "#GETALL:") << "sent to the saved host";
    Stop();
    gateway_->Drain();
  }
}

// Whether a socket with `option` set can bind `address`:8887.
bool Binds(const char* address, int option) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // An option of 0 stands for a plain socket with nothing set.
  if (option != 0) setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(8887);
  inet_pton(AF_INET, address, &sa.sin_addr);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  // Closed even when the bind worked, so that one probe never holds the port against the next.
  close(fd);
  return bound;
}

// While it runs, nobody else can listen on its port, not even a second Tessaloom.
TEST_F(LifecycleTest, ListenPortIsOursAlone) {
  Start();
  // Were the port held by something else, the probes below would be refused too and pass for the
  // wrong reason.
  ASSERT_TRUE(Form().Listener().Active());
  // On Linux, UDP sockets share a port when both sides set SO_REUSEADDR, or both SO_REUSEPORT
  // under one user. A refusal of these probes therefore shows that the listener has set neither in
  // a way that lets others in, for the wildcard address and for single loopback addresses alike.
  const struct {
    const char* address;
    int option;
  } others[] = {
      {"0.0.0.0", 0},
      {"0.0.0.0", SO_REUSEADDR},
      {"0.0.0.0", SO_REUSEPORT},
      {"127.0.0.1", SO_REUSEADDR},
      {"127.0.0.2", SO_REUSEADDR},
  };
  for (const auto& other : others) {
    EXPECT_FALSE(Binds(other.address, other.option)) << other.address << " option " << other.option;
  }

  std::string text;
  auto answered = AnswerDialog(shell::ProgramName(), "OK", &text);
  {
    // The inner scope ends the second instance before the message is delivered, which also shows
    // that its going away leaves the first one listening.
    app::Application second;
    second.Show();
    Pump(50ms);
    EXPECT_FALSE(second.Form1().Listener().Active());
  }
  EXPECT_TRUE(*answered);
  EXPECT_EQ(text, kBusyPortBox);
  Deliver("#SERVER:still ours");
  EXPECT_EQ(EntryText("gw1Server"), "still ours");
}

TEST_F(LifecycleTest, UnwritableSettingsKeepTheWindowOpen) {
  Start();
  // A directory in the file's place cannot be replaced by a file, even by root.
  unlink("tessaloom.ini");
  // Done after Start, so that loading still finds a proper file and only the save on closing
  // fails.
  ASSERT_EQ(mkdir("tessaloom.ini", 0755), 0);
  // With a file inside, the directory cannot be removed by a plain rmdir or remove either.
  dir_.Write("tessaloom.ini/keep", "x");
  std::string text;
  auto answered = AnswerDialog(shell::ProgramName(), "OK", &text);
  Click("Button1");
  EXPECT_TRUE(*answered);
  EXPECT_EQ(text.substr(0, text.find('\n')), "Unable to create file \"tessaloom.ini\".");
  EXPECT_FALSE(Form().Closed());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(Form().Window())));
}

TEST(ErrorBoxDeathTest, AbortEndsTheProgramWithStatusZero) {
  // This style runs the test binary afresh for the child instead of only forking, so the child
  // sets up GTK itself and inherits no threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // RunHandler turns the exception into an error box, which the prepared answer aborts. Status 0
  // can then come only from the program's ending there, as going on would give 3.
  EXPECT_EXIT(
      {
        gtk_init_check(nullptr, nullptr);
        AnswerDialog(shell::ProgramName(), "Abort");
        shell::RunHandler([] { throw std::runtime_error("Disk on fire"); });
        std::exit(3);  // reached only when Abort did not end the program
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LifecycleTest, ErrorBoxTextAddsTheFullStop) {
  EXPECT_EQ(shell::ErrorBoxText("Disk full"),
            "Disk full.\n\nPress OK to ignore and risk data corruption.\n"
            "Press Abort to kill the program.");
  // A message that already ends in a full stop gets no second one: both calls give "Done." before
  // the blank line.
  EXPECT_EQ(shell::ErrorBoxText("Done."), shell::ErrorBoxText("Done"));
}

}  // namespace
}  // namespace tessaloom::testing
