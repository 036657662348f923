// Network texts are bytes; the toolkit needs valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaloom::link {

// `bytes` with every invalid UTF-8 sequence and every NUL byte replaced by
// U+FFFD; valid input comes back unchanged.
std::string ToDisplayUtf8(std::string_view bytes);
// The same, appended to `out`.
void AppendDisplayUtf8(std::string& out, std::string_view bytes);

// `text` (valid UTF-8) cut after `max_chars` characters, a "\u2026" in place
// of the rest; shorter text comes back unchanged.
std::string CutAfterChars(std::string text, std::size_t max_chars);

}  // namespace tessaloom::link
