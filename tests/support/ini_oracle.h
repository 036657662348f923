// The settings reader and writer's round-trip oracle, for the fuzzer and the
// settings tests.
#pragma once

#include <string>
#include <string_view>

namespace tessaloom::settings {

// Parses `bytes` as a settings file, writes the five values into it (taken
// from the input itself) and checks that the result reads back the same
// after another round of Serialize and Parse. Returns an empty text when
// everything held, otherwise what broke; a fuzz target aborts on non-empty.
std::string CheckIniRoundTrip(std::string_view bytes);

}  // namespace tessaloom::settings
