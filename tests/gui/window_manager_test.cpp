// The minimum size under a real window manager, which applies the size hints
// itself and may keep one dimension as asked, driven by real pointer events.
// Built twice: on a large screen, and (TESSALOOM_SMALL_SCREEN) on one smaller
// than the minimum.
#include "tests/support/app_fixture.h"
#include "tests/support/x_window.h"

namespace tessaloom::testing {
namespace {

#ifdef TESSALOOM_SMALL_SCREEN
constexpr const char* kScreen = "1024x600x24";
#else
constexpr const char* kScreen = "1600x1200x24";
#endif

// Every test of this program runs on a display of its own with openbox.
class ManagedDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<WindowManagerDisplay>(kScreen);
    ASSERT_EQ(display_->Failure(), "");
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<WindowManagerDisplay> display_;
};

[[maybe_unused]] ::testing::Environment* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new ManagedDisplay);

using WindowManagerTest = RunningAppTest;

::testing::AssertionResult TakenIn(GtkWindow* window) {
  if (PumpUntil([&] { return Managed(window); }, 10s)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "openbox did not take the window; mapped: "
                                       << gtk_widget_get_mapped(GTK_WIDGET(window));
}

#ifndef TESSALOOM_SMALL_SCREEN
TEST_F(WindowManagerTest, OutsideResizeBelowTheMinimumSnapsBackToIt) {
  GtkWindow* window = Form().Window();
  ASSERT_TRUE(TakenIn(window));
  ASSERT_EQ(XSize(window), Size(994, 683));
  for (auto [width, height] : {Size{900, 900}, Size{600, 400}, Size{1100, 600}}) {
    const Size seen = ResizeFromOutside(window, width, height);
    ASSERT_NE(seen, Size(994, 683)) << "the manager did not resize to " << width << "x" << height;
    PumpUntil([&] { return XSize(window) == Size(994, 683); });
    EXPECT_EQ(XSize(window), Size(994, 683))
        << width << "x" << height << " arrived as " << seen.first << "x" << seen.second;
  }
}

// The operator drags the frame's corner far below the minimum and holds the
// button: the window waits for the drag to end instead of taking turns with
// the manager, and takes the minimum once the button is released.
TEST_F(WindowManagerTest, HeldDragBelowTheMinimumWaitsForTheRelease) {
  GtkWindow* window = Form().Window();
  ASSERT_TRUE(TakenIn(window));
  ASSERT_EQ(XSize(window), Size(994, 683));
  const Point corner = FrameCorner(window);
  MovePointer(window, corner);
  Pump(100ms);
  PressButton(window, 1, true);
  Pump(100ms);
  for (int step = 1; step <= 5; ++step) {
    MovePointer(window, {corner.x - 40 * step, corner.y - 40 * step});
    Pump(30ms);
  }
  ConfigureLog held(window);
  Pump(1s);
  const Size during = XSize(window);
  PressButton(window, 1, false);
  EXPECT_NE(during, Size(994, 683)) << "the drag did not shrink the window";
  EXPECT_LE(held.Sizes().size(), 4u) << "configure events during a one-second hold";
  PumpUntil([&] { return XSize(window) == Size(994, 683); });
  EXPECT_EQ(XSize(window), Size(994, 683));
}
#else
// Maximised by a double click on its title bar on a screen smaller than the
// minimum, the window still gets at least the minimum.
TEST_F(WindowManagerTest, MaximisedOnASmallScreenKeepsTheMinimum) {
  GtkWindow* window = Form().Window();
  ASSERT_TRUE(TakenIn(window));
  const Point title = TitleBar(window);
  MovePointer(window, title);
  Pump(100ms);
  for (int click = 0; click < 2; ++click) {
    PressButton(window, 1, true);
    PressButton(window, 1, false);
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  ASSERT_TRUE(PumpUntil([&] { return gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED; }))
      << "the double click did not maximise the window";
  auto big_enough = [&] {
    const Size size = XSize(window);
    return size.first >= 994 && size.second >= 683;
  };
  PumpUntil(big_enough);
  Pump(300ms);  // nothing takes it below afterwards
  const Size size = XSize(window);
  EXPECT_GE(size.first, 1024);
  EXPECT_GE(size.second, 683);
}
#endif

}  // namespace
}  // namespace tessaloom::testing
