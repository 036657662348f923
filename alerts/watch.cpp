/*
 * Tells whether a message holds the gateway's callsign or a watch-list entry as a whole word,
 * ignoring ASCII case. Set sorts the entries once: plain words go to a lookup table, phrases are
 * filed under one of their words, and entries without a word byte are kept for a direct search.
 * FoundIn then walks the text word by word against those tables, and PhraseAt confirms a phrase in
 * place.
 */
#include "alerts/watch.h"

#include <algorithm>

namespace tessaloom::alerts {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bytes from 0x80 up count as word bytes, so UTF-8 letters don't split a word: "bj" isn't found in
// "björn".
bool WordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
         u >= 0x80;
}

bool EqualAt(std::string_view text, std::size_t at, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

// `word` at `at` in `text`, as a whole word on every side that ends in a letter or digit.
// A word that ends in punctuation ("#help") needs no boundary on that side.
bool WordAt(std::string_view text, std::size_t at, std::string_view word) {
  // `word` must not be empty, for front() and back(). "net" isn't found in "network", while
  // "#help" is found in "x#help".
  if (at + word.size() > text.size() || !EqualAt(text, at, word)) return false;
  if (WordByte(word.front()) && at > 0 && WordByte(text[at - 1])) return false;
  const std::size_t after = at + word.size();
  return !(WordByte(word.back()) && after < text.size() && WordByte(text[after]));
}

}  // namespace

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

bool ContainsWord(std::string_view text, std::string_view word) {
  // An empty callsign or entry matches nothing.
  if (word.empty() || word.size() > text.size()) return false;
  const char first = Upper(word.front());
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (Upper(text[at]) == first && WordAt(text, at, word)) return true;
  }
  return false;
}

void WatchWords::Set(const std::vector<std::string>& words) {
  simple_.clear();
  anchors_.clear();
  phrases_.clear();
  other_.clear();
  longest_ = 0;
  firsts_.fill(false);
  std::vector<std::size_t> lengths;
  auto index = [&](std::string_view word) {
    longest_ = std::max(longest_, word.size());
    lengths.push_back(word.size());
    firsts_[static_cast<unsigned char>(Upper(word.front()))] = true;
  };
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (std::all_of(word.begin(), word.end(), WordByte)) {
      simple_.insert(AsciiUpper(word));
      index(word);
      continue;
    }
    // The run fewest other entries are looked up by, the longest of those:
    // "net 1 control", "net 2 control" ... are not all checked at each "control".
    std::string best;
    // "net 1 control" is filed under CONTROL, the longest of three unused runs; "net 2 control"
    // then takes NET, and "net 3 control" takes 3, the one run still unused.
    std::size_t best_at = 0, best_shared = 0;
    for (std::size_t at = 0; at < word.size();) {
      std::size_t end = at;
      while (end < word.size() && WordByte(word[end])) ++end;
      if (end > at) {
        std::string run = AsciiUpper(std::string_view(word).substr(at, end - at));
        const std::size_t shared = anchors_.count(run);
        if (best.empty() || shared < best_shared ||
            (shared == best_shared && run.size() > best.size())) {
          best = std::move(run), best_at = at, best_shared = shared;
        }
      }
      at = end == at ? at + 1 : end;
    }
    if (best.empty()) {
      other_.push_back(word);
      continue;
    }
    const std::string_view anchor = std::string_view(word).substr(best_at, best.size());
    // The phrase's index is its place after the push_back below. best is moved from here, so its
    // size had to be read above.
    anchors_.emplace(std::move(best), phrases_.size());
    phrases_.push_back({word, best_at});
    index(anchor);
  }
  // One slot more than the longest length, so FoundIn may index with longest_ itself.
  lengths_.assign(longest_ + 1, false);
  for (std::size_t size : lengths) lengths_[size] = true;
}

bool WatchWords::PhraseAt(std::string_view text, std::size_t token_at,
                          const std::string& token) const {
  const auto [first, last] = anchors_.equal_range(token);
  for (auto it = first; it != last; ++it) {
    const Phrase& phrase = phrases_[it->second];
    // The token's place minus the anchor's gives the phrase's start; the first test keeps the
    // unsigned difference from wrapping. With the anchor at 3, a token at 10 is checked from 7.
    if (token_at >= phrase.anchor_at && WordAt(text, token_at - phrase.anchor_at, phrase.text)) {
      return true;
    }
  }
  return false;
}

bool WatchWords::FoundIn(std::string_view text, std::string_view own_callsign) const {
  if (ContainsWord(text, own_callsign)) return true;
  for (const std::string& word : other_) {
    if (ContainsWord(text, word)) return true;
  }
  if (longest_ == 0) return false;
  std::string token;
  for (std::size_t at = 0; at < text.size();) {
    if (!WordByte(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && WordByte(text[end])) ++end;
    // Length and first byte are tested before the token is copied, and the length bound has to
    // precede the lengths_ lookup.
    if (end - at <= longest_ && lengths_[end - at] &&
        firsts_[static_cast<unsigned char>(Upper(text[at]))]) {
      token.assign(text.substr(at, end - at));
      for (char& c : token) c = Upper(c);
      if (simple_.contains(token)) return true;
      if (!anchors_.empty() && PhraseAt(text, at, token)) return true;
    }
    at = end;
  }
  return false;
}

std::string_view CallsignOf(std::string_view callsign_name) {
  const std::size_t start = callsign_name.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  callsign_name.remove_prefix(start);
  // With no separator the whole rest is the callsign: "AB1CD, name" and "AB1CD" both give AB1CD.
  // The view points into the argument.
  return callsign_name.substr(0, callsign_name.find_first_of(", \t"));
}

bool IsWatchedStation(std::string_view callsign_name, const std::vector<std::string>& list) {
  const std::string call = AsciiUpper(CallsignOf(callsign_name));
  if (call.empty()) return false;
  for (const std::string& entry : list) {
    if (AsciiUpper(entry) == call) return true;
  }
  return false;
}

}  // namespace tessaloom::alerts
