// The operator's commands: log in and out, send the configuration, shut down, About.
#include "link/configuration.h"
#include "mainwindow/form1.h"
#include "tests/support/app_fixture.h"
#include "tests/support/field_ids.h"

namespace tessaloom::testing {
namespace {

// Drives the operator's controls in the running window and checks which texts reach the gateway,
// in which order, and what the window shows afterwards. Tests put the program into a state with
// Deliver or by editing fields, click a button or box, then compare the gateway's texts with an
// exact list. Reading those texts also uses them up, so each comparison covers only what came
// since the one before. The configuration goes out with pauses run by the main loop, so tests that
// send it must pump until the sending ends before they read.
class ControlTest : public RunningAppTest {
 protected:
  std::vector<std::string> Sent() {
    std::vector<std::string> texts;
    for (const Received& r : gateway_->ReceiveAll()) texts.push_back(r.text);
    return texts;
  }
  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // as well.
  void FinishConfiguration() {
    ASSERT_TRUE(PumpUntil([&] { return !Form().SendingConfiguration(); }));
  }
  void SelectBand(int item) {
    gtk_toggle_button_set_active(
        GTK_TOGGLE_BUTTON(Form().Control(("gw1bandChannelItem" + std::to_string(item)).c_str())),
        TRUE);
  }
};

using Texts = std::vector<std::string>;

TEST_F(ControlTest, SendToClientSendsTheWholeConfigurationThenSaves) {
  Deliver({"#SYSMANAGER:sys.example.org", "#SERVER:srv.example.org", "#ROOM:Test"});
  link::ConfigurationFields fields;
  // Taken before the edits, so fields that stay untouched are expected with the text the window
  // already shows.
  for (std::size_t i = 0; i < link::kSettingFieldCount; ++i) {
    fields.texts[i] = EntryText(kFieldIds[i]);
  }
  // These values mirror the edits made through the window below; both must change together.
  fields.texts[static_cast<std::size_t>(link::SettingField::Name)] = "Max Mustermann";
  fields.texts[static_cast<std::size_t>(link::SettingField::Room)] = "";
  fields.band_channel = 1;
  ASSERT_EQ(fields.texts[static_cast<std::size_t>(link::SettingField::Server)], "srv.example.org");
  SetEntryText("GW1Name", "Max Mustermann");
  SetEntryText("gw1Room", "");
  SetEntryText("frnIP", "127.0.0.2");
  SelectBand(1);
  Click("Button4");
  EXPECT_TRUE(Form().SendingConfiguration()) << "the pauses run on the main loop";
  ASSERT_NO_FATAL_FAILURE(FinishConfiguration());
  EXPECT_EQ(Sent(), link::ConfigurationSequence(fields));
  const std::optional<std::string> file = dir_.Read("tessaloom.ini");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("FRNCIP=127.0.0.2\n"), std::string::npos);
  EXPECT_EQ(file->find("Mustermann"), std::string::npos) << "account fields never reach the disk";
  EXPECT_EQ(file->find("GW1Password"), std::string::npos);
  EXPECT_FALSE(Ticked("CheckBox1")) << "the sequence leaves the box alone";
}

TEST_F(ControlTest, UneditedFieldsGoBackByteForByte) {
  // A byte 0xFF can't occur in valid UTF-8, so the entry can't hold this name unchanged and the
  // shown text can't be the source of what is sent back.
  const std::string raw_name = "J\xF6rg \xFF";  // Latin-1 bytes, not UTF-8
  Deliver({"#NAME:" + raw_name, "#CITY:K\xF6ln", "#BANDCH:-1"});
  SetEntryText("GW1City", "Bonn");  // edited: goes out as shown
  Click("Button4");
  ASSERT_NO_FATAL_FAILURE(FinishConfiguration());
  const Texts sent = Sent();
  // Stops here on a short list, as the indexes below reach up to 15.
  ASSERT_EQ(sent.size(), 18u);
  EXPECT_EQ(sent[9], "#NAME:" + raw_name);
  EXPECT_EQ(sent[15], "#CITY:Bonn");
  EXPECT_EQ(sent[7], "#BANDCH:-1");
}

TEST_F(ControlTest, ClearingTheBoxLogsOffAndResetsTheViews) {
  Deliver({"#CONNECTED:", "#ADDCGRID:$a$b$c", "#ADDSBAR1:Online", "#LCD1:Hi"});
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Form().Control("VirtLCDShow")), TRUE);
  Pump(50ms);
  EXPECT_EQ(Sent(), Texts{"#LOGIN:"}) << "the received state is echoed once";
  Click("CheckBox1");
  EXPECT_EQ(Sent(), Texts{"#LOGOFF:"});
  EXPECT_EQ(LabelText("StatusPanel0"), "Not connected");
  EXPECT_TRUE(GridRows().empty());
  for (int line = 1; line <= 4; ++line) EXPECT_EQ(Lcd().LineText(line), "");
  Click("CheckBox1");
  EXPECT_EQ(Sent(), Texts{"#LOGIN:"});
}

TEST_F(ControlTest, ReceivedStateIsEchoedOnlyOnARealChange) {
  // The second message finds the state already set, so two messages give one "#LOGIN:".
  Deliver({"#CONNECTED:", "#CONNECTED:"});
  EXPECT_EQ(Sent(), Texts{"#LOGIN:"});
  Deliver({"#DISCONNECTED:", "#DISCONNECTED:", "#ENDALL:"});
  EXPECT_EQ(Sent(), Texts{"#LOGOFF:"});
  EXPECT_EQ(LabelText("StatusPanel0"), "No FRN Client Active");
}

TEST_F(ControlTest, ShutdownAsksFirstAndOnlyOkSends) {
  std::string text;
  // The answer is arranged before the click, because the dialog opens and closes within it.
  auto answered = AnswerDialog("Warning", "Cancel", &text);
  Click("Button3");
  EXPECT_TRUE(*answered);
  EXPECT_EQ(text, "This will shutdown your Raspberry PI\n\nAre you sure?");
  EXPECT_EQ(Sent(), Texts{});

  answered = AnswerDialog("Warning", "OK");
  Click("Button3");
  EXPECT_TRUE(*answered);
  EXPECT_EQ(Sent(), Texts{"#SHUTDOWN:"});
}

TEST_F(ControlTest, AboutBoxNamesTheVersionAndTheClient) {
  std::string text;
  auto answered = AnswerDialog("Information", "OK", &text);
  Click("Button2");
  EXPECT_TRUE(*answered);
  // Compares the first line only; without a line break, find gives npos and substr keeps the whole
  // text.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Private Beta Version 1.0");
  EXPECT_NE(text.find("\n\nThis version uses the FRNClientConsole for ARM Linux.\n"),
            std::string::npos);
  EXPECT_EQ(Sent(), Texts{});
}

}  // namespace
}  // namespace tessaloom::testing
