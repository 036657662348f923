/*
 * Matches words and callsigns without regard to ASCII case. WatchWords::Set sorts the entries into
 * simple_, for those made of word bytes alone, and other_. FoundIn tries the own callsign and
 * other_ with ContainsWord, then cuts the text into words and looks each likely one up in simple_.
 * Set has to rebuild the length and first-byte filters with simple_, or FoundIn would pass over
 * words that are in the set.
 */
#include "alerts/watch.h"

#include <algorithm>

namespace tessaloom::alerts {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool WordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
         u >= 0x80;
}

// The caller makes sure that `word` fits into `text` at `at`; there is no bounds check here.
bool EqualAt(std::string_view text, std::size_t at, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

}  // namespace

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

bool ContainsWord(std::string_view text, std::string_view word) {
  if (word.empty() || word.size() > text.size()) return false;
  // A word that ends in punctuation ("#help") needs no boundary on that side.
  const bool open_front = WordByte(word.front());
  const bool open_back = WordByte(word.back());
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (!EqualAt(text, at, word)) continue;
    // A hit inside a longer word does not end the search: "DL1ABC" in "DL1ABCD DL1ABC" fails at 0
    // and is found at 8.
    if (open_front && at > 0 && WordByte(text[at - 1])) continue;
    const std::size_t after = at + word.size();
    if (open_back && after < text.size() && WordByte(text[after])) continue;
    return true;
  }
  return false;
}

void WatchWords::Set(const std::vector<std::string>& words) {
  simple_.clear();
  other_.clear();
  longest_ = 0;
  firsts_.fill(false);
  for (const std::string& word : words) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), WordByte)) {
      simple_.insert(AsciiUpper(word));
      longest_ = std::max(longest_, word.size());
      firsts_[static_cast<unsigned char>(Upper(word.front()))] = true;
    } else {
      other_.push_back(word);
    }
  }
  // One more than the longest length, so that longest_ itself is a valid index.
  lengths_.assign(longest_ + 1, false);
  for (const std::string& word : simple_) lengths_[word.size()] = true;
}

bool WatchWords::FoundIn(std::string_view text, std::string_view own_callsign) const {
  if (ContainsWord(text, own_callsign)) return true;
  for (const std::string& word : other_) {
    if (ContainsWord(text, word)) return true;
  }
  if (simple_.empty()) return false;
  std::string token;
  for (std::size_t at = 0; at < text.size();) {
    if (!WordByte(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && WordByte(text[end])) ++end;
    // The comparison with longest_ comes first because it keeps the index into lengths_ in range.
    if (end - at <= longest_ && lengths_[end - at] &&
        firsts_[static_cast<unsigned char>(Upper(text[at]))]) {
      token.assign(text.substr(at, end - at));
      for (char& c : token) c = Upper(c);
      if (simple_.contains(token)) return true;
    }
    at = end;
  }
  return false;
}

std::string_view CallsignOf(std::string_view callsign_name) {
  const std::size_t start = callsign_name.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  callsign_name.remove_prefix(start);
  return callsign_name.substr(0, callsign_name.find_first_of(", \t"));
}

bool IsWatchedStation(std::string_view callsign_name, const std::vector<std::string>& list) {
  const std::string call = AsciiUpper(CallsignOf(callsign_name));
  // A cell without a callsign matches nothing, not even an empty list entry.
  if (call.empty()) return false;
  for (const std::string& entry : list) {
    if (AsciiUpper(entry) == call) return true;
  }
  return false;
}

}  // namespace tessaloom::alerts
