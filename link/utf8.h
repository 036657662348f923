// Network texts are bytes; the toolkit needs valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tessaloom::link {

// `bytes` with every invalid UTF-8 sequence and every NUL byte replaced by
// U+FFFD; valid input comes back unchanged.
std::string ToDisplayUtf8(std::string_view bytes);

}  // namespace tessaloom::link
