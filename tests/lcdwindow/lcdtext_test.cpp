#include "lcdwindow/lcdtext.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tessaloom::lcd {
namespace {

using namespace std::string_literals;

struct ConvertCase {
  std::string in;
  std::string out;
};

// Readable test names and messages: bytes outside ASCII as \xNN.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

void PrintTo(const ConvertCase& c, std::ostream* os) {
  *os << '"' << Escaped(c.in) << '"';
}

class ConvertLcdTextTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertLcdTextTest, TransliteratesThenCuts) {
  const ConvertCase& c = GetParam();
  EXPECT_EQ(ConvertLcdText(c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertLcdTextTest,
    ::testing::Values(ConvertCase{"Gr\xC3\xBC\xC3\x9F"
                                  "e aus K\xC3\xB6ln",
                                  "Gruesse aus Koeln"},
                      ConvertCase{"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F",
                                  "aeoeueAEOEUEss"},
                      // Every occurrence, and case-sensitive.
                      ConvertCase{"\xC3\xBC\xC3\x9C\xC3\xBC\xC3\x9C", "ueUEueUE"},
                      // Other two-byte letters and a capital sharp s stay as they are.
                      ConvertCase{"\xC3\xA9\xC3\xB1\xE1\xBA\x9E", "\xC3\xA9\xC3\xB1\xE1\xBA\x9E"},
                      // A lone lead or trail byte is no umlaut.
                      ConvertCase{"a\xC3"
                                  "b\xBC",
                                  "a\xC3"
                                  "b\xBC"},
                      ConvertCase{"", ""},
                      ConvertCase{"twenty blanks follow", "twenty blanks follow"},
                      ConvertCase{"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST"},
                      // The 20th and 21st bytes are one character: cut between them.
                      ConvertCase{"0123456789012345678\xC3\xA9", "0123456789012345678\xC3"},
                      // Transliteration comes first: the umlaut grows to "ue" and the cut
                      // keeps its first letter, not half of the umlaut.
                      ConvertCase{"0123456789012345678\xC3\xBC", "0123456789012345678u"},
                      // Bytes, not C strings.
                      ConvertCase{"a\0b"s, "a\0b"s}));

TEST(GlyphSegmentsTest, GlyphsExistForExactlyTheDisplayableSet) {
  const std::string shown = "*+,-./0123456789:<>ABCDEFGHIJKLMNOPQRSTUVWXYZ\\";
  for (int c = 0; c < 256; ++c) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool has_glyph = shown.find(static_cast<char>(c)) != std::string::npos || lower;
    EXPECT_EQ(GlyphSegments(static_cast<unsigned char>(c)) != 0, has_glyph) << "byte " << c;
  }
}

TEST(GlyphSegmentsTest, LowerCaseLooksLikeUpperCase) {
  for (char c = 'a'; c <= 'z'; ++c) {
    EXPECT_EQ(GlyphSegments(c), GlyphSegments(c - 'a' + 'A')) << c;
  }
}

TEST(GlyphSegmentsTest, NoTwoCharactersLookAlike) {
  const std::string shown = "*+,-./0123456789:<>ABCDEFGHIJKLMNOPQRSTUVWXYZ\\";
  std::set<uint32_t> seen;
  for (char c : shown) {
    EXPECT_TRUE(seen.insert(GlyphSegments(c)).second) << "'" << c << "' repeats another glyph";
  }
}

TEST(GlyphSegmentsTest, PunctuationUsesOnlyItsExtraSegments) {
  EXPECT_EQ(GlyphSegments(':'), kSegColonUpper | kSegColonLower);
  EXPECT_EQ(GlyphSegments('.'), kSegPoint);
  EXPECT_EQ(GlyphSegments(','), kSegComma);
  // Everything else is drawn with the sixteen bars alone.
  for (char c : std::string("*+-/0123456789<>ABCDEFGHIJKLMNOPQRSTUVWXYZ\\")) {
    EXPECT_EQ(GlyphSegments(c) & ~kMainSegments, 0u) << c;
  }
}

struct LayoutCase {
  std::string text;
  // The expected cells, as the text each cell shows; a cell holding two
  // bytes (a character and its point or comma) is written as both.
  std::vector<std::string> cells;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << '"' << Escaped(c.text) << '"';
}

uint32_t Cell(const std::string& shown) {
  uint32_t bits = 0;
  for (char c : shown) bits |= GlyphSegments(c);
  return bits;
}

class LayoutCellsTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutCellsTest, PlacesEachByte) {
  const LayoutCase& c = GetParam();
  std::array<uint32_t, kLcdWidth> want{};
  ASSERT_LE(c.cells.size(), want.size());
  for (std::size_t i = 0; i < c.cells.size(); ++i) want[i] = Cell(c.cells[i]);
  const auto got = LayoutCells(c.text);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "\"" << c.text << "\" cell " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutCellsTest,
    ::testing::Values(
        LayoutCase{"", {}}, LayoutCase{"A.", {"A."}}, LayoutCase{"1,5", {"1,", "5"}},
        LayoutCase{"1..2", {"1.", ".", "2"}}, LayoutCase{"1.,2", {"1.", ",", "2"}},
        LayoutCase{".5", {".", "5"}}, LayoutCase{",x", {",", "X"}},
        // A blank is a character: it carries the point.
        LayoutCase{"  .", {" ", " ."}}, LayoutCase{"12:30", {"1", "2", ":", "3", "0"}},
        LayoutCase{"ok", {"O", "K"}},
        // Each byte of a multi-byte character is an empty cell, and a point
        // after it lands on the last of them.
        LayoutCase{"\xC3\xA9t\xC3\xA9.", {"", "", "T", "", "."}},
        LayoutCase{"A\x01\x7F"
                   "B",
                   {"A", "", "", "B"}},
        LayoutCase{"0123456789ABCDEFGHIJK", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                             "A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}},
        // A point after the 20th cell's character still shows on it; one
        // after a character that has no cell does not.
        LayoutCase{"0123456789ABCDEFGHIJ.", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                             "A", "B", "C", "D", "E", "F", "G", "H", "I", "J."}},
        LayoutCase{"0123456789ABCDEFGHIJK.", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                              "A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}},
        // Points that take no cell let more characters fit.
        LayoutCase{"1.2.3.4.5.6.7.8.9.0.1.2.3.4.5.6.7.8.9.0.X",
                   {"1.", "2.", "3.", "4.", "5.", "6.", "7.", "8.", "9.", "0.",
                    "1.", "2.", "3.", "4.", "5.", "6.", "7.", "8.", "9.", "0."}}));

}  // namespace
}  // namespace tessaloom::lcd
