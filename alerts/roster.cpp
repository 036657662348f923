/*
 * Compares successive grid refreshes by upper-case callsign. Rows gather in current_ between Begin
 * and End; End compares them with previous_, then makes them the new previous_. Until one refresh
 * has ended, known_ is false and no change is reported.
 */
#include "alerts/roster.h"

#include "alerts/watch.h"

namespace tessaloom::alerts {

Roster::Change Roster::Begin() {
  Change change = End();
  refreshing_ = true;
  current_.clear();
  return change;
}

void Roster::Add(std::string_view callsign_name) {
  if (!refreshing_ || current_.size() >= kMaxStations) return;
  std::string call = AsciiUpper(CallsignOf(callsign_name));
  if (call.empty()) return;
  // A callsign that comes twice in one refresh keeps its first cell.
  current_.try_emplace(std::move(call), callsign_name);
}

Roster::Change Roster::End() {
  Change change;
  if (!refreshing_) return change;
  refreshing_ = false;
  if (known_) {
    for (const auto& [call, cell] : current_) {
      if (!previous_.contains(call)) change.joined.push_back(cell);
    }
    for (const auto& [call, cell] : previous_) {
      if (!current_.contains(call)) change.left.push_back(cell);
    }
  }
  known_ = true;
  previous_.swap(current_);
  current_.clear();
  return change;
}

void Roster::Forget() {
  previous_.clear();
  current_.clear();
  known_ = false;
  refreshing_ = false;
}

}  // namespace tessaloom::alerts
