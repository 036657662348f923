// Lines a hostile or broken gateway could send, drawn from a seeded generator:
// runs of tabs and no-break spaces, words that cannot wrap, many scripts,
// stacks of combining marks, control characters, right-to-left runs and
// embeddings, invalid UTF-8, up to the largest datagram.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tessaloom::testing {

enum class Hostile {
  Tabs,
  NoBreakSpaces,
  LongWord,
  Scripts,
  CombiningMarks,
  ControlCharacters,
  RightToLeft,
  InvalidUtf8,
  Mixture,
};
inline constexpr int kHostileKinds = 9;

const char* HostileName(Hostile kind);

// A line of `kind` of at most `max_bytes` bytes; often exactly that many.
std::string HostileLine(std::mt19937& random, Hostile kind, std::size_t max_bytes);

}  // namespace tessaloom::testing
