// The real program with a gateway host name whose name server answers only
// when the test says so: the window keeps answering while a lookup hangs.
#include "link/configuration.h"
#include "mainwindow/form1.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fake_dns.h"

namespace tessaloom::testing {
namespace {

using Texts = std::vector<std::string>;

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
  EXPECT_EQ(form.HostResolver().Running(), "gw.silent.test");
  EXPECT_EQ(form.Sender().Waiting(), 1u) << "#GETALL: waits for the answer";

  Tick();
  ASSERT_TRUE(PumpUntil([&] { return ticks_ >= 3; })) << "the main loop stands still";
  Click("Button4");
  ASSERT_TRUE(PumpUntil([&] { return !form.SendingConfiguration(); }));
  Click("CheckBox1");
  const int ticks = ticks_;
  ASSERT_TRUE(PumpUntil([&] { return ticks_ > ticks; }));
  EXPECT_EQ(form.HostResolver().Running(), "gw.silent.test") << "all this while the lookup hung";
  EXPECT_EQ(form.Sender().Waiting(), 20u);
  EXPECT_FALSE(gateway_->Receive(100ms));

  // The answer lets everything out, in the order it was sent.
  dns_->Answer("gw.silent.test", gateway_->Address());
  Texts expected = {"#GETALL:"};
  for (const std::string& text : link::ConfigurationSequence(form.CurrentConfiguration())) {
    expected.push_back(text);
  }
  expected.push_back("#LOGIN:");
  ASSERT_TRUE(PumpUntil([&] { return form.Sender().Waiting() == 0; }));
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(form.HostResolver().LookupsStarted(), 1u) << "one lookup for every send";
  for (const std::string& asked : Asked()) EXPECT_EQ(asked, "gw.silent.test");

  // And the gateway's messages are taken from the address the name has.
  Deliver("#SERVER:from the named host");
  EXPECT_EQ(EntryText("gw1Server"), "from the named host");
}

// Typing a host name while the first lookup hangs: only the text the field
// ends with is looked up next, and the gateway is heard as soon as it answers.
TEST_F(DnsTest, FastTypingLooksUpOnlyTheLastText) {
  StartWithHost("127.0.0.2");
  const std::string name = "gateway.typed.test";
  for (std::size_t length = 1; length <= name.size(); ++length) {
    SetEntryText("frnIP", name.substr(0, length));
    Pump(1ms);
  }
  EXPECT_EQ(Form().HostResolver().LookupsStarted(), 1u);
  EXPECT_EQ(Form().HostResolver().Waiting(), name);
  dns_->Answer(name, gateway_->Address());
  dns_->Refuse("g");  // the first keystroke's lookup ends as well
  ASSERT_TRUE(PumpUntil([&] { return !Form().HostResolver().Running(); }));
  EXPECT_EQ(Form().HostResolver().LookupsStarted(), 2u);
  for (const std::string& asked : Asked()) {
    EXPECT_TRUE(asked == name || asked == "g" || asked.starts_with("g.")) << asked;
  }
  Deliver("#ROOM:heard");
  EXPECT_EQ(EntryText("gw1Room"), "heard");
}

// Closing while the configuration goes out: the close goes on at once, the
// sequence still goes out whole, and the main loop ends after it.
TEST_F(DnsTest, ClosingDuringTheConfigurationIsSafe) {
  StartWithHost("127.0.0.2");
  gateway_->Drain();
  bool watchdog = false;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* form = static_cast<mainwindow::TForm1*>(data);
        for (const char* button : {"Button4", "Button1"}) {
          gtk_button_clicked(GTK_BUTTON(form->Control(button)));
        }
        return G_SOURCE_REMOVE;
      },
      &Form());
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
  EXPECT_FALSE(watchdog) << "the main loop did not end";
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

}  // namespace
}  // namespace tessaloom::testing
