// The real program with a gateway host name whose name server answers only
// when the test says so: the window keeps answering while a lookup hangs.
#include <chrono>

#include "link/configuration.h"
#include "mainwindow/form1.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fake_dns.h"

namespace tessaloom::testing {
namespace {

using Texts = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class DnsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    dns_ = TestDns();
    if (dns_ == nullptr) GTEST_SKIP() << FakeDnsMissing();
    asked_before_ = dns_->Queries().size();
  }
  // What the server was asked during this test.
  Texts Asked() {
    const Texts queries = dns_->Queries();
    return Texts(queries.begin() + static_cast<std::ptrdiff_t>(asked_before_), queries.end());
  }
  void StartWithHost(const std::string& host) { Start("[GENERAL]\nFRNCIP=" + host + "\n"); }
  Texts Sent() {
    Texts texts;
    for (const Received& r : gateway_->ReceiveAll()) texts.push_back(r.text);
    return texts;
  }
  // Counts main-loop timeouts that fire, as long as the fixture lives.
  void Tick() {
    ticker_ = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return G_SOURCE_CONTINUE;
        },
        &ticks_);
  }
  void TearDown() override {
    if (ticker_ != 0) g_source_remove(ticker_);
    AppTest::TearDown();
    // No lookup of this test hangs on into the next one.
    if (dns_ != nullptr) dns_->RefuseHeld();
  }

  struct Arrival {
    std::string text;
    Clock::time_point at;
  };
  // What `gateway` receives until `count` texts came or `limit` passed, each
  // with the moment it arrived, while the window's main loop runs.
  std::vector<Arrival> Collect(const FakeGateway& gateway, std::size_t count,
                               std::chrono::milliseconds limit = 5s) {
    std::vector<Arrival> got;
    const auto end = Clock::now() + limit;
    while (got.size() < count && Clock::now() < end) {
      Pump(1ms);
      while (auto r = gateway.Receive(0ms)) got.push_back({r->text, Clock::now()});
    }
    return got;
  }
  // Clicks `buttons` from inside the main loop, runs it, and says whether it
  // ended by itself (within 20 s).
  bool ClickAndRunMainLoop(std::vector<const char*> buttons) {
    struct Clicks {
      mainwindow::TForm1* form;
      std::vector<const char*> buttons;
    } clicks{&Form(), std::move(buttons)};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Clicks*>(data);
          for (const char* button : c->buttons) {
            gtk_button_clicked(GTK_BUTTON(c->form->Control(button)));
          }
          return G_SOURCE_REMOVE;
        },
        &clicks);
    bool watchdog = false;
    const guint guard = g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &watchdog);
    gtk_main();
    if (!watchdog) g_source_remove(guard);
    return !watchdog;
  }
  // Sends `text` from `from` and lets the window take it.
  void DeliverFrom(const FakeGateway& from, const std::string& text) {
    const uint64_t before = Form().Listener().DatagramsReceived();
    from.Send(text);
    ASSERT_TRUE(PumpUntil([&] { return Form().Listener().DatagramsReceived() > before; }, 5s));
    mainwindow::ProcessPendingEvents();
    Pump(5ms);
  }

  FakeDns* dns_ = nullptr;
  std::size_t asked_before_ = 0;
  guint ticker_ = 0;
  int ticks_ = 0;
};

TEST_F(DnsTest, HangingLookupLeavesTheWindowAnsweringAndSendsWait) {
  StartWithHost("gw.silent.test");
  mainwindow::TForm1& form = Form();
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(form.Window())); }));
  EXPECT_EQ(form.HostResolver().Running(), Texts{"gw.silent.test"});
  EXPECT_EQ(form.Sender().Waiting(), 1u) << "#GETALL: waits for the answer";

  Tick();
  ASSERT_TRUE(PumpUntil([&] { return ticks_ >= 3; })) << "the main loop stands still";
  // The configuration's first pause waits until "#LOGOFF:" has left.
  Click("Button4");
  Pump(300ms);
  EXPECT_TRUE(form.SendingConfiguration());
  Click("CheckBox1");
  const int ticks = ticks_;
  ASSERT_TRUE(PumpUntil([&] { return ticks_ > ticks; }));
  EXPECT_EQ(form.HostResolver().Running(), Texts{"gw.silent.test"})
      << "all this while the lookup hung";
  EXPECT_EQ(form.Sender().Waiting(), 3u);
  EXPECT_FALSE(gateway_->Receive(100ms));

  // The answer lets everything out, in the order it was sent; the rest of
  // the configuration follows after its pause.
  dns_->Answer("gw.silent.test", gateway_->Address());
  Texts expected = {"#GETALL:"};
  const Texts sequence = link::ConfigurationSequence(form.CurrentConfiguration());
  expected.push_back(sequence.front());
  expected.push_back("#LOGIN:");
  expected.insert(expected.end(), sequence.begin() + 1, sequence.end());
  ASSERT_TRUE(PumpUntil([&] { return !form.SendingConfiguration(); }));
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(form.HostResolver().LookupsStarted(), 1u) << "one lookup for every send";
  for (const std::string& asked : Asked()) EXPECT_EQ(asked, "gw.silent.test");

  // And the gateway's messages are taken from the address the name has.
  Deliver("#SERVER:from the named host");
  EXPECT_EQ(EntryText("gw1Server"), "from the named host");
}

// Typing a host name: the prefixes are never looked up, only the text the
// field ends with, and the gateway is heard as soon as it answers.
TEST_F(DnsTest, FastTypingLooksUpOnlyTheLastText) {
  StartWithHost("127.0.0.2");
  const std::string name = "gateway.typed.test";
  for (std::size_t length = 1; length <= name.size(); ++length) {
    SetEntryText("frnIP", name.substr(0, length));
    Pump(1ms);
  }
  EXPECT_EQ(Form().HostResolver().LookupsStarted(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return Form().HostResolver().Running() == Texts{name}; }));
  dns_->Answer(name, gateway_->Address());
  ASSERT_TRUE(PumpUntil([&] { return Form().HostResolver().Running().empty(); }));
  EXPECT_EQ(Form().HostResolver().LookupsStarted(), 1u);
  for (const std::string& asked : Asked()) EXPECT_EQ(asked, name);
  Deliver("#ROOM:heard");
  EXPECT_EQ(EntryText("gw1Room"), "heard");
}

// A named gateway as an operator meets it, one row for each way a name server
// can let the sends down: late, failing first, moving, silent, slow.
TEST_F(DnsTest, NamedGatewayGetsEveryTextAtTheAddressItHasThen) {
  const FakeGateway moved("127.0.0.3");
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  auto tick_and_expect_login = [&](const FakeGateway& at, std::chrono::milliseconds within) {
    Click("CheckBox1");
    const std::vector<Arrival> got = Collect(at, 1, within);
    ASSERT_EQ(got.size(), 1u) << "no #LOGIN: at " << at.Address();
    EXPECT_EQ(got[0].text, "#LOGIN:");
  };
  const std::vector<Case> cases = {
      {"an edit while the lookup runs re-targets the waiting text",
       [&] {
         dns_->Answer("gw.late.test", gateway_->Address());
         dns_->Delay("gw.late.test", 1s);
         SetEntryText("frnIP", "gw.late.test");
         Click("CheckBox1");
         Pump(100ms);
         SetEntryText("frnIP", "gw.late.test ");
         Pump(100ms);
         SetEntryText("frnIP", "gw.late.test");
         const std::vector<Arrival> got = Collect(*gateway_, 1, 4s);
         ASSERT_EQ(got.size(), 1u) << "#LOGIN: was lost";
         EXPECT_EQ(got[0].text, "#LOGIN:");
       }},
      {"a failure is not remembered past a moment or an edit",
       [&] {
         dns_->Refuse("gw.failed.test");
         SetEntryText("frnIP", "gw.failed.test");
         Click("CheckBox1");
         Pump(300ms);
         EXPECT_FALSE(gateway_->Receive(0ms)) << "sent to a name that did not exist";
         dns_->Answer("gw.failed.test", gateway_->Address());
         Pump(1500ms);
         Click("CheckBox1");  // cleared again: "#LOGOFF:"
         std::vector<Arrival> got = Collect(*gateway_, 1, 4s);
         ASSERT_EQ(got.size(), 1u) << "a click 1.5 s after the failure was lost";
         EXPECT_EQ(got[0].text, "#LOGOFF:");
         // Retyped: no lookup of before counts.
         dns_->Refuse("gw.failed2.test");
         SetEntryText("frnIP", "gw.failed2.test");
         Click("CheckBox1");
         Pump(300ms);
         dns_->Answer("gw.failed2.test", gateway_->Address());
         SetEntryText("frnIP", "gw.failed2.tes");
         SetEntryText("frnIP", "gw.failed2.test");
         Click("CheckBox1");
         Click("CheckBox1");
         got = Collect(*gateway_, 2, 4s);
         ASSERT_EQ(got.size(), 2u) << "a click right after retyping was lost";
         EXPECT_EQ(got[0].text, "#LOGOFF:");
       }},
      {"a moved name is sent to and heard from at its new address",
       [&] {
         dns_->Answer("gw.moving.test", gateway_->Address());
         SetEntryText("frnIP", "gw.moving.test");
         tick_and_expect_login(*gateway_, 4s);
         DeliverFrom(*gateway_, "#ROOM:old place");
         EXPECT_EQ(EntryText("gw1Room"), "old place");
         dns_->Answer("gw.moving.test", moved.Address());
         SetEntryText("frnIP", "gw.moving.tes");
         SetEntryText("frnIP", "gw.moving.test");
         Click("CheckBox1");  // "#LOGOFF:"
         const std::vector<Arrival> got = Collect(moved, 1, 4s);
         ASSERT_EQ(got.size(), 1u) << "nothing at the new address";
         EXPECT_EQ(got[0].text, "#LOGOFF:");
         EXPECT_FALSE(gateway_->Receive(0ms)) << "sent to the old address";
         DeliverFrom(moved, "#ROOM:new place");
         EXPECT_EQ(EntryText("gw1Room"), "new place");
         DeliverFrom(*gateway_, "#ROOM:old place again");
         EXPECT_EQ(EntryText("gw1Room"), "new place") << "still heard from the old address";
       }},
      {"a hosts-file name goes out while the lookups of its prefixes hang",
       [&] {
         // A typist who pauses after the first letters: their lookups start
         // and hang, as a silent name server leaves them.
         const std::string name = "gw.hosts.test";
         for (std::size_t length = 1; length <= name.size(); ++length) {
           SetEntryText("frnIP", name.substr(0, length));
           Pump(length <= 3 ? 400ms : 30ms);
         }
         EXPECT_GE(Form().HostResolver().Running().size(), 1u) << "no prefix hung";
         tick_and_expect_login(*gateway_, 1500ms);
         Deliver("#ROOM:hosts file");
         EXPECT_EQ(EntryText("gw1Room"), "hosts file");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartWithHost("127.0.0.2");
    gateway_->Drain();
    c.run();
    Stop();
    dns_->RefuseHeld();
  }

  // Slow lookups of each send: every pause still lasts its 200 ms at the
  // gateway, measured from the text before it.
  for (auto lookup : {150ms, 300ms, 1000ms}) {
    SCOPED_TRACE("a lookup of " + std::to_string(lookup.count()) + " ms");
    const std::string name = "gw" + std::to_string(lookup.count()) + ".slow.test";
    dns_->Answer(name, gateway_->Address());
    dns_->Delay(name, lookup);
    StartWithHost("127.0.0.2");
    gateway_->Drain();
    SetEntryText("frnIP", name);
    Click("Button4");
    const std::vector<Arrival> got = Collect(*gateway_, link::kConfigurationLength);
    Texts texts;
    for (const Arrival& a : got) texts.push_back(a.text);
    EXPECT_EQ(texts, link::ConfigurationSequence(Form().CurrentConfiguration()));
    for (std::size_t before : link::kConfigurationPausesBefore) {
      if (before >= got.size()) continue;
      EXPECT_GE(got[before].at - got[before - 1].at, 180ms) << "pause before " << got[before].text;
    }
    Stop();
  }
}

// The name is unknown when the program starts and known soon after: it is
// tried again by itself, less and less often, the start-up "#GETALL:" goes
// out once it resolves, and the gateway is heard.
TEST_F(DnsTest, FailedNameIsTriedAgainAndThenGreeted) {
  dns_->Refuse("gw.later.test");
  const auto started = Clock::now();
  StartWithHost("gw.later.test");
  Pump(500ms);
  EXPECT_FALSE(gateway_->Receive(0ms));
  dns_->Answer("gw.later.test", gateway_->Address());
  const std::vector<Arrival> got = Collect(*gateway_, 1, 10s);
  ASSERT_EQ(got.size(), 1u) << "the name was not tried again";
  EXPECT_EQ(got[0].text, "#GETALL:");
  if (got[0].at - started < 2500ms) {
    EXPECT_EQ(Form().HostResolver().LookupsStarted(), 2u) << "not tried again after a second";
  }
  Deliver("#ROOM:heard");
  EXPECT_EQ(EntryText("gw1Room"), "heard");
  Pump(1500ms);
  EXPECT_FALSE(gateway_->Receive(0ms)) << "greeted twice";
  EXPECT_LE(Form().HostResolver().LookupsStarted(), 3u) << "asked again in a loop";
}

// Each click on "Send to FRN Client" gives one whole sequence, one after the
// other; clicks beyond the bound while one runs are ignored.
TEST_F(DnsTest, EveryClickSendsItsOwnSequence) {
  StartWithHost("127.0.0.2");
  gateway_->Drain();
  for (int i = 0; i < 3; ++i) {
    Click("Button4");
    Pump(20ms);
  }
  const Texts sequence = link::ConfigurationSequence(Form().CurrentConfiguration());
  Texts expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), sequence.begin(), sequence.end());
  const std::vector<Arrival> got = Collect(*gateway_, expected.size(), 10s);
  Texts texts;
  for (const Arrival& a : got) texts.push_back(a.text);
  EXPECT_EQ(texts.size(), expected.size()) << "datagrams of three clicks";
  EXPECT_EQ(texts, expected);
  ASSERT_TRUE(PumpUntil([&] { return !Form().SendingConfiguration(); }));
  EXPECT_FALSE(gateway_->Receive(300ms)) << "more than three sequences";

  for (int i = 0; i < 20; ++i) Click("Button4");
  EXPECT_EQ(Form().WaitingConfigurations(), mainwindow::TForm1::kMaxWaitingSequences);
}

// Closing while the configuration goes out: the close goes on at once, the
// sequence still goes out whole, and the main loop ends after it.
TEST_F(DnsTest, ClosingDuringTheConfigurationIsSafe) {
  StartWithHost("127.0.0.2");
  gateway_->Drain();
  EXPECT_TRUE(ClickAndRunMainLoop({"Button4", "Button1"})) << "the main loop did not end";
  EXPECT_TRUE(Form().Closed());
  EXPECT_FALSE(Form().SendingConfiguration());
  const Texts sent = Sent();
  ASSERT_EQ(sent.size(), link::kConfigurationLength);
  EXPECT_EQ(sent.front(), "#LOGOFF:");
  EXPECT_EQ(sent.back(), "#ADDNEWDATA:");

  // Gone in the middle of a pause: what is left of the sequence is lost.
  Stop();
  Start("[GENERAL]\nFRNCIP=127.0.0.2\n");
  gateway_->Drain();
  Click("Button4");
  EXPECT_TRUE(Form().SendingConfiguration());
  Stop();
  Pump(300ms);
  EXPECT_EQ(Sent(), Texts{"#LOGOFF:"});
}

// Closing while the configuration waits for a lookup that hangs: the close
// waits for it only a bounded while, and the main loop ends.
TEST_F(DnsTest, ClosingWhileTheConfigurationWaitsForAHangingLookupEnds) {
  StartWithHost("gw.hung.test");
  Click("Button4");
  ASSERT_TRUE(Form().SendingConfiguration());
  EXPECT_TRUE(ClickAndRunMainLoop({"Button1"})) << "the close waited for the lookup";
  EXPECT_TRUE(Form().Closed());
  EXPECT_FALSE(gateway_->Receive(0ms));
}

}  // namespace
}  // namespace tessaloom::testing
