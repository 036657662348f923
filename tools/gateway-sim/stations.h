// Plausible FRN stations and chat lines, drawn from a seeded generator so
// that a run can be repeated.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace tessaloom::gatewaysim {

// mt19937's output sequence is fixed by the C++ standard, unlike the
// distributions, so the same seed gives the same stations everywhere.
using Random = std::mt19937;

// A value in [0, n); n > 0.
std::size_t Pick(Random& random, std::size_t n);

struct Station {
  std::string callsign;
  std::string name;
  std::string description;
  std::string band_channel;
  std::string location;
  std::string country;
  std::string client_id;

  std::string CallsignAndName() const { return callsign + ", " + name; }
  // The "#ADDCGRID:" record; every field is non-empty and free of '$', so the
  // words land in their columns.
  std::string Record() const;
};

// Hands out stations whose callsigns and client ids differ from all it made
// before.
class StationFactory {
 public:
  Station Make(Random& random);

 private:
  std::set<std::string> callsigns_;
  std::uint32_t next_id_ = 0;
};

// A chat line, in the languages a European FRN room hears.
std::string_view PublicPhrase(Random& random);
std::string_view PrivatePhrase(Random& random);

}  // namespace tessaloom::gatewaysim
