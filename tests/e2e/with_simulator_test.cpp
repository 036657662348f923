// Tessaloom and the gateway simulator together: the real program in-process,
// the simulator as its own process.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/app_fixture.h"

extern char** environ;

namespace tessaloom::testing {
namespace {

class WithSimulator : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    gateway_.reset();  // the simulator plays the gateway here
  }
  void StartSimulator(std::vector<std::string> args) {
    args.insert(args.begin(), TESSALOOM_GATEWAY_SIM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&sim_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    Pump(300ms);  // let the simulator bind first
  }
  void TearDown() override {
    AppTest::TearDown();
    if (sim_ > 0) {
      kill(sim_, SIGTERM);
      waitpid(sim_, nullptr, 0);
    }
  }
  // Everything the gateway reports at start-up has reached the views.
  bool Populated() {
    return !GridRows().empty() && LabelText("StatusPanel2") != "" &&
           Form().LcdLine(1) != std::string(20, ' ') && Ticked("CheckBox1") &&
           EntryText("GW1CallSign") != "GW1CallSign";
  }

  pid_t sim_ = -1;
};

// Both as installed, neither told where the other is: the one-host case.
TEST_F(WithSimulator, BothWithTheirDefaultsFindEachOther) {
  StartSimulator({"--seed", "42", "--quiet"});
  Start(std::nullopt);
  EXPECT_TRUE(PumpUntil([&] { return Populated(); }, 10s));
  EXPECT_EQ(EntryText("frnIP"), "127.0.0.1");
}

TEST_F(WithSimulator, StartUpFillsEveryViewAndSentSettingsSurviveARestart) {
  const std::string state = dir_.Path() + "/gateway-sim.state";
  StartSimulator(
      {"--address", "127.0.0.2", "--seed", "42", "--rate", "0.3", "--quiet", "--state", state});
  Start();
  ASSERT_TRUE(PumpUntil([&] { return Populated(); }, 10s));
  EXPECT_GE(GridRows().size(), 10u);
  EXPECT_EQ(EntryText("GW1CallSign"), "DL0TLM");
  EXPECT_TRUE(PumpUntil(
      [&] { return PaneText("publicMessages") + PaneText("privateMessages") != ""; }, 10s))
      << "live traffic reaches the panes";

  SetEntryText("gw1Room", "Ortsrunde");
  SetEntryText("GW1City", "Lübeck");
  SetEntryText("GW1Description", "Roof gateway, 5 W");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Form().Control("gw1bandChannelItem2")), TRUE);
  Click("Button4");
  Pump(1s);
  Click("Button1");
  Stop();

  Start(std::nullopt);
  ASSERT_TRUE(PumpUntil([&] { return EntryText("gw1Room") == "Ortsrunde"; }, 10s));
  EXPECT_EQ(EntryText("GW1City"), "Lübeck");
  EXPECT_EQ(EntryText("GW1Description"), "Roof gateway, 5 W");
  EXPECT_TRUE(Ticked("gw1bandChannelItem2"));
  EXPECT_EQ(EntryText("frnIP"), "127.0.0.2");
}

}  // namespace
}  // namespace tessaloom::testing
