// The main window as a window: its minimum size against outside resizes, the
// splitters, the grid's titles and the keyboard's way through the controls.
#include <gdk/gdkkeysyms.h>

#include <array>

#include "tests/support/app_fixture.h"
#include "tests/support/x_window.h"

namespace tessaloom::testing {
namespace {

class WindowTest : public RunningAppTest {
 protected:
  Size ContentSize() {
    GtkAllocation box;
    gtk_widget_get_allocation(Form().Control("Form1Box"), &box);
    return {box.width, box.height};
  }
  int Height(const char* id) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(Form().Control(id), &allocation);
    return allocation.height;
  }
  // The three frames of the first page, top to bottom.
  std::array<int, 3> Frames() {
    return {Height("GroupBox8"), Height("RadioGroup2"), Height("RadioGroup1")};
  }
  GtkWidget* Focus() { return gtk_window_get_focus(Form().Window()); }
  std::string FocusName() {
    GtkWidget* focus = Focus();
    return focus ? gtk_widget_get_name(focus) : "(none)";
  }
  // Presses and releases a key through the X server.
  void Type(guint keyval, guint modifiers = 0) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(Form().Window()));
    const auto state = static_cast<GdkModifierType>(modifiers);
    ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, state, GDK_KEY_PRESS));
    ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, state, GDK_KEY_RELEASE));
  }
  // Types a key that moves the focus and waits until it moved.
  void Press(guint keyval, guint modifiers = 0) {
    GtkWidget* before = Focus();
    Type(keyval, modifiers);
    PumpUntil([&] { return Focus() != before; }, 500ms);
  }
  void ShowPage(int page) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(Form().Control("PageControl1")), page);
    Pump(50ms);
  }
};

// A window manager that ignores the size hints, or a tool like xdotool, sets
// the size behind the toolkit's back; the window still ends at its minimum.
TEST_F(WindowTest, OutsideResizeBelowTheMinimumSnapsBackToIt) {
  struct Case {
    int width, height;
    Size want;
  } cases[] = {
      {600, 400, {994, 683}},   {994, 682, {994, 683}}, {993, 700, {994, 683}},
      {1200, 800, {1200, 800}}, {700, 900, {994, 683}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ResizeFromOutside(Form().Window(), c.width, c.height), Size(c.width, c.height))
        << "the outside resize did not arrive";
    PumpUntil([&] { return XSize(Form().Window()) == c.want && ContentSize() == c.want; });
    EXPECT_EQ(XSize(Form().Window()), c.want) << c.width << "x" << c.height;
    EXPECT_EQ(ContentSize(), c.want) << c.width << "x" << c.height;
  }
}

// The two message frames keep their own heights; the clients' frame takes
// what is left, and each splitter resizes the frame below it.
TEST_F(WindowTest, SplittersResizeTheFrameBelowThemAndTheGridTakesTheRest) {
  GtkPaned* splitter1 = GTK_PANED(Form().Control("Splitter1"));
  GtkPaned* splitter2 = GTK_PANED(Form().Control("Splitter2"));
  auto move = [](GtkPaned* splitter, int by) {
    return [=] { gtk_paned_set_position(splitter, gtk_paned_get_position(splitter) + by); };
  };
  GtkWindow* window = Form().Window();
  struct Case {
    const char* what;
    std::function<void()> act;
    std::array<int, 3> change;  // GroupBox8, RadioGroup2, RadioGroup1
  } cases[] = {
      {"Splitter1 up by 50", move(splitter1, -50), {-50, 50, 0}},
      {"Splitter2 up by 30", move(splitter2, -30), {-30, 0, 30}},
      {"Splitter1 down by 20", move(splitter1, 20), {20, -20, 0}},
      {"Splitter2 down by 10", move(splitter2, 10), {10, 0, -10}},
      {"window 100 taller", [=] { gtk_window_resize(window, 994, 783); }, {100, 0, 0}},
      {"window back", [=] { gtk_window_resize(window, 994, 683); }, {-100, 0, 0}},
  };
  // The message frames start at the design's heights; the page is taller or
  // shorter than the design's wherever the toolkit draws its tabs differently.
  gint handle = 0;
  gtk_widget_style_get(GTK_WIDGET(splitter1), "handle-size", &handle, nullptr);
  const int page = Height("TabSheet1");
  EXPECT_EQ(Frames(), (std::array{page - 163 - 164 - 2 * handle, 163, 164}));
  for (const Case& c : cases) {
    const std::array<int, 3> before = Frames();
    c.act();
    PumpUntil([&] { return Frames() != before; });
    Pump(50ms);
    const std::array<int, 3> after = Frames();
    EXPECT_EQ((std::array{after[0] - before[0], after[1] - before[1], after[2] - before[2]}),
              c.change)
        << c.what;
  }
}

TEST_F(WindowTest, GridTitlesUseTheGridsFont) {
  GtkWidget* grid = Form().Control("gw1clientGrid");
  // The header buttons are the tree view's internal children.
  std::vector<GtkWidget*> labels;
  gtk_container_forall(
      GTK_CONTAINER(grid),
      [](GtkWidget* child, gpointer found) {
        std::vector<GtkWidget*> pending{child};
        while (!pending.empty()) {
          GtkWidget* widget = pending.back();
          pending.pop_back();
          if (GTK_IS_LABEL(widget)) static_cast<std::vector<GtkWidget*>*>(found)->push_back(widget);
          if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* c = children; c; c = c->next) pending.push_back(GTK_WIDGET(c->data));
            g_list_free(children);
          }
        }
      },
      &labels);
  std::vector<std::pair<std::string, std::string>> fonts, want;
  for (GtkWidget* label : labels) {
    gchar* font = pango_font_description_to_string(
        pango_context_get_font_description(gtk_widget_get_pango_context(label)));
    fonts.emplace_back(gtk_label_get_text(GTK_LABEL(label)), font);
    g_free(font);
  }
  for (const std::string& title : GridTitles()) want.emplace_back(title, "Sans 12px");
  EXPECT_EQ(fonts, want);
}

// With no band item selected (the hidden extra item holds the group), the
// group is still a tab stop: the focus lands on its first item, which stays
// unselected until the arrow keys move the selection as usual.
TEST_F(WindowTest, TabReachesTheBandGroupInEveryState) {
  ShowPage(1);
  struct Case {
    const char* band;
    const char* from;
    guint modifiers;
    const char* lands;
  } cases[] = {
      {"#BANDCH:-1", "gw1Room", 0, "gw1bandChannelItem0"},
      {"#BANDCH:-1", "GW1CallSign", GDK_SHIFT_MASK, "gw1bandChannelItem0"},
      {"#BANDCH:2", "gw1Room", 0, "gw1bandChannelItem2"},
      {"#BANDCH:1", "GW1CallSign", GDK_SHIFT_MASK, "gw1bandChannelItem1"},
  };
  for (const Case& c : cases) {
    Deliver(c.band);
    gtk_widget_grab_focus(Form().Control(c.from));
    Press(GDK_KEY_Tab, c.modifiers);
    EXPECT_EQ(FocusName(), c.lands) << c.band << " from " << c.from;
  }

  Deliver("#BANDCH:-1");
  gtk_widget_grab_focus(Form().Control("gw1Room"));
  Press(GDK_KEY_Tab);
  ASSERT_EQ(FocusName(), "gw1bandChannelItem0");
  EXPECT_TRUE(Ticked("gw1bandChannelNone")) << "landing selects nothing";
  Press(GDK_KEY_Right);
  EXPECT_EQ(FocusName(), "gw1bandChannelItem1");
  EXPECT_TRUE(Ticked("gw1bandChannelItem1"));
  Press(GDK_KEY_Tab);
  EXPECT_EQ(FocusName(), "GW1CallSign") << "Tab leaves the group again";
}

// Tab and Shift+Tab leave a message pane like any other control; what the
// operator types still goes in.
TEST_F(WindowTest, TabMovesOutOfTheMessagePanes) {
  gtk_widget_grab_focus(Form().Control("publicMessages"));
  Type(GDK_KEY_x);
  PumpUntil([&] { return PaneText("publicMessages") == "x"; });
  EXPECT_EQ(PaneText("publicMessages"), "x") << "typing goes into the pane";

  Press(GDK_KEY_Tab);
  EXPECT_EQ(FocusName(), "privateMessages");
  Press(GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(FocusName(), "publicMessages");
  Press(GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(FocusName(), "gw1clientGrid");
  EXPECT_EQ(PaneText("publicMessages"), "x");
  EXPECT_EQ(PaneText("privateMessages"), "");
}

}  // namespace
}  // namespace tessaloom::testing
