// Alerts of the real program: datagrams from the gateway on 127.0.0.2, a
// notification service of our own on a private session bus, the day's log
// in a scratch XDG_STATE_HOME. Sounds are observed where libcanberra is
// asked for them; none is played.
#include <canberra.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "alerts/activity_log.h"
#include "alertwindow/desktop_alerts.h"
#include "mainwindow/form1.h"
#include "tests/support/app_fixture.h"
#include "tests/support/notification_service.h"
// Last: Xlib's macros (None, Bool) would clash with the test framework's names.
#include <gdk/gdkx.h>

namespace {

std::mutex sounds_mutex;
std::vector<std::string> sounds;

}  // namespace

// The program's calls reach this one instead of libcanberra's: it notes the
// event sound asked for and plays nothing.
extern "C" int ca_context_play(ca_context*, uint32_t, ...) {
  va_list args;
  va_start(args, 0);
  for (;;) {
    const char* key = va_arg(args, const char*);
    if (!key) break;
    const char* value = va_arg(args, const char*);
    if (std::strcmp(key, CA_PROP_EVENT_ID) == 0) {
      std::lock_guard lock(sounds_mutex);
      sounds.emplace_back(value);
    }
  }
  va_end(args);
  return CA_SUCCESS;
}

namespace tessaloom::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Sounds() {
  std::lock_guard lock(sounds_mutex);
  return sounds;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class AlertsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    {
      std::lock_guard lock(sounds_mutex);
      sounds.clear();
    }
    service_ = std::make_unique<NotificationService>(dir_.Path());
    ASSERT_FALSE(service_->Address().empty()) << service_->Failure();
    setenv("DBUS_SESSION_BUS_ADDRESS", service_->Address().c_str(), 1);
  }
  void TearDown() override {
    AppTest::TearDown();
    service_.reset();
  }

  // The keyboard focus to the main window, or away from every window.
  void Focus(bool main_window) {
    GtkWindow* window = Form().Window();
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSetInputFocus(display,
                   main_window ? GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))) : None,
                   RevertToNone, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(PumpUntil([&] { return (gtk_window_is_active(window) != FALSE) == main_window; }))
        << "the main window did not become " << (main_window ? "active" : "inactive");
  }

  std::string LogPath() {
    return dir_.Path() + "/state/tessaloom/logs/" +
           alerts::LogFileName("127.0.0.2", alerts::LocalDay(alerts::WallClock::now()));
  }

  // Runs the program's main loop until `count` notifications came.
  bool NotificationsArrive(std::size_t count, std::chrono::milliseconds limit = 5s) {
    return PumpUntil([&] { return service_->Calls().size() >= count; }, limit);
  }

  std::unique_ptr<NotificationService> service_;
};

TEST_F(AlertsTest, APrivateMessageNotifiesWithSoundAndTheClickBringsTheWindowBack) {
  Start();
  Focus(false);
  Deliver("#ADDPRIVATE:meet on <b>ch 2</b> & QSY");
  ASSERT_TRUE(NotificationsArrive(1));
  const NotificationService::Call call = service_->Calls()[0];
  EXPECT_EQ(call.app, "Tessaloom");
  EXPECT_EQ(call.summary, "Private message");
  // The service reads markup: the message stays text.
  EXPECT_EQ(call.body, "meet on &lt;b&gt;ch 2&lt;/b&gt; &amp; QSY");
  EXPECT_EQ(call.category, "im.received");
  EXPECT_EQ(call.desktop_entry, "tessaloom");
  EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Show Tessaloom"}));
  ASSERT_TRUE(PumpUntil([] { return !Sounds().empty(); }, 5s));
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"message-new-instant"}));

  service_->Click(call.id + 1000);  // not ours
  Pump(300ms);
  EXPECT_FALSE(gtk_window_is_active(Form().Window()));
  service_->Click(call.id);
  EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_active(Form().Window()) != FALSE; }, 5s));
}

TEST_F(AlertsTest, WhileTheWindowIsActiveOnlyWhatIsAddressedToTheOperatorNotifiesSilently) {
  Start("[GENERAL]\nFRNCIP=127.0.0.2\n[ALERTS]\nWATCHLIST=DL1ABC\n");
  Focus(true);
  // The focus in the grid, as an operator reading the room has it.
  gtk_widget_grab_focus(Form().Control("gw1clientGrid"));
  Deliver({"#CALLSIGN:DL0TLM", "#ADDPBLIC:qrz DL1ABC", "#ADDPBLIC:dl0tlm?", "#ADDPRIVATE:psst"});
  ASSERT_TRUE(NotificationsArrive(1));
  Pump(500ms);
  const std::vector<NotificationService::Call> calls = service_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Private message");
  EXPECT_EQ(calls[0].body, "psst");
  EXPECT_TRUE(Sounds().empty());
}

TEST_F(AlertsTest, TheClientGoingAwayNotifiesWhereverTheFocusIs) {
  Start();
  Deliver("#CONNECTED:");
  Focus(true);
  Deliver("#DISCONNECTED:");
  ASSERT_TRUE(NotificationsArrive(1));
  EXPECT_EQ(service_->Calls()[0].summary, "FRN client disconnected");
  EXPECT_EQ(service_->Calls()[0].category, "network.disconnected");
  Pump(300ms);
  EXPECT_TRUE(Sounds().empty()) << "silent while the window is active";
}

TEST_F(AlertsTest, AWatchedStationJoiningNotifiesWithoutSoundWhenTheWindowIsInactive) {
  Start("[GENERAL]\nFRNCIP=127.0.0.2\n[ALERTS]\nWATCHLIST=DL1ABC\n");
  Focus(false);
  Deliver({"#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1"});
  Pump(1700ms);  // the refresh settles
  Deliver({"#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1",
           "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2",
           "#ADDCGRID:$Ch 1$Mobile$DL2XYZ, Eva$Bonn$DE$3"});
  ASSERT_TRUE(NotificationsArrive(1));
  Pump(300ms);
  ASSERT_EQ(service_->Calls().size(), 1u);
  EXPECT_EQ(service_->Calls()[0].summary, "DL1ABC, Hans joined the room");
  EXPECT_TRUE(Sounds().empty());
}

TEST_F(AlertsTest, TheDaysLogHoldsEveryEventAsTabSeparatedLines) {
  Start();
  Deliver({"#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1"});
  Pump(1700ms);
  Deliver({"#ADDPBLIC:cq\tcq \xF6", "#ADDPRIVATE:line\nbreak",
           "#CONFIGCGRID:", "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2", "#LCD1:not logged"});
  Pump(1700ms);
  Deliver("#ENDALL:");
  ASSERT_TRUE(Form().Alerts().Log().WaitWritten(5000ms));
  std::istringstream lines(ReadFile(LogPath()));
  std::vector<std::string> fields;
  std::string line;
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, tab), stamp)) << line;
    fields.push_back(line.substr(tab + 1));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"client\tconnected", "public\tcq\\tcq \\xF6",
                                              "private\tline\\nbreak", "join\tDL1ABC, Hans",
                                              "leave\tDL0TLM, Gateway", "client\tended"}));
}

TEST_F(AlertsTest, AFloodRaisesTwoNotificationsAndTheLogStaysWithinItsCap) {
  Start();
  Focus(false);
  const std::string text = "#ADDPRIVATE:" + std::string(8000, 'x');
  constexpr int kSent = 2400;  // 19 MB of private messages, more than a day's file takes
  const uint64_t before = Form().Listener().DatagramsReceived();
  // Paced just enough that the kernel's buffers do not drop most of it.
  for (int i = 0; i < kSent; ++i) {
    gateway_->Send(text);
    if (i % 20 == 19) {
      PumpUntil([&] { return Form().Listener().DatagramsReceived() + 100 >= before + i; }, 2s);
    }
  }
  PumpUntil([&] { return Form().Listener().DatagramsReceived() >= before + kSent; }, 10s);
  Pump(200ms);
  const uint64_t received = Form().Listener().DatagramsReceived() - before;
  ASSERT_GT(received, 2100u) << "too few arrived to fill the log";
  // The first at once, then the rest as one once the gap has passed.
  ASSERT_TRUE(NotificationsArrive(1));
  EXPECT_EQ(service_->Calls().size(), 1u);
  ASSERT_TRUE(NotificationsArrive(2, 20s));
  Pump(1s);
  const std::vector<NotificationService::Call> calls = service_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].summary, std::to_string(received - 1) + " new private messages");
  EXPECT_LE(g_utf8_strlen(calls[1].body.c_str(), -1), 401);
  EXPECT_LE(Sounds().size(), 2u);

  ASSERT_TRUE(Form().Alerts().Log().WaitWritten(10000ms));
  EXPECT_LE(fs::file_size(LogPath()), alerts::ActivityLog::Limits{}.file_bytes);
  Stop();  // closing the day's file writes what was left out
  const std::string log = ReadFile(LogPath());
  EXPECT_LE(log.size(), alerts::ActivityLog::Limits{}.file_bytes);
  std::size_t written = 0;
  for (std::size_t at = log.find("\tprivate\t"); at != std::string::npos;
       at = log.find("\tprivate\t", at + 1)) {
    ++written;
  }
  const std::size_t last = log.rfind('\n', log.size() - 2);
  EXPECT_EQ(log.substr(last + 1).substr(log.substr(last + 1).find('\t')),
            "\tnote\t" + std::to_string(received - written) + " events (" +
                std::to_string((received - written) * 8000) +
                " bytes of text) left out: the log of a gateway and day is limited to 16777216 "
                "bytes\n");
}

}  // namespace
}  // namespace tessaloom::testing
