/*
 * Runs a TLEDNumber widget inside a window built from an inline GtkBuilder design and checks its
 * caption, its accessible text and its redraws. The base fixture leaves the window hidden, which
 * is enough for the caption, property and size checks. The derived fixture shows that window,
 * counts expose events in exposes_ and reads pixels back. Its redraw counts mean something only
 * after Settle() has let late exposes run out.
 */
#include "lcdwindow/lednumber.h"

#include <gtest/gtest.h>

#include <string>

#include "lcdwindow/ledrender.h"

namespace {

using namespace std::string_literals;

constexpr const char* kDesign = R"(<interface>
  <object class="GtkWindow" id="LCDForm">
    <child>
      <object class="GtkFixed" id="GroupBox7">
        <child>
          <object class="TLEDNumber" id="LEDLine1">
            <property name="caption">01234567890123456789</property>
            <property name="visible">True</property>
          </object>
          <packing><property name="x">16</property><property name="y">8</property></packing>
        </child>
        <property name="visible">True</property>
      </object>
    </child>
  </object>
</interface>)";

// Builds the string from the reported length, so a NUL inside the caption survives the comparison.
std::string Caption(TLEDNumber* led) {
  gsize len = 0;
  const char* bytes = tled_number_get_caption(led, &len);
  return std::string(bytes, len);
}

// The line as a screen reader reads it.
std::string AccessibleText(TLEDNumber* led) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(led));
  if (!ATK_IS_TEXT(accessible)) return "(no text)";
  gchar* text = atk_text_get_text(ATK_TEXT(accessible), 0, -1);
  // This conversion stops at the first NUL, so a NUL the widget passed on unreplaced would show up
  // as a shortened name.
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Pushes queued redraws out, waits until the X server has handled them, then runs the events
// already there without blocking. The limit of 1000 ends the loop even if handlers keep producing
// events.
void Drain() {
  gdk_window_process_all_updates();
  gdk_flush();
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

class LedNumberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    // GtkBuilder finds the class by name only once it is registered.
    g_type_ensure(TLED_TYPE_NUMBER);
    builder_ = gtk_builder_new();
    GError* error = nullptr;
    ASSERT_TRUE(gtk_builder_add_from_string(builder_, kDesign, -1, &error))
        << (error ? error->message : "");
    window_ = GTK_WIDGET(gtk_builder_get_object(builder_, "LCDForm"));
    GObject* led = gtk_builder_get_object(builder_, "LEDLine1");
    ASSERT_NE(led, nullptr);
    ASSERT_TRUE(TLED_IS_NUMBER(led));
    led_ = TLED_NUMBER(led);
  }

  // GoogleTest calls TearDown() even when an assertion in SetUp() failed, so either pointer may
  // still be null. GTK keeps its own reference to a toplevel window, so dropping the builder alone
  // would not destroy it.
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (builder_ != nullptr) g_object_unref(builder_);
  }

  GtkBuilder* builder_ = nullptr;
  GtkWidget* window_ = nullptr;
  TLEDNumber* led_ = nullptr;
};

TEST_F(LedNumberTest, DesignCreatesALineOfTwentyCells) {
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(led_), "TLEDNumber");
  EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(led_), GTK_TYPE_DRAWING_AREA));
  EXPECT_EQ(Caption(led_), "01234567890123456789");
  GtkRequisition size;
  gtk_widget_size_request(GTK_WIDGET(led_), &size);
  // Twenty cells of 17 pixels make 340.
  EXPECT_EQ(size.width, 340);
  EXPECT_EQ(size.height, 30);
}

TEST_F(LedNumberTest, KeepsTheBytesAndNamesThemValidly) {
  // The literal is split after \xDF because a hex escape would take the following e as another
  // digit, and the s suffix keeps the bytes behind the NUL, 11 in all.
  const std::string bytes =
      "Gr\xFC\xDF"
      "e\0K\xC3\xB6ln"s;  // Latin-1, a NUL, then UTF-8
  tled_number_set_caption(led_, bytes.data(), static_cast<gssize>(bytes.size()));
  EXPECT_EQ(Caption(led_), bytes);

  const std::string name = AccessibleText(led_);
  EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
  EXPECT_EQ(name,
            "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
            "e\xEF\xBF\xBDK\xC3\xB6ln");

  tled_number_set_caption(led_, "HALLO", -1);
  EXPECT_EQ(Caption(led_), "HALLO");
  EXPECT_EQ(AccessibleText(led_), "HALLO");
  tled_number_set_caption(led_, "", 0);
  EXPECT_EQ(Caption(led_), "");
  EXPECT_EQ(AccessibleText(led_), "");
}

TEST_F(LedNumberTest, CaptionPropertyIsTheText) {
  int notified = 0;
  g_signal_connect_swapped(led_, "notify::caption", G_CALLBACK(+[](int* n) { ++*n; }), &notified);
  g_object_set(led_, "caption", "12:30", nullptr);
  EXPECT_EQ(Caption(led_), "12:30");
  EXPECT_EQ(AccessibleText(led_), "12:30");
  gchar* value = nullptr;
  g_object_get(led_, "caption", &value, nullptr);
  EXPECT_STREQ(value, "12:30");
  g_free(value);
  // g_object_set() notifies on each call by default, so the count stays at 1 only if the property
  // itself decides when to notify.
  g_object_set(led_, "caption", "12:30", nullptr);
  EXPECT_EQ(notified, 1) << "setting the same text again is no change";
}

// What the widget shows on screen, read back from its window.
class ShownLedNumberTest : public LedNumberTest {
 protected:
  void SetUp() override {
    LedNumberTest::SetUp();
    g_signal_connect_swapped(led_, "expose-event", G_CALLBACK(+[](int* n) -> gboolean {
                               ++*n;
                               // Returning FALSE lets the widget's own expose handler run after
                               // this one and draw.
                               return FALSE;
                             }),
                             &exposes_);
    gtk_widget_show_all(window_);
    for (int i = 0; i < 200 && exposes_ == 0; ++i) {
      Drain();
      g_usleep(10000);
    }
    ASSERT_GT(exposes_, 0) << "the window never showed";
    Settle();
  }

  // Drains until no expose came for 100 ms: the X server may send more than
  // one for a newly mapped window, and late ones must not count as redraws.
  void Settle() {
    int quiet = 0;
    for (int round = 0; round < 300 && quiet < 10; ++round) {
      const int seen = exposes_;
      Drain();
      g_usleep(10000);
      // The second drain handles exposes that arrived during the sleep, so they reset the count in
      // this round.
      Drain();
      quiet = exposes_ == seen ? quiet + 1 : 0;
    }
  }

  // Red channel of the pixel at (x, y) of the widget.
  int Red(int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_drawable(
        nullptr, gtk_widget_get_window(GTK_WIDGET(led_)), nullptr, x, y, 0, 0, 1, 1);
    if (pixbuf == nullptr) return -1;
    const int red = gdk_pixbuf_get_pixels(pixbuf)[0];
    g_object_unref(pixbuf);
    return red;
  }

  int exposes_ = 0;
};

TEST_F(ShownLedNumberTest, RedrawsOnlyWhenTheTextChanges) {
  tled_number_set_caption(led_, "8", -1);
  Drain();
  const tessaloom::lcd::LedPoint probe = tessaloom::lcd::SegmentProbe(tessaloom::lcd::kSegA1);
  // The first cell starts 2 pixels from the left; a widget 30 pixels high leaves no vertical
  // margin to add.
  const int x = 2 + static_cast<int>(probe.x), y = static_cast<int>(probe.y);
  EXPECT_GT(Red(x, y), 0xC0) << "the 8 shows white";

  // Settles before taking the baseline, so exposes still due from the first caption do not count
  // against the second.
  Settle();
  const int before = exposes_;
  tled_number_set_caption(led_, "8", -1);
  Settle();
  EXPECT_EQ(exposes_, before) << "same text, no redraw";

  tled_number_set_caption(led_, " ", -1);
  Drain();
  EXPECT_GT(exposes_, before);
  EXPECT_LT(Red(x, y), 0x40) << "blank shows background";
}

}  // namespace
