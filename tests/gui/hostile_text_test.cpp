// Whatever text reaches the views, from the gateway or from the operator's
// own typing, the windows keep their layout: a wider main window pushes its
// buttons off a small screen and, wide enough, past what the X server can
// allocate, which used to end the program. And the program keeps answering.
#include <gdk/gdkkeysyms.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "link/message.h"
#include "link/utf8.h"
#include "link/view_bounds.h"
#include "tests/support/app_fixture.h"
#include "tests/support/hostile_text.h"
#include "tests/support/x_window.h"

namespace tessaloom::testing {
namespace {

// The parts of the main window whose size a line of text could change.
constexpr const char* kParts[] = {
    "Form1Box",          "gw1clientGridScroll", "publicMessagesScroll", "privateMessagesScroll",
    "StatusPanel0Frame", "StatusPanel1Frame",   "StatusPanel2Frame",    "StatusPanel3Frame",
};

std::string Repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

std::size_t FromEnvironment(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

class HostileTextTest : public RunningAppTest {
 protected:
  void SetUp() override {
    RunningAppTest::SetUp();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Form().Control("VirtLCDShow")), TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Lcd().Showing(); }));
    Pump(50ms);
    before_ = Layout();
    ASSERT_EQ(XSize(Form().Window()), Size(994, 683)) << "the window opens at its design size";
  }

  // Both windows as the X server has them, and the parts as the toolkit placed them.
  std::vector<std::string> Layout() {
    std::vector<std::string> layout;
    auto add = [&](const std::string& what, Size size) {
      layout.push_back(what + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
    };
    add("Form1", XSize(Form().Window()));
    add("LCDForm", XSize(Lcd().Window()));
    for (const char* id : kParts) {
      GtkAllocation a;
      gtk_widget_get_allocation(Form().Control(id), &a);
      add(id, {a.width, a.height});
    }
    return layout;
  }

  // Sends `text` with a probe behind it; true once the probe shows, that is
  // when the program took the text and went on to the next message.
  bool TakesAndAnswers(const std::string& text) {
    const std::string probe = "probe " + std::to_string(++probes_);
    Deliver({text, "#SERVER:" + probe});
    // Resizes, repaints and re-layouts all come after the message itself.
    mainwindow::ProcessPendingEvents();
    return EntryText("gw1Server") == probe;
  }

  // Whether the view that `key` writes to shows `value`: a status panel as
  // much as it can show, a pane whole as its last line (which may hold line
  // breaks).
  ::testing::AssertionResult Shows(std::string_view key, std::string_view value) {
    std::string want = link::ToDisplayUtf8(value);
    std::string shown;
    if (key.starts_with("#ADDSBAR")) {
      want = link::CutAfterChars(want, link::ViewBounds{}.panel_chars);
      shown = LabelText(("StatusPanel" + std::to_string(key[8] - '1')).c_str());
    } else if (key == "#ADDPBLIC:" || key == "#ADDPRIVATE:") {
      shown = PaneText(key == "#ADDPBLIC:" ? "publicMessages" : "privateMessages");
      // From the line break that the line came after.
      if (shown.size() > want.size() && shown[shown.size() - want.size() - 1] == '\n') {
        shown.erase(0, shown.size() - want.size());
      }
    } else {
      return ::testing::AssertionSuccess();  // the others show a part, or a form of it
    }
    if (shown == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "shows " << shown.size() << " bytes, not the " << want.size() << " sent";
  }

  std::vector<std::string> before_;
  int probes_ = 0;
};

TEST_F(HostileTextTest, LinesThatCannotWrapLeaveTheWindowAsWide) {
  struct Case {
    const char* key;
    std::string_view unit;
    std::size_t count;
    const char* name;
  };
  std::vector<Case> cases;
  for (const char* key : {"#ADDPBLIC:", "#ADDPRIVATE:"}) {
    for (std::size_t tabs : {100, 1000, 1200, 1600, 2000, 4000, 8000}) {
      cases.push_back({key, "\t", tabs, "tabs"});
    }
    cases.push_back({key, "W", 8000, "W"});
    cases.push_back({key, "\u00a0", 1000, "no-break spaces"});
  }
  for (const char* key : {"#ADDSBAR1:", "#ADDSBAR4:"}) {
    cases.push_back({key, "W", 8000, "W"});
    cases.push_back({key, "\t", 8000, "tabs"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.count) + " " + c.name);
    const std::string text = Repeated(c.unit, c.count);
    ASSERT_TRUE(TakesAndAnswers(c.key + text)) << "no answer";
    EXPECT_EQ(XSize(Form().Window()).first, 994);
    EXPECT_EQ(Layout(), before_);
    EXPECT_TRUE(Shows(c.key, text));
  }
}

// A status panel cuts what it cannot show before laying it out: cutting
// 8,192 tabs with an ellipsis took the GUI thread about a second each time a
// panel was drawn, so a line every second kept the window from answering.
TEST_F(HostileTextTest, LongStatusLinesCostLittleTime) {
  GtkWidget* window = GTK_WIDGET(Form().Window());
  const std::string tabs = Repeated("\t", 8182);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    const std::string key = "#ADDSBAR" + std::to_string(1 + i % 4) + ":";
    Deliver(key + tabs);
    gtk_widget_queue_draw(window);
    gdk_window_process_all_updates();
    ASSERT_TRUE(Shows(key, tabs));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  RecordProperty("milliseconds", static_cast<int>(took.count()));
  EXPECT_LT(took, 6s) << "took " << took.count() << " ms";
  EXPECT_EQ(Layout(), before_);
}

// The operator's own text goes the same way: pasted into a pane with Ctrl+V.
TEST_F(HostileTextTest, PastingIntoAPaneLeavesTheWindowAsWide) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(Form().Window()));
  for (const char* pane : {"publicMessages", "privateMessages"}) {
    for (const std::string& text :
         {Repeated("\t", 2000), Repeated("W", 8000), Repeated("\u00a0", 1000)}) {
      SCOPED_TRACE(std::string(pane) + ", " + std::to_string(text.size()) + " bytes");
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      gtk_widget_grab_focus(Form().Control(pane));
      g_signal_emit_by_name(Form().Control(pane), "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, 1,
                            FALSE);
      const std::size_t had = PaneText(pane).size();
      for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, GDK_KEY_v, GDK_CONTROL_MASK, type));
      }
      ASSERT_TRUE(PumpUntil([&] { return PaneText(pane).size() == had + text.size(); }))
          << "the paste did not arrive";
      mainwindow::ProcessPendingEvents();
      EXPECT_EQ(Layout(), before_);
    }
  }
  EXPECT_TRUE(TakesAndAnswers("#ADDPBLIC:after the pastes"));
}

// Generated lines for every view that shows the gateway's text: the panes,
// the grid's cells, the status panels, the LCD lines and a settings field.
// The count and the seed come from TESSALOOM_HOSTILE_LINES and
// TESSALOOM_HOSTILE_SEED (make fuzz runs many more), and
// TESSALOOM_HOSTILE_SECONDS ends a long run early.
TEST_F(HostileTextTest, GeneratedHostileLinesChangeNoLayout) {
  constexpr const char* kTargets[] = {
      "#ADDPBLIC:", "#ADDPRIVATE:", "#ADDCGRID:", "#ADDSBAR1:", "#ADDSBAR2:", "#ADDSBAR3:",
      "#ADDSBAR4:", "#LCD1:",       "#LCD2:",     "#LCD3:",     "#LCD4:",     "#DESCRIPTION:",
  };
  constexpr std::size_t kTargetCount = std::size(kTargets);
  const std::size_t lines = FromEnvironment("TESSALOOM_HOSTILE_LINES", 2 * kTargetCount * 9);
  const auto seed =
      static_cast<std::mt19937::result_type>(FromEnvironment("TESSALOOM_HOSTILE_SEED", 22));
  const auto budget = std::chrono::seconds(FromEnvironment("TESSALOOM_HOSTILE_SECONDS", 100));
  // Lines pile up in the panes; a smaller pane keeps each re-layout short.
  Form().SetViewBounds({.pane_bytes = 256 << 10});
  std::mt19937 random(seed);
  const auto end = std::chrono::steady_clock::now() + budget;
  std::size_t sent = 0;
  for (; sent < lines && std::chrono::steady_clock::now() < end; ++sent) {
    const std::string key = kTargets[sent % kTargetCount];
    const auto kind = static_cast<Hostile>(sent / kTargetCount % kHostileKinds);
    const std::size_t room = link::kMaxDatagram - key.size();
    std::string text = key;
    if (key == "#ADDCGRID:") {
      // Six fields of it, as a client record.
      for (int field = 0; field < 6; ++field) {
        text += HostileLine(random, kind, room / 6 - 1) + (field < 5 ? "$" : "");
      }
    } else {
      text += HostileLine(random, kind, room);
    }
    std::ostringstream what;
    what << "line " << sent << " of seed " << seed << ": " << key << " " << HostileName(kind)
         << ", " << text.size() << " bytes";
    ASSERT_TRUE(TakesAndAnswers(text)) << what.str() << ": no answer";
    ASSERT_TRUE(Shows(key, std::string_view(text).substr(key.size()))) << what.str();
    ASSERT_EQ(Layout(), before_) << what.str();
  }
  RecordProperty("lines", static_cast<int>(sent));
  std::printf("hostile lines taken: %zu, seed %u\n", sent, static_cast<unsigned>(seed));
  EXPECT_GE(sent, std::min(lines, kTargetCount * kHostileKinds)) << "every kind in every view";
  EXPECT_EQ(GridRows().size(), (sent + kTargetCount - 1 - 2) / kTargetCount) << "each record a row";
}

}  // namespace
}  // namespace tessaloom::testing
