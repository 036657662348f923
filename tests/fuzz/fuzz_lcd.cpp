// Any text as an LCD line: the conversion must match a byte-walking model and
// be stable, and the cell layout must light only segments that exist.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lcdwindow/lcdtext.h"
#include "tests/fuzz/fuzz_check.h"

namespace tessaloom::fuzz {
namespace {

using namespace lcd;

constexpr uint32_t kAllSegments = (1u << kSegmentCount) - 1;
constexpr uint32_t kExtras = kSegPoint | kSegComma | kSegColonUpper | kSegColonLower;

constexpr std::string_view kUmlauts[] = {"\xC3\xBC", "\xC3\xB6", "\xC3\xA4", "\xC3\x9C",
                                         "\xC3\x96", "\xC3\x84", "\xC3\x9F"};
constexpr std::string_view kLetters[] = {"ue", "oe", "ae", "UE", "OE", "AE", "ss"};

bool IsUmlaut(std::string_view two) {
  for (std::string_view u : kUmlauts) {
    if (two == u) return true;
  }
  return false;
}

// Umlauts never overlap (none ends in 0xC3), so one pass from the left gives
// what replacing them one kind after the other gives.
std::string ModelConvert(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (std::size_t k = 0; k < std::size(kUmlauts) && !replaced; ++k) {
      if (text.substr(i, 2) == kUmlauts[k]) {
        out += kLetters[k];
        i += 2;
        replaced = true;
      }
    }
    if (!replaced) out += text[i++];
  }
  if (out.size() > kLcdWidth) out.resize(kLcdWidth);
  return out;
}

bool IsPointOrComma(char c) {
  return c == '.' || c == ',';
}

// Every cell the text takes, without the 20-cell window.
std::vector<uint32_t> ModelCells(std::string_view text) {
  std::vector<uint32_t> cells;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsPointOrComma(text[i]) && i > 0 && !IsPointOrComma(text[i - 1])) {
      cells.back() |= GlyphSegments(c);
    } else {
      cells.push_back(GlyphSegments(c));
    }
  }
  return cells;
}

bool HasGlyph(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("*+,-./:<>\\").find(static_cast<char>(c)) != std::string_view::npos;
}

// The font has 256 inputs; check them all once, so that the cell model above
// may rely on "." and "," lighting nothing but their own segment.
bool FontHolds() {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    const uint32_t g = GlyphSegments(c);
    if ((g & ~kAllSegments) != 0 || (g != 0) != HasGlyph(c)) return false;
    if (c >= 'a' && c <= 'z' && g != GlyphSegments(static_cast<unsigned char>(c - 'a' + 'A'))) {
      return false;
    }
    const uint32_t extras = c == '.'   ? kSegPoint
                            : c == ',' ? kSegComma
                            : c == ':' ? kSegColonUpper | kSegColonLower
                                       : 0;
    if ((g & kExtras) != extras || (extras != 0 && g != extras)) return false;
  }
  return true;
}

void CheckLayout(std::string_view text, std::string_view input) {
  const std::array<uint32_t, kLcdWidth> cells = LayoutCells(text);
  std::vector<uint32_t> expected = ModelCells(text);
  expected.resize(kLcdWidth, 0);
  for (std::size_t i = 0; i < kLcdWidth; ++i) {
    FUZZ_CHECK((cells[i] & ~kAllSegments) == 0, input);
    FUZZ_CHECK(cells[i] == expected[i], input);
  }
}

}  // namespace
}  // namespace tessaloom::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaloom::fuzz;
  using tessaloom::lcd::ConvertLcdText;
  using tessaloom::lcd::kLcdWidth;
  static const bool font_holds = FontHolds();
  FUZZ_CHECK(font_holds, "the sixteen-segment font");

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string line = ConvertLcdText(text);
  // Each umlaut is two bytes and becomes two letters: only the cut shortens.
  FUZZ_CHECK(line.size() == std::min(text.size(), kLcdWidth), text);
  FUZZ_CHECK(line == ModelConvert(text), text);
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    FUZZ_CHECK(!IsUmlaut(std::string_view(line).substr(i, 2)), text);
  }
  FUZZ_CHECK(ConvertLcdText(line) == line, text);

  CheckLayout(text, text);
  CheckLayout(line, text);
  return 0;
}
