// Who and what the operator watches for: words in public messages, stations
// in the client grid. Plain C++, no toolkit.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaloom::alerts {

std::string AsciiUpper(std::string_view s);

// True when `word` stands in `text` as a whole word, ignoring ASCII case:
// "DL1ABC" is in "qrz dl1abc?" but not in "DL1ABCD". Bytes of other scripts
// count as letters, so a word's edge is never inside one.
bool ContainsWord(std::string_view text, std::string_view word);

// Whether a public message holds a watch word, in one pass over the text
// whatever the list's length. Every run of letters and digits in an entry
// stands as a whole word in any text that holds the entry, so an entry is
// looked up by one of its runs and compared in full only where that run
// occurs. Entries without a letter or digit ("???") are searched one by one.
class WatchWords {
 public:
  void Set(const std::vector<std::string>& words);
  bool FoundIn(std::string_view text, std::string_view own_callsign) const;

 private:
  struct Phrase {
    std::string text;
    std::size_t anchor_at;  // where its longest run starts
  };
  bool PhraseAt(std::string_view text, std::size_t token_at, const std::string& token) const;

  std::unordered_set<std::string> simple_;                     // upper case
  std::unordered_multimap<std::string, std::size_t> anchors_;  // upper-case run -> phrases_
  std::vector<Phrase> phrases_;
  std::vector<std::string> other_;
  std::size_t longest_ = 0;
  // Which lengths and first bytes the words and runs have: most of a
  // message's words are passed over on these alone, without a copy or a hash.
  std::vector<bool> lengths_;
  std::array<bool, 256> firsts_{};
};

// The callsign of a grid row's "Callsign and Name" cell: up to the first
// comma or blank ("DL1ABC, Hans" gives "DL1ABC").
std::string_view CallsignOf(std::string_view callsign_name);

bool IsWatchedStation(std::string_view callsign_name, const std::vector<std::string>& list);

}  // namespace tessaloom::alerts
