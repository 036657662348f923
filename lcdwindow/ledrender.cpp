#include "lcdwindow/ledrender.h"

#include <algorithm>
#include <cmath>

namespace tessaloom::lcd {
namespace {

// Character body within the cell. The bars are slim enough to leave the
// diagonals room to slant visibly; the cell is only 17 pixels wide.
constexpr double kBarWidth = 2.2;
constexpr double kHalf = kBarWidth / 2;
constexpr double kBarGap = 0.35;    // from a bar's tip to the node it points at
constexpr double kDiagGap = 0.45;   // between a diagonal and the bars around it
constexpr double kDiagWidth = 1.8;  // across the diagonal, measured horizontally

constexpr double kLeft = 2.0;    // centre line of e and f
constexpr double kRight = 13.0;  // centre line of b and c
constexpr double kCentre = (kLeft + kRight) / 2;
constexpr double kTop = 2.0;
constexpr double kBottom = 25.0;
constexpr double kMiddle = (kTop + kBottom) / 2;

// Point and comma head: a round dot right of the bottom bar.
constexpr double kDotX = 15.6;
constexpr double kDotY = kBottom;
constexpr double kDotRadius = 1.0;
// Colon dots on the centre line, halfway into the upper and lower halves.
constexpr double kColonHalf = 1.2;
constexpr double kColonUpperY = (kTop + kMiddle) / 2;
constexpr double kColonLowerY = (kMiddle + kBottom) / 2;

void Bar(cairo_t* cr, double x0, double y0, double x1, double y1) {
  // A bar between two nodes of the grid, with 45 degree tips.
  if (y0 == y1) {
    const double a = x0 + kBarGap, b = x1 - kBarGap;
    cairo_move_to(cr, a, y0);
    cairo_line_to(cr, a + kHalf, y0 - kHalf);
    cairo_line_to(cr, b - kHalf, y0 - kHalf);
    cairo_line_to(cr, b, y0);
    cairo_line_to(cr, b - kHalf, y0 + kHalf);
    cairo_line_to(cr, a + kHalf, y0 + kHalf);
  } else {
    const double a = y0 + kBarGap, b = y1 - kBarGap;
    cairo_move_to(cr, x0, a);
    cairo_line_to(cr, x0 + kHalf, a + kHalf);
    cairo_line_to(cr, x0 + kHalf, b - kHalf);
    cairo_line_to(cr, x0, b);
    cairo_line_to(cr, x0 - kHalf, b - kHalf);
    cairo_line_to(cr, x0 - kHalf, a + kHalf);
  }
  cairo_close_path(cr);
}

struct Box {
  double x0, y0, x1, y1;
};

// The free space a diagonal lives in: one quadrant between the bars.
Box Quadrant(bool right, bool lower) {
  const double xa = right ? kCentre : kLeft, xb = right ? kRight : kCentre;
  const double ya = lower ? kMiddle : kTop, yb = lower ? kBottom : kMiddle;
  return {xa + kHalf + kDiagGap, ya + kHalf + kDiagGap, xb - kHalf - kDiagGap,
          yb - kHalf - kDiagGap};
}

// A band from one corner of the quadrant to the opposite one; `falling` runs
// from top-left to bottom-right.
void Diagonal(cairo_t* cr, const Box& q, bool falling) {
  const double w = q.x1 - q.x0, h = q.y1 - q.y0;
  const double dw = std::min(kDiagWidth, w), dh = dw * h / w;
  // Drawn as falling and mirrored about the quadrant's vertical centre.
  const auto x = [&](double v) { return falling ? v : q.x0 + q.x1 - v; };
  cairo_move_to(cr, x(q.x0), q.y0);
  cairo_line_to(cr, x(q.x0 + dw), q.y0);
  cairo_line_to(cr, x(q.x1), q.y1 - dh);
  cairo_line_to(cr, x(q.x1), q.y1);
  cairo_line_to(cr, x(q.x1 - dw), q.y1);
  cairo_line_to(cr, x(q.x0), q.y0 + dh);
  cairo_close_path(cr);
}

void Dot(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
  cairo_close_path(cr);
}

void CommaTail(cairo_t* cr) {
  // From the right half of the dot down and to the left, tapering.
  cairo_move_to(cr, kDotX + kDotRadius, kDotY);
  cairo_curve_to(cr, kDotX + kDotRadius, kDotY + 1.8, kDotX, kDotY + 3.0, kDotX - 1.4, kDotY + 3.4);
  cairo_line_to(cr, kDotX - 1.6, kDotY + 2.8);
  cairo_curve_to(cr, kDotX - 0.6, kDotY + 2.2, kDotX - 0.2, kDotY + 1.4, kDotX - 0.2, kDotY + 0.4);
  cairo_close_path(cr);
}

void ColonDot(cairo_t* cr, double y) {
  cairo_rectangle(cr, kCentre - kColonHalf, y - kColonHalf, 2 * kColonHalf, 2 * kColonHalf);
}

void SegmentPath(cairo_t* cr, uint32_t segment) {
  switch (segment) {
    case kSegA1:
      Bar(cr, kLeft, kTop, kCentre, kTop);
      break;
    case kSegA2:
      Bar(cr, kCentre, kTop, kRight, kTop);
      break;
    case kSegB:
      Bar(cr, kRight, kTop, kRight, kMiddle);
      break;
    case kSegC:
      Bar(cr, kRight, kMiddle, kRight, kBottom);
      break;
    case kSegD1:
      Bar(cr, kLeft, kBottom, kCentre, kBottom);
      break;
    case kSegD2:
      Bar(cr, kCentre, kBottom, kRight, kBottom);
      break;
    case kSegE:
      Bar(cr, kLeft, kMiddle, kLeft, kBottom);
      break;
    case kSegF:
      Bar(cr, kLeft, kTop, kLeft, kMiddle);
      break;
    case kSegG1:
      Bar(cr, kLeft, kMiddle, kCentre, kMiddle);
      break;
    case kSegG2:
      Bar(cr, kCentre, kMiddle, kRight, kMiddle);
      break;
    case kSegH:
      Diagonal(cr, Quadrant(false, false), true);
      break;
    case kSegI:
      Bar(cr, kCentre, kTop, kCentre, kMiddle);
      break;
    case kSegJ:
      Diagonal(cr, Quadrant(true, false), false);
      break;
    case kSegK:
      Diagonal(cr, Quadrant(false, true), false);
      break;
    case kSegL:
      Bar(cr, kCentre, kMiddle, kCentre, kBottom);
      break;
    case kSegM:
      Diagonal(cr, Quadrant(true, true), true);
      break;
    case kSegPoint:
      Dot(cr, kDotX, kDotY, kDotRadius);
      break;
    case kSegComma:
      Dot(cr, kDotX, kDotY, kDotRadius);
      CommaTail(cr);
      break;
    case kSegColonUpper:
      ColonDot(cr, kColonUpperY);
      break;
    case kSegColonLower:
      ColonDot(cr, kColonLowerY);
      break;
    default:
      break;
  }
}

void SetColour(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
}

// The lit segments of one cell, its top-left corner at cr's (0, 0).
void DrawCell(cairo_t* cr, uint32_t segments) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_new_path(cr);
  for (int s = 0; s < kSegmentCount; ++s) {
    const uint32_t bit = 1u << s;
    if (!(segments & bit)) continue;
    // One fill per segment: mirrored shapes wind the other way, and
    // overlapping ones (colon and centre bar) must not cancel out.
    SegmentPath(cr, bit);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace

LedPoint CellOrigin(int cell, int height) {
  const int top = std::max(0, (height - kCellHeight) / 2);
  return {static_cast<double>(kFirstCellX + cell * kCellWidth), static_cast<double>(top)};
}

LedPoint SegmentProbe(Segment segment) {
  const auto diagonal_centre = [](bool right, bool lower) {
    const Box q = Quadrant(right, lower);
    return LedPoint{(q.x0 + q.x1) / 2, (q.y0 + q.y1) / 2};
  };
  // Halfway between a bar's mid point and its tip, so the centre bars' probes
  // stay clear of the colon dots.
  const double upper = (kTop + kMiddle) / 2, lower = (kMiddle + kBottom) / 2;
  const double upper_off = (kTop + upper) / 2, lower_off = (kBottom + lower) / 2;
  switch (segment) {
    case kSegA1:
      return {(kLeft + kCentre) / 2, kTop};
    case kSegA2:
      return {(kCentre + kRight) / 2, kTop};
    case kSegB:
      return {kRight, upper};
    case kSegC:
      return {kRight, lower};
    case kSegD1:
      return {(kLeft + kCentre) / 2, kBottom};
    case kSegD2:
      return {(kCentre + kRight) / 2, kBottom};
    case kSegE:
      return {kLeft, lower};
    case kSegF:
      return {kLeft, upper};
    case kSegG1:
      return {(kLeft + kCentre) / 2, kMiddle};
    case kSegG2:
      return {(kCentre + kRight) / 2, kMiddle};
    case kSegH:
      return diagonal_centre(false, false);
    case kSegI:
      return {kCentre, upper_off};
    case kSegJ:
      return diagonal_centre(true, false);
    case kSegK:
      return diagonal_centre(false, true);
    case kSegL:
      return {kCentre, lower_off};
    case kSegM:
      return diagonal_centre(true, true);
    case kSegPoint:
      return {kDotX, kDotY};
    case kSegComma:
      return {kDotX - 0.1, kDotY + 1.9};
    case kSegColonUpper:
      return {kCentre, kColonUpperY};
    case kSegColonLower:
      return {kCentre, kColonLowerY};
  }
  return {0, 0};
}

void DrawLedLine(cairo_t* cr, const std::array<uint32_t, kLcdWidth>& cells, int width, int height) {
  cairo_save(cr);
  SetColour(cr, kLedBackground);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);

  SetColour(cr, kLedLit);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == 0) continue;
    const LedPoint origin = CellOrigin(static_cast<int>(i), height);
    cairo_save(cr);
    cairo_translate(cr, origin.x, origin.y);
    DrawCell(cr, cells[i]);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

}  // namespace tessaloom::lcd
