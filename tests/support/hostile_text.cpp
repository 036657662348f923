/*
 * Builds test lines of a chosen kind by drawing a length and then filling it with random pieces
 * from that kind's table. HostileLine picks the way to fill; the mixture calls it again for short
 * parts of the other kinds. All randomness comes from the caller's generator, so adding, dropping
 * or reordering a draw changes every later line of the same seed.
 */
#include "tests/support/hostile_text.h"

#include <array>
#include <string_view>

namespace tessaloom::testing {
namespace {

using Random = std::mt19937;

// Both bounds are inclusive, and low must not exceed high.
std::size_t Number(Random& random, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

// Short, long or the whole datagram: the last is where layouts break.
std::size_t Length(Random& random, std::size_t max_bytes) {
  // Draws 2 and 3 both take the default, so half of the lines aim for the full size. max_bytes
  // must be at least 1, or the ranges starting at 1 would be empty.
  switch (Number(random, 0, 3)) {
    case 0:
      return Number(random, 1, std::min<std::size_t>(max_bytes, 80));
    case 1:
      return Number(random, 1, max_bytes);
    default:
      return max_bytes;
  }
}

// Repeats pieces drawn from `pieces` up to `length` bytes, cut at a piece's end.
template <std::size_t N>
std::string Repeat(Random& random, const std::array<std::string_view, N>& pieces,
                   std::size_t length) {
  std::string text;
  for (;;) {
    const std::string_view piece = pieces[Number(random, 0, N - 1)];
    // The first piece that does not fit ends the text, even if a shorter one would. With length 5,
    // a second 3-byte space stops at 3 bytes; with length 1, the no-break spaces give an empty
    // string.
    if (text.size() + piece.size() > length) return text;
    text += piece;
  }
}

constexpr std::array<std::string_view, 14> kScripts = {
    "\u0645\u0631\u062d\u0628\u0627",              // Arabic
    "\u05e9\u05dc\u05d5\u05dd",                    // Hebrew
    "\u0928\u092e\u0938\u094d\u0924\u0947",        // Devanagari, with a virama
    "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",        // Thai: no spaces between words
    "\u6f22\u5b57\u304b\u306a",                    // CJK and kana
    "\u0f56\u0f7c\u0f51\u0f0b\u0f66\u0f90\u0fb1",  // Tibetan, stacked
    "\U0001F600\U0001F469\u200D\U0001F4BB",        // emoji and a joiner
    "\u1100\u1161\u11a8",                          // Hangul jamo
    "\uff37\uff37\uff37",                          // full-width letters
    "\u1780\u17d2\u1798",                          // Khmer
    "\u0d15\u0d4d\u0d37",                          // Malayalam conjunct
    "\U00012000\U0001D11E",                        // cuneiform, a musical symbol
    "\ufdfd",                                      // one very wide ligature
    "W",
};

constexpr std::array<std::string_view, 20> kControls = {
    "\x01",   "\x07",   "\x08",   "\x0b",   "\x0c",   "\r",     "\n",
    "\x1b",   "\x1f",   "\x7f",   "\u0085", "\u009b", "\u00ad", "\u200b",
    "\u2028", "\u2029", "\ufeff", "\ufff9", "\ufffc", "\u2060",
};

// Openers, closers and letters are drawn independently, so embeddings are usually left unbalanced.
constexpr std::array<std::string_view, 12> kRightToLeft = {
    "\u202e", "\u202b", "\u2067", "\u200f", "\u061c",       "\u202d",
    "\u202a", "\u2066", "\u2069", "\u202c", "\u05d0\u05d1", "\u0627\u0644",
};

// Each piece is invalid alone, but neighbours can join: "\xc3" followed by "\x80" forms one valid
// character, so a line may hold some valid text.
constexpr std::array<std::string_view, 10> kInvalid = {
    "\x80",
    "\xbf",
    "\xc0\xaf",
    "\xe0\x80\xaf",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
    "\xf8\x88\x80\x80\x80",
    "\xfe",
    "\xc3",
    "\xe2\x82",
};

}  // namespace

const char* HostileName(Hostile kind) {
  // The order must follow the enum, whose value is the index. A new kind also needs kHostileKinds
  // raised, or the index runs past the end.
  constexpr const char* kNames[kHostileKinds] = {
      "tabs",          "no-break spaces", "long word",
      "scripts",       "combining marks", "control characters",
      "right-to-left", "invalid UTF-8",   "mixture"};
  return kNames[static_cast<int>(kind)];
}

std::string HostileLine(Random& random, Hostile kind, std::size_t max_bytes) {
  const std::size_t length = Length(random, max_bytes);
  switch (kind) {
    case Hostile::Tabs:
      return std::string(length, '\t');
    case Hostile::NoBreakSpaces:
      return Repeat(random, std::array<std::string_view, 3>{"\u00a0", "\u202f", "\u2007"}, length);
    case Hostile::LongWord:
      return Repeat(random, std::array<std::string_view, 3>{"W", "m", "\u2014"}, length);
    case Hostile::Scripts:
      return Repeat(random, kScripts, length);
    case Hostile::CombiningMarks: {
      // A few bases, each carrying most of the line's marks.
      std::string text = "a";
      // Every mark takes two bytes, so the text ends at length or one byte short: length 6 gives
      // "a" and two marks, 5 bytes, unless an "e" is drawn.
      while (text.size() + 2 <= length) {
        text += Number(random, 0, 200) == 0
                    ? std::string_view("e")
                    : std::array<std::string_view, 4>{"\u0301", "\u0300", "\u0336",
                                                      "\u0489"}[Number(random, 0, 3)];
      }
      return text;
    }
    case Hostile::ControlCharacters:
      return Repeat(random, kControls, length);
    case Hostile::RightToLeft:
      return Repeat(random, kRightToLeft, length);
    case Hostile::InvalidUtf8:
      return Repeat(random, kInvalid, length);
    case Hostile::Mixture: {
      std::string text;
      while (text.size() < length) {
        // The upper bound of kHostileKinds - 2 leaves out Mixture, which must stay the last kind;
        // so the recursion is one level deep.
        const auto part = static_cast<Hostile>(Number(random, 0, kHostileKinds - 2));
        const std::string piece =
            HostileLine(random, part, std::min<std::size_t>(length - text.size(), 300));
        // A part comes back empty when no piece fits the few bytes left; the tab still adds one
        // byte, so the loop ends.
        text += piece.empty() ? "\t" : piece;
      }
      // Cut anywhere, even inside a sequence.
      text.resize(length);
      return text;
    }
  }
  return {};
}

}  // namespace tessaloom::testing
