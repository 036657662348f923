// Text rules of the gateway's 4 x 20 character LCD and the sixteen-segment
// font the virtual LCD draws it with. Plain C++: no toolkit, no drawing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaloom::lcd {

// Bytes per LCD line, and cells per LED line.
inline constexpr std::size_t kLcdWidth = 20;

// The gateway's LCD has no umlauts: they become two ASCII letters, then the
// line is cut to kLcdWidth bytes, even inside a UTF-8 sequence.
std::string ConvertLcdText(std::string_view text);

// Segment bits. Positions, with the cell upright:
//
//    --a1-- --a2--
//   |\     |     /|
//   f  h   i   j  b
//   |    \ | /    |
//    --g1-- --g2--
//   |    / | \    |
//   e  k   l   m  c
//   |/     |     \|
//    --d1-- --d2--   (dp)
//                    (comma)
//
// Halves run left to right (a1, d1, g1 on the left). The comma is drawn as
// the point with a tail, so it shows as a comma on its own. The colon dots
// sit on the centre line, above and below the middle bar.
enum Segment : uint32_t {
  kSegA1 = 1u << 0,
  kSegA2 = 1u << 1,
  kSegB = 1u << 2,
  kSegC = 1u << 3,
  kSegD1 = 1u << 4,
  kSegD2 = 1u << 5,
  kSegE = 1u << 6,
  kSegF = 1u << 7,
  kSegG1 = 1u << 8,
  kSegG2 = 1u << 9,
  kSegH = 1u << 10,
  kSegI = 1u << 11,
  kSegJ = 1u << 12,
  kSegK = 1u << 13,
  kSegL = 1u << 14,
  kSegM = 1u << 15,
  kSegPoint = 1u << 16,
  kSegComma = 1u << 17,
  kSegColonUpper = 1u << 18,
  kSegColonLower = 1u << 19,
};

inline constexpr int kSegmentCount = 20;

// The sixteen bars of the character body, without point, comma and colon.
inline constexpr uint32_t kMainSegments = 0xFFFFu;

// Lit segments of one byte. Lower case shows as upper case; bytes without a
// glyph (the blank, every byte >= 0x80) give 0.
uint32_t GlyphSegments(unsigned char c);

// The cells of one LED line, byte by byte. A "." or "," right after a byte
// other than "." and "," lights the point or comma of that byte's cell and
// takes no cell; any other "." or "," (at the start, or after another one)
// takes a cell of its own showing just the point or comma. Cells past the
// 20th are dropped; missing ones are empty (0).
std::array<uint32_t, kLcdWidth> LayoutCells(std::string_view text);

}  // namespace tessaloom::lcd
