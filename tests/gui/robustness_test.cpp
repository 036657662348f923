// Floods, garbage and broken settings files against the real program. Any
// GTK critical on the way aborts the test (the suite makes criticals fatal).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "link/message.h"
#include "settings/settings_file.h"
#include "tests/support/app_fixture.h"
#include "tests/support/field_ids.h"

namespace tessaloom::testing {
namespace {

constexpr const char* kToggles[] = {"CheckBox1",           "VirtLCDShow",
                                    "gw1bandChannelItem0", "gw1bandChannelItem1",
                                    "gw1bandChannelItem2", "gw1bandChannelNone"};
constexpr const char* kKeys[] = {
    "#SYSMANAGER:", "#SYSPORT:",      "#SERVER:",   "#SERVERPORT:", "#ROOM:",
    "#BANDCH:",     "#BANDCHTEXT:",   "#NAME:",     "#CALLSIGN:",   "#MAIL:",
    "#PASSWORD:",   "#DESCRIPTION:",  "#COUNTRY:",  "#CITY:",       "#CITYPART:",
    "#LCD1:",       "#LCD2:",         "#LCD3:",     "#LCD4:",       "#CONFIGCGRID:",
    "#CONNECTED:",  "#DISCONNECTED:", "#ENDALL:",   "#ADDCGRID:",   "#ADDPRIVATE:",
    "#ADDPBLIC:",   "#ADDSBAR1:",     "#ADDSBAR2:", "#ADDSBAR3:",   "#ADDSBAR4:",
    "#GETALL:",     "#LOGIN:",        "#LOGOFF:",   "#RECONNECT:",  "#ADDNEWDATA:",
    "#SHUTDOWN:",
};

// Every warning and critical logged in this process. A text that is not
// valid UTF-8 only earns a warning when it is laid out, which fatal-criticals
// lets pass; the writer sees structured and plain messages alike.
class LogRecorder {
 public:
  static LogRecorder& Installed() {
    static LogRecorder* recorder = [] {
      auto* r = new LogRecorder;
      g_log_set_writer_func(&Write, r, nullptr);
      return r;
    }();
    return *recorder;
  }
  std::vector<std::string> Since(std::size_t start) {
    std::lock_guard lock(mutex_);
    return {messages_.begin() + std::min(start, messages_.size()), messages_.end()};
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  static GLogWriterOutput Write(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer self) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
      std::string domain, message;
      for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (fields[i].length >= 0 || (key != "GLIB_DOMAIN" && key != "MESSAGE")) continue;
        (key == "MESSAGE" ? message : domain) = static_cast<const char*>(fields[i].value);
      }
      auto* recorder = static_cast<LogRecorder*>(self);
      std::lock_guard lock(recorder->mutex_);
      recorder->messages_.push_back(domain + ": " + message);
    }
    return g_log_writer_default(level, fields, count, nullptr);
  }
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

class RobustnessTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    logged_before_ = LogRecorder::Installed().Count();
  }
  void TearDown() override {
    AppTest::TearDown();
    EXPECT_EQ(LogRecorder::Installed().Since(logged_before_), std::vector<std::string>{});
  }

  // Every text the views show must be valid UTF-8 (the LED lines draw bytes).
  void ExpectValidUtf8(const std::vector<std::string>& views) {
    for (const std::string& view : views) {
      if (view.starts_with("LcdLine") || view.starts_with("LEDLine")) continue;
      EXPECT_TRUE(g_utf8_validate(view.data(), static_cast<gssize>(view.size()), nullptr))
          << view.substr(0, view.find('='));
    }
  }

  // Everything a message can change, one line per control.
  std::vector<std::string> Views() {
    std::vector<std::string> views;
    for (const char* id : kFieldIds) views.push_back(std::string(id) + "=" + EntryText(id));
    views.push_back("frnIP=" + EntryText("frnIP"));
    for (const char* id : kToggles)
      views.push_back(std::string(id) + "=" + (Ticked(id) ? "1" : "0"));
    for (int i = 0; i < 4; ++i) {
      const std::string panel = "StatusPanel" + std::to_string(i);
      views.push_back(panel + "=" + LabelText(panel.c_str()));
    }
    for (const char* id : {"privateMessages", "publicMessages"}) {
      views.push_back(std::string(id) + "=" + PaneText(id));
    }
    for (const auto& row : GridRows()) {
      std::string line = "row";
      for (const std::string& cell : row) line += "|" + cell;
      views.push_back(line);
    }
    for (int i = 1; i <= 4; ++i) {
      views.push_back("LcdLine" + std::to_string(i) + "=" + Form().LcdLine(i));
      views.push_back("LEDLine" + std::to_string(i) + "=" + Lcd().LineText(i));
    }
    return views;
  }

  void ShowLcd() {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Form().Control("VirtLCDShow")), TRUE);
    Pump(50ms);
    ASSERT_TRUE(Lcd().Showing());
  }

  // Sends in bursts of `burst` and waits for each burst to come in, so that
  // no datagram is lost to a full socket buffer and the count proves arrival.
  void SendPaced(const FakeGateway& from, const std::vector<std::string>& texts,
                 std::size_t burst) {
    const uint64_t before = Form().Listener().DatagramsReceived();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      from.Send(texts[i]);
      if ((i + 1) % burst != 0 && i + 1 != texts.size()) continue;
      ASSERT_TRUE(
          PumpUntil([&] { return Form().Listener().DatagramsReceived() >= before + i + 1; }, 10s))
          << "stalled after " << i + 1 << " datagrams";
    }
    mainwindow::ProcessPendingEvents();
  }

  // Afterwards the program must still apply messages exactly as usual.
  void ExpectNormalService() {
    Deliver(
        {"#ENDALL:", "#ADDCGRID:$A$B$C$D$E$F", "#SERVER:still here", "#LCD1:ok", "#ADDSBAR2:up"});
    EXPECT_EQ(EntryText("gw1Server"), "still here");
    EXPECT_EQ(GridRows(), (std::vector<std::vector<std::string>>{{"C", "B", "A", "D", "E", "F"}}));
    EXPECT_EQ(LabelText("StatusPanel0"), "No FRN Client Active");
    EXPECT_EQ(LabelText("StatusPanel1"), "up");
    EXPECT_EQ(Form().LcdLine(1), "ok");
    EXPECT_EQ(Lcd().LineText(1), "ok");
    EXPECT_FALSE(Ticked("CheckBox1"));
  }

  std::size_t logged_before_ = 0;
};

// The largest datagram the listener keeps, as a chat line that wraps.
std::string LargestLine(const std::string& key) {
  std::string text = key;
  while (text.size() < link::kMaxDatagram) text += text.size() % 50 == 0 ? ' ' : 'w';
  return text;
}

// Sends as fast as the socket takes them, from the gateway's address, until
// `stop` or `limit` datagrams; returns how many went out.
int FloodFromGateway(const std::vector<std::string>& texts, const std::atomic<bool>& stop,
                     int limit) {
  const Udp gateway("127.0.0.2", 0);
  int sent = 0;
  while (!stop && sent < limit) {
    const std::string& text = texts[static_cast<std::size_t>(sent) % texts.size()];
    if (gateway.SendTo("127.0.0.1", link::kListenPort, text)) ++sent;
  }
  return sent;
}

long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;  // gone
}

// The real program in a process of its own with its address space capped, as
// a small machine would have it: seconds of the largest datagrams at full
// speed must neither end it nor grow its memory, and it answers afterwards.
TEST_F(RobustnessTest, FloodOfLargestDatagramsLeavesMemoryFlat) {
  constexpr rlim_t kAddressSpace = 768u << 20;  // idle it maps about 250 MiB
  constexpr long kResidentBoundKib = 128 << 10;
  dir_.Write("tessaloom.ini", kGatewayIni);
  const char* argv[] = {TESSALOOM_BINARY, nullptr};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory needs the whole address space
    const rlimit cap{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &cap);
#endif
    execv(argv[0], const_cast<char**>(argv));
    _exit(127);
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  const std::optional<Received> hello = gateway_->Receive(10s);
  ASSERT_TRUE(hello && hello->text == "#GETALL:") << "the program did not start";

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sender(
      [&] { sent = FloodFromGateway({LargestLine("#ADDPBLIC:")}, stop, 5'000'000); });
  long peak = 0;
  const auto end = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < end) {
    peak = std::max(peak, ResidentKib(child));
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  sender.join();
  ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the program ended during the flood";
  RecordProperty("peak_rss_kib", static_cast<int>(peak));
  RecordProperty("datagrams_sent", sent.load());
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine
  EXPECT_LT(peak, kResidentBoundKib) << "sent " << sent.load();
#endif

  // Until the backlog is worked off the kernel may still drop a datagram.
  gateway_->Drain();
  std::optional<Received> answer;
  for (int tries = 0; tries < 60 && !answer; ++tries) {
    gateway_->Send("#CONNECTED:");
    answer = gateway_->Receive(500ms);
  }
  ASSERT_TRUE(answer) << "no answer after the flood";
  EXPECT_EQ(answer->text, "#LOGIN:");
}

// Counts the exposes of a window and everything in it that come while
// datagrams wait in the listener's queue.
class ExposeCounter {
 public:
  ExposeCounter(GtkWindow* window, const link::UdpListener& listener) : listener_(listener) {
    Connect(GTK_WIDGET(window), this);
  }
  ~ExposeCounter() {
    for (GtkWidget* widget : widgets_) g_signal_handlers_disconnect_by_data(widget, this);
  }
  int WhileQueued() const { return count_; }

 private:
  static void Connect(GtkWidget* widget, gpointer self) {
    auto* counter = static_cast<ExposeCounter*>(self);
    g_signal_connect(widget, "expose-event", G_CALLBACK(OnExpose), counter);
    counter->widgets_.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), Connect, self);
  }
  static gboolean OnExpose(GtkWidget*, GdkEvent*, gpointer self) {
    auto* counter = static_cast<ExposeCounter*>(self);
    if (counter->listener_.Queued() > 0) ++counter->count_;
    return FALSE;
  }
  const link::UdpListener& listener_;
  std::vector<GtkWidget*> widgets_;
  int count_ = 0;
};

// While datagrams wait their turn, the windows are still drawn between slices.
TEST_F(RobustnessTest, WindowsRepaintWhileAFloodIsQueued) {
  Start();
  ASSERT_NO_FATAL_FAILURE(ShowLcd());
  // A short pane, so that laying out what is left afterwards takes no time.
  Form().SetViewBounds({.pane_bytes = 64 << 10});
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    texts.push_back("#LCD1:" + std::to_string(i));
    texts.push_back(LargestLine("#ADDPBLIC:"));
  }
  std::optional<ExposeCounter> lcd(std::in_place, Lcd().Window(), Form().Listener());
  std::optional<ExposeCounter> main(std::in_place, Form().Window(), Form().Listener());
  std::atomic<bool> stop{false}, done{false};
  std::thread sender([&] {
    FloodFromGateway(texts, stop, 400'000);
    done = true;
  });
  // One turn at a time: while the flood lasts there is always something to do.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < end &&
         (lcd->WhileQueued() < 3 || main->WhileQueued() < 3)) {
    g_main_context_iteration(nullptr, FALSE);
  }
  stop = true;
  sender.join();
  EXPECT_GE(lcd->WhileQueued(), 3) << "the LCD window was not drawn while datagrams waited";
  EXPECT_GE(main->WhileQueued(), 3) << "the main window was not drawn while datagrams waited";
  lcd.reset();
  main.reset();

  // Works off the backlog, then serves as usual.
  uint64_t taken = 0;
  PumpUntil(
      [&] {
        const uint64_t now = Form().Listener().DatagramsReceived();
        const bool quiet = now == taken && Form().Listener().Queued() == 0;
        taken = now;
        Pump(50ms);
        return quiet;
      },
      30s);
  ExpectNormalService();
}

TEST_F(RobustnessTest, FloodFromAnotherHostChangesNothing) {
  Start();
  ASSERT_NO_FATAL_FAILURE(ShowLcd());
  Deliver({"#SERVER:mine", "#LCD2:mine", "#ADDCGRID:$b$d$c", "#ADDSBAR3:mine", "#CONNECTED:"});
  gateway_->Drain();
  const std::vector<std::string> before = Views();

  std::vector<std::string> flood;
  for (int i = 0; flood.size() < 20000; ++i) {
    for (const char* key : kKeys) flood.push_back(std::string(key) + "evil " + std::to_string(i));
  }
  flood.resize(20000);
  FakeGateway stranger("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(SendPaced(stranger, flood, 100));

  EXPECT_EQ(Views(), before);
  EXPECT_FALSE(gateway_->Receive(200ms)) << "a stranger's #DISCONNECTED: must not log off";
  Deliver("#SERVER:after");
  EXPECT_EQ(EntryText("gw1Server"), "after");
}

// Bytes that the gateway could send on a bad day, drawn from a fixed seed.
std::string Garbage(std::mt19937& random, int kind) {
  auto number = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
  auto bytes = [&](std::size_t n, int low, int high) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(number(low, high));
    return s;
  };
  std::string key = kKeys[number(0, std::size(kKeys) - 1)];
  switch (kind) {
    case 0:  // anything at all
      return bytes(number(0, 200), 0, 255);
    case 1:  // a key without its value
      return key;
    case 2: {  // a client record of "$" runs and stray words
      std::string s = "#ADDCGRID:";
      const std::size_t size = number(0, 1) ? 8192 : number(0, 300);
      while (s.size() < size)
        s += number(0, 3) ? std::string(number(1, 50), '$') : bytes(3, 'a', 'z');
      s.resize(size);
      return s;
    }
    case 3: {  // NUL bytes in the value
      std::string s = key + bytes(number(0, 40), 'a', 'z');
      for (int n = number(1, 5); n > 0; --n) s.insert(number(key.size(), s.size()), 1, '\0');
      return s;
    }
    case 4:  // invalid UTF-8: lone continuation and lead bytes, overlong forms
      return key + bytes(number(1, 60), 0x80, 0xFF) + "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xC3";
    case 5:  // printable text and umlauts
      return key + bytes(number(0, 80), ' ', '~') + "\xC3\xBC\xC3\x9F";
    case 6:  // the largest datagram the listener keeps, or more
      return key + bytes((number(0, 3) ? 8192 : 9000) - key.size(), 0, 255);
    default: {  // near misses: one byte of the key changed
      std::string s = key + "near miss";
      s[number(0, key.size() - 1)] = static_cast<char>(number(0, 255));
      return s;
    }
  }
}

TEST_F(RobustnessTest, GarbageFromTheGatewayLeavesTheProgramWorking) {
  Start();
  ASSERT_NO_FATAL_FAILURE(ShowLcd());
  std::mt19937 random(8887);
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back(Garbage(random, i % 8));
  // Big datagrams take a lot of socket buffer: small bursts.
  ASSERT_NO_FATAL_FAILURE(SendPaced(*gateway_, texts, 20));
  Pump(100ms);  // lets the window draw what came in
  EXPECT_TRUE(Lcd().Showing());
  ExpectValidUtf8(Views());
  ExpectNormalService();
}

TEST_F(RobustnessTest, UnusableSettingsFilesLoadWithDefaults) {
  using namespace std::string_literals;
  std::mt19937 random(5);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) {
    c = static_cast<char>(std::uniform_int_distribution(0, 255)(random));
    if (c == '[') c = ']';  // no section, so nothing in it is read
  }
  const std::string mega(1 << 20, 'x');
  const struct {
    const char* name;
    std::string file;
    std::string host;
    int lcd_top, lcd_left;
    std::string stored_host;
  } cases[] = {
      {"random bytes", noise, "127.0.0.1", 10, 10, "127.0.0.1"},
      {"1 MB lines",
       "[GENERAL]\n;" + mega + "\n" + mega +
           "\nFRNCIP=127.0.0.2\n[POSITION]\nLCDTOP=" + std::string(1 << 20, '7') + "\nLCDLEFT=33\n",
       "127.0.0.2", 10, 33, "127.0.0.2"},
      // Inside a value a NUL makes it unusable; at its ends it is trimmed.
      // The host is shown with U+FFFD and goes back as it was.
      {"NUL bytes",
       "[GENERAL]\nFRNCIP=127.0.\0.2\n[POSITION]\nLCDTOP=1\0"
       "2\nLCDLEFT=\0"
       "33\0\n"s,
       "127.0.\xEF\xBF\xBD.2", 10, 33, "127.0.\0.2"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("tessaloom.ini", c.file);
    Start(std::nullopt);
    EXPECT_EQ(EntryText("frnIP"), c.host);
    EXPECT_EQ(Form().SavedLcdTop(), c.lcd_top);
    EXPECT_EQ(Form().SavedLcdLeft(), c.lcd_left);
    // Closing writes a file that reads back as what the window had.
    Click("Button1");
    ASSERT_TRUE(Form().Closed());
    const settings::StoredSettings saved = settings::LoadStoredSettings();
    EXPECT_EQ(saved.frnip, c.stored_host);
    EXPECT_EQ(saved.lcd_top, 186);
    EXPECT_EQ(saved.lcd_left, 386);
    Stop();
  }
}

// A host of a megabyte is more than an entry holds; the program starts anyway.
TEST_F(RobustnessTest, MegabyteHostStillStarts) {
  dir_.Write("tessaloom.ini", "[GENERAL]\nFRNCIP=" + std::string(1 << 20, 'h') + "\n");
  Start(std::nullopt);
  const std::string host = EntryText("frnIP");
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find_first_not_of('h'), std::string::npos);
  Click("Button1");
  EXPECT_TRUE(Form().Closed());
}

}  // namespace
}  // namespace tessaloom::testing
