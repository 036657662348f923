// The minimum size under a real window manager, which applies the size hints
// itself and may keep one dimension as asked.
#include "tests/support/app_fixture.h"
#include "tests/support/x_window.h"

namespace tessaloom::testing {
namespace {

// Every test of this program runs on a display of its own with openbox.
class ManagedDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<WindowManagerDisplay>();
    ASSERT_EQ(display_->Failure(), "");
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<WindowManagerDisplay> display_;
};

[[maybe_unused]] ::testing::Environment* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new ManagedDisplay);

using WindowManagerTest = RunningAppTest;

TEST_F(WindowManagerTest, OutsideResizeBelowTheMinimumSnapsBackToIt) {
  GtkWindow* window = Form().Window();
  ASSERT_TRUE(PumpUntil([&] { return Managed(window); }, 10s))
      << "openbox did not take the window; mapped: " << gtk_widget_get_mapped(GTK_WIDGET(window));
  ASSERT_EQ(XSize(window), Size(994, 683));
  for (auto [width, height] : {Size{900, 900}, Size{600, 400}, Size{1100, 600}}) {
    const Size seen = ResizeFromOutside(window, width, height);
    ASSERT_NE(seen, Size(994, 683)) << "the manager did not resize to " << width << "x" << height;
    PumpUntil([&] { return XSize(window) == Size(994, 683); });
    EXPECT_EQ(XSize(window), Size(994, 683))
        << width << "x" << height << " arrived as " << seen.first << "x" << seen.second;
  }
}

}  // namespace
}  // namespace tessaloom::testing
