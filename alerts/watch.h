// Who and what the operator watches for: words in public messages, stations
// in the client grid. Plain C++, no toolkit.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaloom::alerts {

std::string AsciiUpper(std::string_view s);

// True when `word` stands in `text` as a whole word, ignoring ASCII case:
// "DL1ABC" is in "qrz dl1abc?" but not in "DL1ABCD". Bytes of other scripts
// count as letters, so a word's edge is never inside one.
bool ContainsWord(std::string_view text, std::string_view word);

// Whether a public message holds a watch word. Entries made of letters and
// digits only are looked up word by word in one pass over the text, so a long
// list costs little more than a short one on a long message; the others
// (with blanks or punctuation) are searched for one by one.
class WatchWords {
 public:
  void Set(const std::vector<std::string>& words);
  bool FoundIn(std::string_view text, std::string_view own_callsign) const;

 private:
  std::unordered_set<std::string> simple_;  // upper case
  std::vector<std::string> other_;
  std::size_t longest_ = 0;
  // Which lengths and first bytes the simple words have: most of a message's
  // words are passed over on these alone, without a copy or a hash.
  std::vector<bool> lengths_;
  std::array<bool, 256> firsts_{};
};

// The callsign of a grid row's "Callsign and Name" cell: up to the first
// comma or blank ("DL1ABC, Hans" gives "DL1ABC").
std::string_view CallsignOf(std::string_view callsign_name);

bool IsWatchedStation(std::string_view callsign_name, const std::vector<std::string>& list);

}  // namespace tessaloom::alerts
