// Runs the real program in-process: both windows under the test's X server,
// the real sockets on loopback, a fresh working directory for tessaloom.ini.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "tests/support/main_loop.h"
#include "tests/support/udp.h"

namespace tessaloom::testing {

using namespace std::chrono_literals;

// A scratch working directory, removed with its files afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& Path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::optional<std::string> Read(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

class AppTest : public ::testing::Test {
 protected:
  static constexpr const char* kGatewayIni = "[GENERAL]\nFRNCIP=127.0.0.2\n";

  void SetUp() override;
  void TearDown() override;

  // Starts the program with `ini` as tessaloom.ini (none when nullopt), shows it.
  void Start(std::optional<std::string> ini = std::string(kGatewayIni));
  void Stop();

  mainwindow::TForm1& Form() { return app_->Form1(); }
  lcd::TLCDForm& Lcd() { return app_->LCDForm(); }

  // Sends `texts` from the fake gateway and waits until the program applied them.
  void Deliver(const std::vector<std::string>& texts);
  void Deliver(std::initializer_list<std::string> texts) {
    Deliver(std::vector<std::string>(texts));
  }
  void Deliver(const std::string& text) { Deliver(std::vector<std::string>{text}); }
  void Deliver(const char* text) { Deliver(std::string(text)); }

  std::string EntryText(const char* id);
  void SetEntryText(const char* id, const std::string& text);
  std::string LabelText(const char* id);
  bool Ticked(const char* id);
  void Click(const char* id);
  std::vector<std::vector<std::string>> GridRows();
  std::vector<std::string> GridTitles();
  std::string PaneText(const char* id);

  ScratchDir dir_;
  std::unique_ptr<FakeGateway> gateway_;
  std::unique_ptr<app::Application> app_;
};

// The program already running against the fake gateway, its "#GETALL:" taken.
class RunningAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Start();
    gateway_->Drain();
  }
};

// Answers the next message box with title `title` as a user would: finds it
// among the toplevels and clicks the button labelled `button`. The box's
// text lands in *text when given. Returns a flag that turns true once answered.
std::shared_ptr<bool> AnswerDialog(const std::string& title, const std::string& button,
                                   std::string* text = nullptr);

}  // namespace tessaloom::testing
