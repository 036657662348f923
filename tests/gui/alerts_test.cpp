// Alerts of the real program: datagrams from the gateway on 127.0.0.2, a
// notification service of our own on a private session bus, the day's log
// in a scratch XDG_STATE_HOME. Sounds are observed where libcanberra is
// asked for them; none is played.
#include <canberra.h>
#include <dlfcn.h>
#include <gdk/gdkkeysyms.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "alerts/activity_log.h"
#include "alertwindow/desktop_alerts.h"
#include "mainwindow/form1.h"
#include "tests/support/app_fixture.h"
#include "tests/support/notification_service.h"
// Last: Xlib's macros (None, Bool) would clash with the test framework's names.
#include <gdk/gdkx.h>

namespace {

// Guards `sounds`, which ca_context_play below appends to and the tests read and clear, so the
// program may ask for a sound on any thread.
std::mutex sounds_mutex;
std::vector<std::string> sounds;

}  // namespace

// The program's calls reach this one instead of libcanberra's: it notes the
// event sound asked for and plays nothing.
extern "C" int ca_context_play(ca_context*, uint32_t, ...) {
  va_list args;
  va_start(args, 0);
  // The arguments are pairs of key and value strings, closed by a null key. The end is tested
  // before a value is read, since none follows the null key, and the value of an unwanted key is
  // still taken so that the pairs stay in step.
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

// Returns a copy made under the lock, so a test can compare it while further sounds come in.
std::vector<std::string> Sounds() {
  std::lock_guard lock(sounds_mutex);
  return sounds;
}

bool CanberraLoaded() {
  // RTLD_NOLOAD finds the library only when it is already in the process, so asking does not load
  // it. A successful call adds a reference, which dlclose gives back.
  void* library = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

// A file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class AlertsTest : public AppTest {
 protected:
  // The base comes first because the service is given the scratch folder. The bus address is put
  // in the environment before a test starts the program, which inherits it. `sounds` is global and
  // would otherwise carry over from the test before.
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
    // The program side is torn down first, while its bus is still there.
    AppTest::TearDown();
    service_.reset();
  }

  // The keyboard focus to the main window, or away from every window.
  void Focus(bool main_window) { FocusOn(Form().Window(), main_window); }
  // As a window manager gives it: there is none on this screen.
  static void FocusOn(GtkWindow* window, bool on = true) {
    // XSync makes the server handle the focus request, but GTK learns of it only through an event,
    // so the main loop has to run until the window reports the new state. A failed ASSERT leaves
    // this helper only; the calling test goes on.
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSetInputFocus(display, on ? GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))) : None,
                   RevertToNone, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(PumpUntil([&] { return (gtk_window_is_active(window) != FALSE) == on; }))
        << "the window did not become " << (on ? "active" : "inactive");
  }

  // The file name comes from the program's own functions; only the folder is spelled out here.
  std::string LogPath() {
    return dir_.Path() + "/state/tessaloom/logs/" +
           alerts::LogFileName("127.0.0.2", alerts::LocalDay(alerts::WallClock::now()));
  }

  // Runs the program's main loop until `count` notifications came.
  bool NotificationsArrive(std::size_t count, std::chrono::milliseconds limit = 5s) {
    // Is content with more than `count` as well. Tests that need an exact number run the loop a
    // little longer and then check the size.
    return PumpUntil([&] { return service_->Calls().size() >= count; }, limit);
  }

  // Its list of calls grows over the whole test, across several starts of the program, so a test
  // with more than one start has to count from where the last one ended.
  std::unique_ptr<NotificationService> service_;
};

TEST_F(AlertsTest, APrivateMessageNotifiesWithSoundAndTheClickBringsTheWindowBack) {
  Start();
  EXPECT_FALSE(CanberraLoaded()) << "the sound library is loaded with the first sound only";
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
  // The sound is waited for on its own, as it need not have been asked for by the time the
  // notification has arrived.
  ASSERT_TRUE(PumpUntil([] { return !Sounds().empty(); }, 5s));
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"message-new-instant"}));
  EXPECT_TRUE(CanberraLoaded());

  // An id that belongs to none of the program's notifications. The pause that follows gives a
  // wrong reaction time to show.
  service_->Click(call.id + 1000);  // not ours
  Pump(300ms);
  EXPECT_FALSE(gtk_window_is_active(Form().Window()));
  service_->Click(call.id);
  EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_active(Form().Window()) != FALSE; }, 5s));
}

// The session bus is joined once the main window is on screen, not while it
// is being built; a notification raised before then still goes out.
TEST_F(AlertsTest, TheBusIsJoinedOnceTheWindowIsOnScreenAndAnEarlierNotificationStillGoesOut) {
  dir_.Write("tessaloom.ini", kGatewayIni);
  // Built but not shown, which is the state between start and first frame that this test needs.
  app_ = std::make_unique<app::Application>();
  Pump(300ms);
  // The query for the service's capabilities is taken as the sign that the program has joined the
  // bus.
  EXPECT_EQ(service_->CapabilityQueries(), 0) << "joined before the window was shown";
  Deliver("#ADDPRIVATE:before the window");
  ASSERT_TRUE(NotificationsArrive(1));
  EXPECT_EQ(service_->Calls()[0].body, "before the window");
  Stop();

  Start();
  // The service outlives the first program and keeps its count, so 2 means one query from each
  // run. The number of calls stays at 1, as the second run does not repeat the earlier
  // notification.
  EXPECT_TRUE(PumpUntil([&] { return service_->CapabilityQueries() == 2; }, 5s))
      << "not joined once the window was on screen";
  EXPECT_EQ(service_->Calls().size(), 1U);
}

// What the gateway sends while the program starts, before its main loop ever
// ran, is applied in arrival order and alerted once the window is up.
TEST_F(AlertsTest, DatagramsThatCameBeforeTheFirstFrameAreAppliedAndAlertedInOrder) {
  dir_.Write("tessaloom.ini", kGatewayIni);
  app_ = std::make_unique<app::Application>();
  const std::vector<std::string> texts = {"#ADDPBLIC:one", "#ADDPRIVATE:psst", "#ADDPBLIC:two",
                                          "#ADDPBLIC:three"};
  for (const std::string& text : texts) gateway_->Send(text);
  // Waited for without running the main loop.
  for (int i = 0; i < 500 && Form().Listener().DatagramsReceived() < texts.size(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(Form().Listener().DatagramsReceived(), texts.size()) << "datagrams did not arrive";
  app_->Show();
  ASSERT_TRUE(PumpUntil([&] { return PaneText("publicMessages") == "one\ntwo\nthree"; }, 5s))
      << PaneText("publicMessages");
  EXPECT_EQ(PaneText("privateMessages"), "psst");
  ASSERT_TRUE(NotificationsArrive(1));
  EXPECT_EQ(service_->Calls()[0].summary, "Private message");
  EXPECT_EQ(service_->Calls()[0].body, "psst");
}

TEST_F(AlertsTest, WhileTheWindowIsActiveOnlyWhatIsAddressedToTheOperatorNotifiesSilently) {
  Start("[GENERAL]\nFRNCIP=127.0.0.2\n[ALERTS]\nWATCHLIST=DL1ABC\n");
  Focus(true);
  // The focus in the grid, as an operator reading the room has it.
  gtk_widget_grab_focus(Form().Control("gw1clientGrid"));
  // Both public messages contain a watched text, DL1ABC from the list and the gateway's own
  // callsign in lower case, and would notify if the window were inactive. Only the private message
  // may get through.
  Deliver({"#CALLSIGN:DL0TLM", "#ADDPBLIC:qrz DL1ABC", "#ADDPBLIC:dl0tlm?", "#ADDPRIVATE:psst"});
  ASSERT_TRUE(NotificationsArrive(1));
  // Time for a notification that should not come; the exact count below then means something.
  Pump(500ms);
  const std::vector<NotificationService::Call> calls = service_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Private message");
  EXPECT_EQ(calls[0].body, "psst");
  EXPECT_TRUE(Sounds().empty());
}

TEST_F(AlertsTest, TheClientGoingAwayNotifiesWhereverTheFocusIs) {
  Start();
  // The client must first be seen connected, since it is the change to disconnected that notifies.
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
  // The first complete grid is the baseline: stations already in the room do not count as joining.
  Deliver({"#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1"});
  Pump(1700ms);  // the refresh settles
  // A refresh lists everyone again. Two stations are new against the baseline, but only DL1ABC is
  // on the watch list, so exactly one notification may come.
  Deliver({"#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1",
           "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2",
           "#ADDCGRID:$Ch 1$Mobile$DL2XYZ, Eva$Bonn$DE$3"});
  ASSERT_TRUE(NotificationsArrive(1));
  Pump(300ms);
  ASSERT_EQ(service_->Calls().size(), 1u);
  EXPECT_EQ(service_->Calls()[0].summary, "DL1ABC, Hans joined the room");
  EXPECT_TRUE(Sounds().empty());
}

// The rules' table again, against the program itself: each row a fresh
// start with its settings, the focus where the row says, the gateway's texts
// from 127.0.0.2 ("~" lets a grid refresh settle).
TEST_F(AlertsTest, EventsAgainstSwitchesAndTheActiveWindowInTheRealProgram) {
  const std::vector<std::string> baseline = {
      "#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1", "~"};
  // Puts the connection and a settled first grid before the row's own texts. Without the closing
  // "~" the second grid would begin before the first had settled, and there would be no baseline
  // to compare with.
  auto then = [&](std::vector<std::string> more) {
    more.insert(more.begin(), baseline.begin(), baseline.end());
    return more;
  };
  const std::vector<std::string> join =
      then({"#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1",
            "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2", "~"});
  struct Case {
    const char* name;
    const char* alerts;  // the [ALERTS] section's lines
    bool active;
    std::vector<std::string> texts;
    std::vector<std::string> summaries;
    std::vector<std::string> sounds;
  };
  // An empty settings column tests the defaults, under which a joining station notifies without a
  // sound. While the window is active no row expects a sound, and only private messages and the
  // client's going away still notify. Watch words ignore case and match whole words: "dl1abc?"
  // counts, "DL1ABCD" does not.
  const Case cases[] = {
      {"private", "", false, {"#ADDPRIVATE:hi"}, {"Private message"}, {"message-new-instant"}},
      {"private, active", "", true, {"#ADDPRIVATE:hi"}, {"Private message"}, {}},
      {"private, sound only",
       "PRIVATENOTIFY=0\n",
       false,
       {"#ADDPRIVATE:hi"},
       {},
       {"message-new-instant"}},
      {"private, off", "PRIVATENOTIFY=0\nPRIVATESOUND=0\n", false, {"#ADDPRIVATE:hi"}, {}, {}},
      {"watch word",
       "",
       false,
       {"#ADDPBLIC:qrz dl1abc?"},
       {"Public message with a watch word"},
       {"dialog-information"}},
      {"own callsign",
       "",
       false,
       {"#CALLSIGN:DL0TLM", "#ADDPBLIC:DL0TLM de DL2XYZ"},
       {"Public message with a watch word"},
       {"dialog-information"}},
      {"watch word, active", "", true, {"#ADDPBLIC:qrz dl1abc?"}, {}, {}},
      {"no watch word", "", false, {"#ADDPBLIC:DL1ABCD here"}, {}, {}},
      {"watched station joins", "", false, join, {"DL1ABC, Hans joined the room"}, {}},
      {"watched station joins, sound on",
       "STATIONSOUND=1\n",
       false,
       join,
       {"DL1ABC, Hans joined the room"},
       {"service-login"}},
      {"watched station joins, active", "", true, join, {}, {}},
      {"unwatched station joins", "WATCHLIST=DL9ZZZ\n", false, join, {}, {}},
      {"client goes away",
       "",
       false,
       {"#CONNECTED:", "#DISCONNECTED:"},
       {"FRN client disconnected"},
       {"network-connectivity-lost"}},
      {"client ends, active", "", true, {"#CONNECTED:", "#ENDALL:"}, {"FRN client ended"}, {}},
      {"client, notify off",
       "CLIENTNOTIFY=0\n",
       false,
       {"#CONNECTED:", "#DISCONNECTED:"},
       {},
       {"network-connectivity-lost"}},
      {"client first seen connected", "", false, {"#CONNECTED:"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(sounds_mutex);
      sounds.clear();
    }
    // Sounds can be cleared between rows but the service's calls cannot, so this row's
    // notifications are those from this index on.
    const std::size_t before = service_->Calls().size();
    // The row's own watch list comes first, and the first one counts.
    Start(std::string(kGatewayIni) + "[ALERTS]\n" + c.alerts + "WATCHLIST=DL1ABC\n");
    Focus(c.active);
    for (const std::string& text : c.texts) {
      if (text == "~") {
        Pump(1700ms);
      } else {
        Deliver(text);
      }
    }
    // The results of both waits are ignored on purpose, because the comparisons below say more
    // about what is missing. Where nothing is expected the waits end at once, and the 300 ms after
    // them give unwanted alerts time to appear.
    NotificationsArrive(before + c.summaries.size(), 3s);
    PumpUntil([&] { return Sounds().size() >= c.sounds.size(); }, 3s);
    Pump(300ms);
    std::vector<std::string> summaries;
    const std::vector<NotificationService::Call> calls = service_->Calls();
    for (std::size_t i = before; i < calls.size(); ++i) summaries.push_back(calls[i].summary);
    EXPECT_EQ(summaries, c.summaries);
    EXPECT_EQ(Sounds(), c.sounds);
    Stop();
  }
}

TEST_F(AlertsTest, TheDaysLogHoldsEveryEventAsTabSeparatedLines) {
  Start();
  Deliver({"#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1"});
  Pump(1700ms);
  // The tab inside the message would look like another column and the line break like another
  // entry, so both are written as escapes, as is the byte that is not valid UTF-8. The second grid
  // lacks DL0TLM and brings DL1ABC, which gives one "leave" and one "join".
  Deliver({"#ADDPBLIC:cq\tcq \xF6", "#ADDPRIVATE:line\nbreak",
           "#CONFIGCGRID:", "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2", "#LCD1:not logged"});
  Pump(1700ms);
  Deliver("#ENDALL:");
  ASSERT_TRUE(Form().Alerts().Log().WaitWritten(5000ms));
  std::istringstream lines(ReadFile(LogPath()));
  std::vector<std::string> fields;
  std::string line;
  // Date, "T", time and a signed offset in hours and minutes. The value differs from run to run,
  // so only its form is checked, and the line is split at its first tab to compare the rest
  // exactly.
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
  const auto flood_began = std::chrono::steady_clock::now();
  // Paced just enough that the kernel's buffers do not drop most of it.
  for (int i = 0; i < kSent; ++i) {
    gateway_->Send(text);
    // After every 20 datagrams the test waits until no more than about 100 are outstanding: with
    // 120 sent, at least 19 must have been received. The two-second limit lets the flood go on
    // when some were lost for good.
    if (i % 20 == 19) {
      PumpUntil([&] { return Form().Listener().DatagramsReceived() + 100 >= before + i; }, 2s);
    }
  }
  PumpUntil([&] { return Form().Listener().DatagramsReceived() >= before + kSent; }, 10s);
  Pump(200ms);
  // Datagrams may be lost on the way, so everything below is measured against what arrived and not
  // against kSent.
  const uint64_t received = Form().Listener().DatagramsReceived() - before;
  // The cap of 16,777,216 bytes holds fewer than 2,098 texts of 8,000 bytes, even without stamps
  // and tabs. Above 2,100 received, some must therefore have been left out.
  ASSERT_GT(received, 2100u) << "too few arrived to fill the log";
  // The first at once, the rest gathered; a slow build may take more than one
  // gap to apply the flood, and each gap then lets one more through.
  ASSERT_TRUE(NotificationsArrive(1));
  // First the received datagrams must be applied, then the gathered alerts must go out. In the
  // other order the throttle could look idle while messages are still queued.
  ASSERT_TRUE(PumpUntil([&] { return Form().Listener().Queued() == 0; }, 120s));
  ASSERT_TRUE(PumpUntil([&] { return !Form().Alerts().Waiting(); }, 40s));
  const auto flood_took = std::chrono::steady_clock::now() - flood_began;
  Pump(300ms);
  const std::vector<NotificationService::Call> calls = service_->Calls();
  ASSERT_GE(calls.size(), 2u);
  // Two for the flood itself and one more for each full gap that went by: if it took two and a
  // half gaps, up to four are allowed.
  EXPECT_LE(calls.size(), 2u + static_cast<std::size_t>(flood_took / alerts::Throttle::kGap));
  EXPECT_EQ(calls[0].summary, "Private message");
  uint64_t gathered = 0;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    // Gathered notifications read "<number> new private messages"; the number stands before the
    // first blank.
    const std::string& summary = calls[i].summary;
    const std::size_t blank = summary.find(' ');
    ASSERT_EQ(summary.substr(blank), " new private messages") << summary;
    gathered += std::stoull(summary.substr(0, blank));
    EXPECT_LE(g_utf8_strlen(calls[i].body.c_str(), -1), 401);
  }
  // The first message was notified alone, so the gathered numbers must add up to all the others,
  // with none lost or counted twice.
  EXPECT_EQ(gathered, received - 1);
  EXPECT_LE(Sounds().size(), calls.size());

  ASSERT_TRUE(Form().Alerts().Log().WaitWritten(10000ms));
  EXPECT_LE(fs::file_size(LogPath()), alerts::ActivityLog::Limits{}.file_bytes);
  Stop();  // closing the day's file writes what was left out
  const std::string log = ReadFile(LogPath());
  // The cap holds for the closed file too, so the note about the events left out must fit within
  // it.
  EXPECT_LE(log.size(), alerts::ActivityLog::Limits{}.file_bytes);
  std::size_t written = 0;
  // The messages consist of "x" only, so this text can occur only as the kind column, once for
  // each logged message.
  for (std::size_t at = log.find("\tprivate\t"); at != std::string::npos;
       at = log.find("\tprivate\t", at + 1)) {
    ++written;
  }
  // The search starts before the final line break and so finds the one that ends the line before
  // the last. The expected note then starts at the last line's first tab, after the stamp. With
  // 2,400 received and 2,090 written it would tell of 310 events and 2,480,000 bytes.
  const std::size_t last = log.rfind('\n', log.size() - 2);
  EXPECT_EQ(log.substr(last + 1).substr(log.substr(last + 1).find('\t')),
            "\tnote\t" + std::to_string(received - written) + " events (" +
                std::to_string((received - written) * 8000) +
                " bytes of text) left out: the log of a gateway and day is limited to 16777216 "
                "bytes\n");
}

// ---- The Alerts window ----

std::string SpokenName(GtkWidget* widget) {
  // The name that assistive technology reads out. ATK keeps ownership of the string and returns
  // null when there is no name, which becomes an empty string here.
  const gchar* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name ? name : "";
}

// Real key presses and clicks, through the X server's XTest.
void Xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

class AlertsWindowTest : public AlertsTest {
 protected:
  alertwindow::AlertsWindow* Window() { return Form().Alerts().Window(); }
  // Window() can be null, so it is tested first. Focused() has no such test and may be called only
  // once the window exists.
  bool Showing() { return Window() && Window()->Showing(); }
  GtkWidget* Focused() { return gtk_window_get_focus(Window()->Window()); }
};

TEST_F(AlertsWindowTest, OpensByKeyAndEveryStopSpeaksItsLabel) {
  Start();
  Focus(true);
  Xdotool("key --clearmodifiers alt+a");
  ASSERT_TRUE(PumpUntil([&] { return Showing() && Focused(); }, 5s));
  // X refuses the focus to a window that is not viewable, so the window has to be mapped before
  // FocusOn asks for it.
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(Window()->Window())); }));
  FocusOn(Window()->Window());
  // In Tab order: three controls for each of the four events, then the five below them. A new or
  // moved control changes this list.
  const std::vector<std::string> expected = {
      "Notify: private message",
      "Sound: private message",
      "Test: private message",
      "Notify: watch word in a public message",
      "Sound: watch word in a public message",
      "Test: watch word in a public message",
      "Notify: watched station joins or leaves",
      "Sound: watched station joins or leaves",
      "Test: watched station joins or leaves",
      "Notify: FRN client goes away or comes back",
      "Sound: FRN client goes away or comes back",
      "Test: FRN client goes away or comes back",
      "Watch list",
      "Keep a log of each day: messages, stations, the FRN client",
      "Remove log files older than, in days",
      "Files: " + dir_.Path() + "/state/tessaloom/logs/",
      "Close",
  };
  std::vector<std::string> spoken;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The name is taken before Tab is pressed. The key travels through the X server, so the next
    // round must wait until the focus has really left this control.
    GtkWidget* before = Focused();
    spoken.push_back(SpokenName(before));
    Xdotool("key Tab");
    ASSERT_TRUE(PumpUntil([&] { return Focused() != before; }, 3s)) << "Tab stuck at " << i;
  }
  EXPECT_EQ(spoken, expected);
  // Every mnemonic of the window leads to its control.
  GtkWindow* window = Window()->Window();
  for (const auto& [key, id] :
       std::vector<std::pair<guint, const char*>>{{GDK_w, "WatchWordNotify"},
                                                  {GDK_l, "WatchList"},
                                                  {GDK_r, "LogDays"},
                                                  {GDK_g, "ClientNotify"},
                                                  {GDK_k, "LogOn"}}) {
    // Activates the mnemonic directly, as Alt with the letter would, without a key press through
    // the server.
    EXPECT_TRUE(gtk_window_mnemonic_activate(window, key, GDK_MOD1_MASK)) << id;
    EXPECT_EQ(Focused(), Window()->Control(id)) << id;
  }

  Xdotool("key Escape");
  ASSERT_TRUE(PumpUntil([&] { return !Showing(); }, 3s));
}

TEST_F(AlertsWindowTest, OpensByAClickOnTheButtonAtTheEndOfTheTabRow) {
  Start();

  GtkNotebook* notebook = GTK_NOTEBOOK(Form().Control("PageControl1"));
  GtkWidget* holder = gtk_notebook_get_action_widget(notebook, GTK_PACK_END);
  ASSERT_TRUE(GTK_IS_BIN(holder));
  GtkWidget* button = gtk_bin_get_child(GTK_BIN(holder));
  ASSERT_TRUE(GTK_IS_BUTTON(button));
  EXPECT_EQ(SpokenName(button), "Alerts\u2026");
  GtkAllocation a;
  gtk_widget_get_allocation(button, &a);
  // The allocation is relative to the button's GDK window and the origin is that window's place on
  // the screen. Their sum and half the size give the middle: an origin of 100, an offset of 700
  // and a width of 80 make x = 840.
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
  Xdotool("mousemove --sync " + std::to_string(x + a.x + a.width / 2) + " " +
          std::to_string(y + a.y + a.height / 2));
  // Lets the program notice the pointer over the button before the press comes.
  Pump(100ms);
  Xdotool("click 1");
  EXPECT_TRUE(PumpUntil([&] { return Showing(); }, 5s));
}

TEST_F(AlertsWindowTest, TheButtonTakesNoRoomFromThePages) {
  Start();
  GtkNotebook* notebook = GTK_NOTEBOOK(Form().Control("PageControl1"));
  GtkWidget* page = Form().Control("TabSheet1");
  GtkAllocation with;
  gtk_widget_get_allocation(page, &with);
  // An empty label takes the button's place, so the second measurement shows the page as it would
  // be without the button. The resize is only queued and takes effect while the loop runs, hence
  // the pause before measuring.
  gtk_notebook_set_action_widget(notebook, gtk_label_new(nullptr), GTK_PACK_END);
  gtk_widget_queue_resize(GTK_WIDGET(notebook));
  Pump(200ms);
  GtkAllocation without;
  gtk_widget_get_allocation(page, &without);
  EXPECT_EQ(with.y, without.y);
  EXPECT_EQ(with.height, without.height);
  EXPECT_EQ(with.x, without.x);
  EXPECT_EQ(with.width, without.width);
}

TEST_F(AlertsWindowTest, SwitchesApplyAtOnceAndAreStoredBesideTheFiveKeys) {
  Start("[GENERAL]\nFRNCIP=127.0.0.2\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n");
  Focus(false);
  Form().Alerts().ShowWindow();
  ASSERT_TRUE(Showing());
  // The switch is on by default, so one click turns it off.
  gtk_button_clicked(GTK_BUTTON(Window()->Control("PrivateNotify")));
  GtkTextBuffer* list = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Window()->Control("WatchList")));
  // The blank line and the line break at the end must not become entries of the watch list: two
  // names remain.
  gtk_text_buffer_set_text(list, "dl1abc\n\nnet control\n", -1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(Window()->Control("LogDays")), 7);
  // Applies while the window is open: the message only sounds.
  Deliver("#ADDPRIVATE:quiet please");
  ASSERT_TRUE(PumpUntil([] { return !Sounds().empty(); }, 5s));
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"message-new-instant"}));
  EXPECT_EQ(Form().Alerts().Settings().watch_list,
            (std::vector<std::string>{"dl1abc", "net control"}));
  // The changes count at once for the running program, but the file is written only when the
  // window closes.
  EXPECT_FALSE(dir_.Read("tessaloom.ini")->find("[ALERTS]") != std::string::npos);

  gtk_button_clicked(GTK_BUTTON(Window()->Control("CloseButton")));
  EXPECT_FALSE(Showing());
  const std::string ini = *dir_.Read("tessaloom.ini");
  // Compares the whole file: the sections that were there stay byte for byte, and the new one
  // follows with every key, including those still at their defaults. The watch list's lines are
  // joined with commas.
  EXPECT_EQ(ini,
            "[GENERAL]\nFRNCIP=127.0.0.2\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n\n"
            "[ALERTS]\nPRIVATENOTIFY=0\nPRIVATESOUND=1\nWATCHWORDNOTIFY=1\nWATCHWORDSOUND=1\n"
            "STATIONNOTIFY=1\nSTATIONSOUND=0\nCLIENTNOTIFY=1\nCLIENTSOUND=1\n"
            "WATCHLIST=dl1abc,net control\nLOG=1\nLOGDAYS=7\n");
  Pump(300ms);
  EXPECT_TRUE(service_->Calls().empty());

  // The next run starts with them.
  Stop();
  // No settings text is given, so the program reads the file that the first run saved.
  Start(std::nullopt);
  Form().Alerts().ShowWindow();
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Window()->Control("PrivateNotify"))));
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Window()->Control("LogDays"))), 7);
}

TEST_F(AlertsWindowTest, EachTestButtonShowsAndSoundsItsEvent) {
  Start();
  // With the main window active a joining station would not notify and nothing would sound. The
  // test buttons must work all the same.
  Focus(true);
  Form().Alerts().ShowWindow();
  gtk_button_clicked(GTK_BUTTON(Window()->Control("PrivateTest")));
  gtk_button_clicked(GTK_BUTTON(Window()->Control("ClientTest")));
  gtk_button_clicked(GTK_BUTTON(Window()->Control("StationTest")));  // notifies, no sound
  ASSERT_TRUE(NotificationsArrive(3));
  std::vector<std::string> summaries;
  for (const NotificationService::Call& c : service_->Calls()) summaries.push_back(c.summary);
  EXPECT_EQ(summaries, (std::vector<std::string>{"Private message", "FRN client disconnected",
                                                 "DL0TEST, Test joined the room"}));
  ASSERT_TRUE(PumpUntil([] { return Sounds().size() >= 2; }, 5s));
  // Time for a third sound, which the station's test must not make.
  Pump(200ms);
  EXPECT_EQ(Sounds(),
            (std::vector<std::string>{"message-new-instant", "network-connectivity-lost"}));
}

TEST_F(AlertsWindowTest, ALogThatCannotBeWrittenShowsThereAndNothingElseChanges) {
  // A file where the state folder would be: no user, root included, writes there.
  dir_.Write("state", "not a folder\n");
  Start();
  Focus(false);
  Deliver("#ADDPRIVATE:still notified");
  ASSERT_TRUE(NotificationsArrive(1));
  // Here the wait being over does not mean that the log was written, only that the attempt is
  // finished and its failure can be shown.
  ASSERT_TRUE(Form().Alerts().Log().WaitWritten(5000ms));
  Form().Alerts().ShowWindow();
  GtkWidget* failure = Window()->Control("LogFailure");
  EXPECT_TRUE(gtk_widget_get_visible(failure));
  const std::string text = gtk_label_get_text(GTK_LABEL(failure));
  // Position 0 means that the label begins with this text. The reason after the colon comes last
  // and is left open.
  EXPECT_EQ(text.find("The log could not be written: Cannot create " + dir_.Path() +
                      "/state/tessaloom/logs: "),
            0u)
      << text;
  EXPECT_EQ(PaneText("privateMessages"), "still notified");
}

}  // namespace
}  // namespace tessaloom::testing
