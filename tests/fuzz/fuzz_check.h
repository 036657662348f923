// Shared by the fuzz targets: a failed check names itself and the input, then
// aborts, so that libFuzzer keeps the input as a crash artifact.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessaloom::fuzz {

[[noreturn]] inline void Fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "check failed: %s\ninput (%zu bytes): \"", what, input.size());
  for (unsigned char c : input.substr(0, 256)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fprintf(stderr, input.size() > 256 ? "\"...\n" : "\"\n");
  std::abort();
}

}  // namespace tessaloom::fuzz

// The condition's own text is the best description of what broke.
#define FUZZ_CHECK(cond, input) ((cond) ? (void)0 : ::tessaloom::fuzz::Fail(#cond, (input)))
