// Draws one LED line of the virtual LCD: 20 sixteen-segment cells, white on
// blue. Cairo only, so it renders on an image surface without a display.
#pragma once

#include <array>
#include <cstdint>

#include <cairo.h>

#include "lcdwindow/lcdtext.h"

namespace tessaloom::lcd {

inline constexpr int kCellWidth = 17;
inline constexpr int kCellHeight = 30;
inline constexpr int kFirstCellX = 2;  // left edge of cell 0
inline constexpr int kLedLineWidth = 340;
inline constexpr int kLedLineHeight = 30;

// Colours as 0xRRGGBB. Unlit segments are not drawn: they stay background.
inline constexpr uint32_t kLedBackground = 0x0000FF;
inline constexpr uint32_t kLedLit = 0xFFFFFF;

struct LedPoint {
  double x;
  double y;
};

// Top-left corner of `cell` within an area `height` pixels high. The row
// of cells is centred vertically when the area is taller than a cell.
LedPoint CellOrigin(int cell, int height);

// A point relative to the cell's origin, well inside `segment` (one bit of
// Segment): the pixel that holds it is mostly covered when the segment is
// lit and untouched by every other segment, with two exceptions by design:
// the point is also the comma's head, and the colon dots lie on the centre
// bars i and l.
LedPoint SegmentProbe(Segment segment);

// Fills the whole width x height area with the background and draws the lit
// segments of each cell; the area's origin is cr's current (0, 0).
void DrawLedLine(cairo_t* cr, const std::array<uint32_t, kLcdWidth>& cells, int width, int height);

}  // namespace tessaloom::lcd
