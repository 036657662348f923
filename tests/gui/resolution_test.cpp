// The main window on a 96 dpi screen, as designed, and on a 192 dpi one
// (the desktop's Xft/DPI, which reaches GTK as gtk-xft-dpi): no caption is
// cut and nothing runs past the window's edge. Each case is a process of its
// own, so the resolution is set before the window exists.
// TESSALOOM_SCREENSHOT_DIR, when set, receives a picture of each window.
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "lcdwindow/ledrender.h"
#include "tests/support/app_fixture.h"

namespace tessaloom::testing {
namespace {

class ResolutionTest : public AppTest {
 protected:
  void StartAt(int dpi) {
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi * 1024, nullptr);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(Form().Window())); }));
    Pump(100ms);
  }
  void TearDown() override {
    AppTest::TearDown();
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", -1, nullptr);
  }

  // Each label shown on the page, its internal ones (on buttons, check boxes,
  // frames and tabs) too, that is narrower than its text or ends beyond the
  // window's right edge.
  std::vector<std::string> CutCaptions() { return CutCaptions(Form().Window()); }
  static std::vector<std::string> CutCaptions(GtkWindow* toplevel) {
    std::vector<std::string> cut;
    GtkAllocation window{};
    gtk_widget_get_allocation(GTK_WIDGET(toplevel), &window);
    CollectCut(GTK_WIDGET(toplevel), window.width, &cut);
    return cut;
  }
  static void CollectCut(GtkWidget* widget, int window_width, std::vector<std::string>* cut) {
    if (!gtk_widget_get_mapped(widget)) return;
    if (GTK_IS_LABEL(widget) &&
        gtk_label_get_ellipsize(GTK_LABEL(widget)) == PANGO_ELLIPSIZE_NONE &&
        *gtk_label_get_text(GTK_LABEL(widget)) != '\0') {
      GtkRequisition need{};
      gtk_widget_get_child_requisition(widget, &need);
      GtkAllocation has{};
      gtk_widget_get_allocation(widget, &has);
      gint right = 0, top = 0;
      gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), has.width, 0,
                                       &right, &top);
      if (has.width < need.width || right > window_width) {
        cut->push_back(std::string(gtk_label_get_text(GTK_LABEL(widget))) + " (" +
                       std::to_string(has.width) + " of " + std::to_string(need.width) +
                       " px, right edge " + std::to_string(right) + ")");
      }
    }
    if (GTK_IS_CONTAINER(widget)) {
      // What a scrolled window holds may run past the edge: it scrolls there.
      std::pair<int, std::vector<std::string>*> args(
          GTK_IS_SCROLLED_WINDOW(widget) ? std::numeric_limits<int>::max() : window_width, cut);
      gtk_container_forall(
          GTK_CONTAINER(widget),
          [](GtkWidget* child, gpointer data) {
            auto* into = static_cast<std::pair<int, std::vector<std::string>*>*>(data);
            CollectCut(child, into->first, into->second);
          },
          &args);
    }
  }
  void ShowPage(int page) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(Form().Control("PageControl1")), page);
    Pump(100ms);
  }
  void Picture(const std::string& name) { Picture(name, Form().Window()); }
  static void Picture(const std::string& name, GtkWindow* toplevel) {
    const char* dir = std::getenv("TESSALOOM_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(toplevel));
    const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_drawable(nullptr, window, nullptr, 0, 0, 0, 0, width, height);
    ASSERT_NE(pixbuf, nullptr);
    gdk_pixbuf_save(pixbuf, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr,
                    nullptr);
    g_object_unref(pixbuf);
  }
  // Red channel of the pixel at (x, y) of `widget`'s window.
  static int Red(GtkWidget* widget, int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(widget),
                                                     nullptr, x, y, 0, 0, 1, 1);
    if (pixbuf == nullptr) return -1;
    const int red = gdk_pixbuf_get_pixels(pixbuf)[0];
    g_object_unref(pixbuf);
    return red;
  }
  std::pair<int, int> Requested(const char* id) {
    gint width = 0, height = 0;
    gtk_widget_get_size_request(Form().Control(id), &width, &height);
    return {width, height};
  }
  int GridFontPixels() {
    const PangoFontDescription* font =
        gtk_widget_get_style(Form().Control("gw1clientGrid"))->font_desc;
    EXPECT_TRUE(pango_font_description_get_size_is_absolute(font));
    return pango_font_description_get_size(font) / PANGO_SCALE;
  }
};

TEST_F(ResolutionTest, At96DpiTheWindowIsAsDesigned) {
  StartAt(96);
  EXPECT_EQ(Requested("VirtLCDShow"), std::make_pair(166, 29));
  EXPECT_EQ(Requested("CheckBox1"), std::make_pair(250, 29));
  EXPECT_EQ(Requested("frnIP"), std::make_pair(384, 33));
  EXPECT_EQ(Requested("GroupBox2"), std::make_pair(473, 553));
  gint x = 0, y = 0;
  gtk_container_child_get(GTK_CONTAINER(Form().Control("TabSheet2")), Form().Control("GroupBox2"),
                          "x", &x, "y", &y, nullptr);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(504, 8));
  EXPECT_EQ(GridFontPixels(), 12);
  gint width = 0, height = 0;
  gtk_window_get_size(Form().Window(), &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(994, 683));
  for (int page : {0, 1}) {
    ShowPage(page);
    EXPECT_EQ(CutCaptions(), std::vector<std::string>{}) << "page " << page;
  }
}

TEST_F(ResolutionTest, At192DpiNoCaptionIsCut) {
  StartAt(192);
  EXPECT_EQ(GridFontPixels(), 24);
  for (int page : {0, 1}) {
    ShowPage(page);
    EXPECT_EQ(CutCaptions(), std::vector<std::string>{}) << "page " << page;
    Picture("main-192dpi-page" + std::to_string(page));
  }
  Click("VirtLCDShow");
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(Lcd().Window())); }));
  Pump(100ms);
  EXPECT_EQ(CutCaptions(Lcd().Window()), std::vector<std::string>{}) << "Virtual LCD";
  // The LED lines grow with the text, one below the other inside the frame,
  // and draw at their new size: a lit segment's middle at twice its place.
  GtkAllocation frame{};
  gtk_widget_get_allocation(gtk_widget_get_parent(Lcd().LineWidget(1)), &frame);
  int bottom = 0;
  for (int line = 1; line <= 4; ++line) {
    SCOPED_TRACE(line);
    GtkAllocation led{};
    gtk_widget_get_allocation(Lcd().LineWidget(line), &led);
    EXPECT_EQ(std::make_pair(led.width, led.height),
              std::make_pair(2 * lcd::kLedLineWidth, 2 * lcd::kLedLineHeight));
    EXPECT_GE(led.y, bottom);
    EXPECT_LE(led.x + led.width, frame.x + frame.width);
    EXPECT_LE(led.y + led.height, frame.y + frame.height);
    bottom = led.y + led.height;
  }
  Lcd().SetLineText(1, "8");
  Pump(100ms);
  const lcd::LedPoint probe = lcd::SegmentProbe(lcd::kSegA1);
  const lcd::LedPoint origin = lcd::CellOrigin(0, lcd::kLedLineHeight);
  EXPECT_GT(Red(Lcd().LineWidget(1), static_cast<int>(2 * (origin.x + probe.x)),
                static_cast<int>(2 * (origin.y + probe.y))),
            0xC0)
      << "the 8 shows white";
  EXPECT_LT(
      Red(Lcd().LineWidget(1), static_cast<int>(2 * (origin.x + probe.x)) + 2 * lcd::kCellWidth,
          static_cast<int>(2 * (origin.y + probe.y))),
      0x40)
      << "the blank next to it shows background";
  Lcd().SetLineText(1, "CQ DL0TLM 145.500:");
  Pump(100ms);
  Picture("lcd-192dpi", Lcd().Window());
  // The design's sizes are the least a control gets.
  EXPECT_GE(Requested("VirtLCDShow").first, 2 * 166);
  EXPECT_GE(Requested("frnIP").first, 2 * 384);
  // The status bar ends inside the window.
  GtkAllocation last{}, window{};
  gtk_widget_get_allocation(Form().Control("StatusPanel3Frame"), &last);
  gtk_widget_get_allocation(GTK_WIDGET(Form().Window()), &window);
  gint right = 0, top = 0;
  gtk_widget_translate_coordinates(Form().Control("StatusPanel3Frame"), GTK_WIDGET(Form().Window()),
                                   last.width, 0, &right, &top);
  EXPECT_LE(right, window.width);
}

}  // namespace
}  // namespace tessaloom::testing
