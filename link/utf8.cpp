/*
 * Makes network bytes fit for display and shortens long texts. AppendDisplayUtf8 walks the input
 * with ValidSequenceLength, copying valid runs whole and replacing what lies between them;
 * CutAfterChars relies on such valid text.
 */
#include "link/utf8.h"

namespace tessaloom::link {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is invalid.
std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  // NUL is valid UTF-8, but would end the text early wherever it is passed on as a C string.
  if (b0 == 0) return 0;
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Refuses a sequence cut off by the end, before its missing bytes are read.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

// `bytes` must not point into `out`, which may reallocate.
void AppendDisplayUtf8(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The valid run from here goes in as one piece.
    std::size_t end = i;
    for (std::size_t len; end < bytes.size() && (len = ValidSequenceLength(bytes, end)) > 0;) {
      end += len;
    }
    out.append(bytes.substr(i, end - i));
    if (end < bytes.size()) {
      out.append(kReplacement);
      // Only one byte is skipped: E2 82 41 gives two replacements, then "A".
      ++end;
    }
    i = end;
  }
}

std::string ToDisplayUtf8(std::string_view bytes) {
  std::string out;
  AppendDisplayUtf8(out, bytes);
  return out;
}

std::string CutAfterChars(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // With a limit of 3, "abc" stays whole and "abcd" is cut at the fourth character.
    if (starts_char && chars++ == max_chars) {
      text.resize(i);
      text += "\u2026";
      break;
    }
  }
  return text;
}

}  // namespace tessaloom::link
