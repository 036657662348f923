/*
 * Turns text into what a 20-cell LED line shows. One function rewrites umlauts as ASCII pairs and
 * cuts the result; the other lays bytes out into cells, looking each up in a font table computed
 * at compile time. Layout does not call the conversion, so an unconverted umlaut shows as two dark
 * cells, one for each of its UTF-8 bytes.
 */
#include "lcdwindow/lcdtext.h"

namespace tessaloom::lcd {
namespace {

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// Applied in this order; each output is ASCII, so none creates another's input.
constexpr Replacement kUmlauts[] = {
    {"\xC3\xBC", "ue"}, {"\xC3\xB6", "oe"}, {"\xC3\xA4", "ae"}, {"\xC3\x9C", "UE"},
    {"\xC3\x96", "OE"}, {"\xC3\x84", "AE"}, {"\xC3\x9F", "ss"},
};

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty, or the loop would not end.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

constexpr uint32_t A1 = kSegA1, A2 = kSegA2, B = kSegB, C = kSegC, D1 = kSegD1, D2 = kSegD2,
                   E = kSegE, F = kSegF, G1 = kSegG1, G2 = kSegG2, H = kSegH, I = kSegI, J = kSegJ,
                   K = kSegK, L = kSegL, M = kSegM;
// Whole horizontal bars, joined from their halves. A glyph may still use one half, as '3' does
// with G2.
constexpr uint32_t A = A1 | A2, D = D1 | D2, G = G1 | G2;

constexpr std::array<uint32_t, 128> MakeFont() {
  std::array<uint32_t, 128> f{};
  f['*'] = G | H | I | J | K | L | M;
  f['+'] = G | I | L;
  f[','] = kSegComma;
  f['-'] = G;
  f['.'] = kSegPoint;
  f['/'] = J | K;
  f['0'] = A | B | C | D | E | F | J | K;  // slashed, unlike "O"
  f['1'] = B | C | J;
  f['2'] = A | B | G | E | D;
  f['3'] = A | B | C | D | G2;
  f['4'] = F | G | B | C;
  f['5'] = A | F | G1 | M | D;  // bowl on the diagonal, unlike "S"
  f['6'] = A | F | E | D | C | G;
  f['7'] = A | J | K;
  f['8'] = A | B | C | D | E | F | G;
  f['9'] = A | B | C | D | F | G;
  f[':'] = kSegColonUpper | kSegColonLower;
  f['<'] = J | M;
  f['>'] = H | K;
  f['A'] = A | B | C | E | F | G;
  f['B'] = A | B | C | D | I | L | G2;
  f['C'] = A | F | E | D;
  f['D'] = A | B | C | D | I | L;
  f['E'] = A | F | E | D | G1;
  f['F'] = A | F | E | G1;
  f['G'] = A | F | E | D | C | G2;
  f['H'] = F | E | B | C | G;
  f['I'] = A | I | L | D;
  f['J'] = B | C | D | E;
  f['K'] = F | E | G1 | J | M;
  f['L'] = F | E | D;
  f['M'] = F | E | B | C | H | J;
  f['N'] = F | E | B | C | H | M;
  f['O'] = A | B | C | D | E | F;
  f['P'] = A | B | F | E | G;
  f['Q'] = A | B | C | D | E | F | M;
  f['R'] = A | B | F | E | G | M;
  f['S'] = A | F | G | C | D;
  f['T'] = A | I | L;
  f['U'] = F | E | D | C | B;
  f['V'] = F | E | K | J;
  f['W'] = F | E | B | C | K | M;
  f['X'] = H | J | K | M;
  f['Y'] = H | J | L;
  f['Z'] = A | J | K | D;
  f['\\'] = H | M;
  // Must follow the capitals, since it copies them: 'b' (98) takes f[66], the entry of 'B'.
  for (char c = 'a'; c <= 'z'; ++c) f[c] = f[c - 'a' + 'A'];
  return f;
}

constexpr std::array<uint32_t, 128> kFont = MakeFont();

bool IsPointOrComma(char c) {
  return c == '.' || c == ',';
}

}  // namespace

std::string ConvertLcdText(std::string_view text) {
  std::string s(text);
  for (const Replacement& r : kUmlauts) ReplaceAll(s, r.from, r.to);
  // Each umlaut is two bytes and becomes two letters, so the length is unchanged by the replacing:
  // 19 letters and a final "ü" are 21 bytes before and after, and the cut leaves the "u" without
  // its "e".
  if (s.size() > kLcdWidth) s.resize(kLcdWidth);
  return s;
}

uint32_t GlyphSegments(unsigned char c) {
  return c < kFont.size() ? kFont[c] : 0;
}

std::array<uint32_t, kLcdWidth> LayoutCells(std::string_view text) {
  std::array<uint32_t, kLcdWidth> cells{};
  std::size_t next = 0;  // the cell the next byte takes; may pass the end
  // "12.5" fills three cells, the point joining the '2' in cell 1. The loop still runs at next ==
  // 20 so that a point right after the 20th character reaches cell 19; one more character makes
  // next 21 and ends it.
  for (std::size_t i = 0; i < text.size() && next <= kLcdWidth; ++i) {
    const char c = text[i];
    if (IsPointOrComma(c) && i > 0 && !IsPointOrComma(text[i - 1])) {
      // next > 0 here: the previous byte took a cell.
      if (next - 1 < kLcdWidth) cells[next - 1] |= GlyphSegments(c);
      continue;
    }
    if (next < kLcdWidth) cells[next] = GlyphSegments(static_cast<unsigned char>(c));
    ++next;
  }
  return cells;
}

}  // namespace tessaloom::lcd
