/*
 * Renders LED lines with cairo into an image in memory and checks single pixels, so no window or
 * display is needed. LedImage owns the surface, repeats the window's cell layout and turns a cell
 * and a segment into a pixel by way of SegmentProbe(). Tests draw either raw segment masks or text
 * that LayoutCells() turns into masks. They then ask Lit() and Dark() about probes inside a cell
 * and ForeignPixels() about spill outside it.
 */
#include "lcdwindow/ledrender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tessaloom::lcd {
namespace {

constexpr Segment kAllSegments[] = {kSegA1, kSegA2,    kSegB,     kSegC,          kSegD1,
                                    kSegD2, kSegE,     kSegF,     kSegG1,         kSegG2,
                                    kSegH,  kSegI,     kSegJ,     kSegK,          kSegL,
                                    kSegM,  kSegPoint, kSegComma, kSegColonUpper, kSegColonLower};

// Segments whose shape covers another's probe on purpose.
bool Covers(Segment lit, Segment probed) {
  // The relation has a direction: a lit comma may cover the point's probe, but a lit point must
  // leave the comma's probe dark.
  return (lit == kSegComma && probed == kSegPoint) || (lit == kSegI && probed == kSegColonUpper) ||
         (lit == kSegL && probed == kSegColonLower);
}

// An LED line rendered on an image surface, with the cells placed where the
// window layout puts them: 17 pixels apart from x = 2, centred vertically.
class LedImage {
 public:
  LedImage(int width, int height)
      : width_(width),
        height_(height),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
    // Start from a colour the renderer never uses, so unpainted pixels show.
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  ~LedImage() { cairo_surface_destroy(surface_); }

  void Draw(const std::array<uint32_t, kLcdWidth>& cells) {
    cairo_t* cr = cairo_create(surface_);
    // Paints over whatever the surface holds, so a second Draw() lets a test check that the
    // earlier image is replaced.
    DrawLedLine(cr, cells, width_, height_);
    cairo_destroy(cr);
    // Cairo must finish pending drawing before the pixels are read straight from the surface's
    // memory.
    cairo_surface_flush(surface_);
  }
  void Draw(std::string_view text) { Draw(LayoutCells(text)); }

  uint32_t Pixel(int x, int y) const {
    // Rows are stride bytes apart, which may exceed four times the width. The top byte of an RGB24
    // pixel is unused, so it is masked off below.
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    uint32_t px;
    std::memcpy(&px, row + 4 * x, sizeof px);
    return px & 0xFFFFFF;
  }

  int CellX(int cell) const { return 2 + 17 * cell; }
  int CellY() const { return (height_ - 30) / 2; }

  uint32_t ProbePixel(int cell, Segment s) const {
    const LedPoint p = SegmentProbe(s);
    return Pixel(CellX(cell) + static_cast<int>(p.x), CellY() + static_cast<int>(p.y));
  }
  // Mostly covered with white; the edges of a shape are antialiased.
  bool Lit(int cell, Segment s) const {
    const uint32_t px = ProbePixel(cell, s);
    // Blue has to be full while red and green may drop to 0xC0: 0xC8C8FF counts as lit, 0xC8C8C8
    // does not.
    return (px >> 16) >= 0xC0 && ((px >> 8) & 0xFF) >= 0xC0 && (px & 0xFF) == 0xFF;
  }
  // Demands the exact background, so a pixel that a shape covers only a little is neither Lit()
  // nor Dark().
  bool Dark(int cell, Segment s) const { return ProbePixel(cell, s) == kLedBackground; }

  // Pixels of the area outside cell `except` (-1: all of it) that are not
  // background.
  int ForeignPixels(int except = -1) const {
    int n = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        // With except 1 the cell spans x 19 to 35; with -1 no pixel counts as inside.
        const bool inside = except >= 0 && x >= CellX(except) && x < CellX(except) + 17 &&
                            y >= CellY() && y < CellY() + 30;
        if (!inside && Pixel(x, y) != kLedBackground) ++n;
      }
    }
    return n;
  }

 private:
  int width_, height_;
  cairo_surface_t* surface_;
};

TEST(DrawLedLineTest, BlankTextPaintsOnlyBackground) {
  for (auto [w, h] : {std::pair{340, 30}, std::pair{400, 50}}) {
    LedImage image(w, h);
    image.Draw("");
    EXPECT_EQ(image.ForeignPixels(), 0) << w << "x" << h;
    image.Draw("                    ");
    EXPECT_EQ(image.ForeignPixels(), 0) << w << "x" << h;
  }
}

TEST(DrawLedLineTest, EachSegmentLightsItsProbeAndStaysInItsCell) {
  for (Segment s : kAllSegments) {
    LedImage image(kLedLineWidth, kLedLineHeight);
    std::array<uint32_t, kLcdWidth> cells{};
    // Cell 1 has a neighbour on either side, so spill to the left or right lands in the counted
    // area.
    cells[1] = s;
    image.Draw(cells);
    EXPECT_TRUE(image.Lit(1, s)) << "segment bit " << s;
    for (Segment other : kAllSegments) {
      if (other == s || Covers(s, other)) continue;
      EXPECT_TRUE(image.Dark(1, other)) << "segment bit " << s << " reaches " << other;
    }
    EXPECT_EQ(image.ForeignPixels(1), 0) << "segment bit " << s;
  }
}

TEST(DrawLedLineTest, EightLightsEveryOuterAndMiddleBar) {
  LedImage image(kLedLineWidth, kLedLineHeight);
  image.Draw("8");
  const uint32_t eight =
      kSegA1 | kSegA2 | kSegB | kSegC | kSegD1 | kSegD2 | kSegE | kSegF | kSegG1 | kSegG2;
  for (Segment s : kAllSegments) {
    if (eight & s) {
      EXPECT_TRUE(image.Lit(0, s)) << s;
    } else {
      EXPECT_TRUE(image.Dark(0, s)) << s;
    }
  }
  EXPECT_EQ(image.ForeignPixels(0), 0);
}

TEST(DrawLedLineTest, PointJoinsThePrecedingCell) {
  LedImage image(kLedLineWidth, kLedLineHeight);
  image.Draw("A.");
  EXPECT_TRUE(image.Lit(0, kSegPoint));
  EXPECT_TRUE(image.Dark(0, kSegComma));
  EXPECT_TRUE(image.Lit(0, kSegA1));
  EXPECT_EQ(image.ForeignPixels(0), 0) << "the second cell must stay dark";

  image.Draw("A,");
  // The point's probe is not checked here, since the comma's shape covers it.
  EXPECT_TRUE(image.Lit(0, kSegComma));
  EXPECT_EQ(image.ForeignPixels(0), 0);
}

TEST(DrawLedLineTest, ColonLightsOnlyTheColonDots) {
  LedImage image(kLedLineWidth, kLedLineHeight);
  image.Draw(":");
  for (Segment s : kAllSegments) {
    if (s == kSegColonUpper || s == kSegColonLower) {
      EXPECT_TRUE(image.Lit(0, s)) << s;
    } else {
      EXPECT_TRUE(image.Dark(0, s)) << s;
    }
  }
  EXPECT_EQ(image.ForeignPixels(0), 0);
}

TEST(DrawLedLineTest, TwentyCellsSeventeenPixelsApartFromTheSecondColumn) {
  // A taller area as well: the row of cells is centred in it.
  for (int h : {30, 44}) {
    LedImage image(360, h);
    image.Draw("88888888888888888888");
    for (int cell = 0; cell < 20; ++cell) {
      EXPECT_TRUE(image.Lit(cell, kSegA1)) << cell;
      EXPECT_TRUE(image.Lit(cell, kSegD2)) << cell;
      EXPECT_TRUE(image.Dark(cell, kSegI)) << cell;
    }
    // Nothing left of the first cell or right of the last.
    for (int y = 0; y < h; ++y) {
      // The last cell starts at 2 + 17 * 19 = 325 and ends at 341, so 342 is the first column to
      // its right.
      for (int x : {0, 1, 342, 359}) EXPECT_EQ(image.Pixel(x, y), kLedBackground) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tessaloom::lcd
