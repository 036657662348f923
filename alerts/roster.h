// Who is in the room, from the client grid's refreshes: "#CONFIGCGRID:"
// starts one, its "#ADDCGRID:" rows follow, and the difference to the last
// complete refresh says who joined and who left. Plain C++, no toolkit.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom::alerts {

class Roster {
 public:
  // The grid keeps no more rows than this; neither does the roster.
  static constexpr std::size_t kMaxStations = 10'000;

  struct Change {
    std::vector<std::string> joined, left;  // "Callsign and Name" cells, in callsign order
  };

  // Ends a refresh under way (its change is returned) and starts the next.
  Change Begin();
  void Add(std::string_view callsign_name);
  // Ends the refresh under way. The first complete one after Forget only
  // tells who is there: nobody joined.
  Change End();
  // The grid was emptied without a refresh (the client went away, the
  // gateway changed): the next refresh starts anew.
  void Forget();
  bool Refreshing() const { return refreshing_; }

 private:
  std::map<std::string, std::string> previous_, current_;  // upper-case callsign -> cell
  bool known_ = false;
  bool refreshing_ = false;
};

}  // namespace tessaloom::alerts
