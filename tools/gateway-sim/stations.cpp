/*
 * Makes up the stations and chat lines of the simulated room from fixed tables and a caller's
 * random generator. StationFactory::Make draws a country first and takes callsign, name and city
 * from that row, so that they fit together, then adds a band and a client id. All choices go
 * through Pick, which uses up one generator output per call. The result for a seed therefore
 * depends on the order of the draws and on the table sizes, and changing either gives other
 * stations for the same seed.
 */
#include "tools/gateway-sim/stations.h"

#include <array>
#include <vector>

namespace tessaloom::gatewaysim {
namespace {

// One row of the station table. Pick divides by the list size, so each of the three lists needs at
// least one entry.
struct Country {
  std::string_view name;
  // '#' stands for a district digit.
  std::vector<std::string_view> prefixes;
  std::vector<std::string_view> cities;
  std::vector<std::string_view> names;
};

// Built on the first call and kept until the program ends, so references into it stay valid. A new
// row changes the divisor in Make's first draw and with it the stations of existing seeds.
const std::vector<Country>& Countries() {
  static const std::vector<Country> countries = {
      {"Germany",
       {"DL#", "DO#", "DB#", "DK#", "DJ#"},
       {"Hamburg", "München", "Berlin - Pankow", "Köln", "Leipzig", "Kiel", "Nürnberg"},
       {"Hans", "Jürgen", "Petra", "Klaus", "Sabine", "Uwe", "Frank"}},
      {"Austria",
       {"OE#"},
       {"Wien", "Graz", "Linz", "Innsbruck", "Salzburg"},
       {"Franz", "Gerhard", "Andrea", "Walter"}},
      {"Switzerland",
       {"HB9", "HB3"},
       {"Zürich", "Bern", "Basel", "Luzern"},
       {"Urs", "Beat", "Reto", "Monika"}},
      {"Netherlands",
       {"PA#", "PD#", "PE#"},
       {"Utrecht", "Rotterdam", "Groningen", "Eindhoven"},
       {"Jan", "Pieter", "Anouk", "Kees"}},
      {"Belgium", {"ON#"}, {"Gent", "Antwerpen", "Liège", "Brugge"}, {"Luc", "Dirk", "Marc"}},
      {"United Kingdom",
       {"G#", "M#", "2E0", "GM#", "GW#"},
       {"Leeds", "Bristol", "Glasgow", "Cardiff", "Norwich"},
       {"Dave", "Steve", "John", "Margaret", "Ian"}},
      {"Ireland", {"EI#"}, {"Cork", "Galway", "Dublin"}, {"Sean", "Niamh", "Padraig"}},
      {"France",
       {"F#", "F4"},
       {"Lyon", "Toulouse", "Nantes", "Strasbourg"},
       {"Jean", "Michel", "Sylvie", "Pierre"}},
      {"Spain",
       {"EA#", "EB#"},
       {"Madrid", "Sevilla", "Valencia", "Bilbao"},
       {"José", "Carlos", "María", "Javier"}},
      {"Portugal", {"CT#"}, {"Porto", "Lisboa", "Coimbra"}, {"João", "Rui", "Ana"}},
      {"Italy",
       {"I#", "IZ#", "IK#"},
       {"Milano", "Torino", "Bologna", "Napoli"},
       {"Marco", "Giuseppe", "Luca", "Giulia"}},
      {"Poland",
       {"SP#", "SQ#"},
       {"Kraków", "Gdańsk", "Poznań", "Wrocław"},
       {"Tomasz", "Piotr", "Krzysztof", "Agnieszka"}},
      {"Czech Republic", {"OK#", "OL#"}, {"Brno", "Praha", "Ostrava"}, {"Jiří", "Petr", "Pavel"}},
      {"Hungary", {"HA#", "HG#"}, {"Budapest", "Szeged", "Debrecen"}, {"László", "Zoltán"}},
      {"Denmark", {"OZ#"}, {"Aarhus", "Odense", "Aalborg"}, {"Lars", "Søren", "Mette"}},
      {"Sweden",
       {"SM#", "SA#"},
       {"Malmö", "Göteborg", "Uppsala", "Umeå"},
       {"Anders", "Björn", "Karin", "Lennart"}},
      {"Norway", {"LA#", "LB#"}, {"Bergen", "Tromsø", "Trondheim"}, {"Ole", "Knut", "Ingrid"}},
      {"Finland", {"OH#"}, {"Tampere", "Oulu", "Espoo"}, {"Mikko", "Jari", "Aino"}},
      {"Slovenia", {"S5#"}, {"Ljubljana", "Maribor"}, {"Janez", "Marko"}},
      {"Croatia", {"9A#"}, {"Zagreb", "Split", "Rijeka"}, {"Ivan", "Tomislav"}},
      {"Greece", {"SV#"}, {"Athina", "Thessaloniki", "Patra"}, {"Giorgos", "Nikos"}},
      {"USA",
       {"W#", "K#", "N#", "KD#", "AA#"},
       {"Denver", "Austin", "Portland", "Tampa", "Boston"},
       {"Bob", "Mike", "Jim", "Linda", "Gary"}},
      {"Canada", {"VE#", "VA#"}, {"Toronto", "Calgary", "Halifax"}, {"Ray", "Paul", "Donna"}},
      {"Australia", {"VK#"}, {"Perth", "Brisbane", "Adelaide"}, {"Bruce", "Craig", "Sharon"}},
      {"South Africa", {"ZS#"}, {"Durban", "Pretoria"}, {"Johan", "Pieter"}},
      {"Brazil", {"PY#", "PU#"}, {"São Paulo", "Curitiba", "Recife"}, {"Paulo", "Marcos"}},
  };
  return countries;
}

// The two texts are drawn as a pair so that a description suits its band. Both end up in
// Station::Record, so neither may be empty or contain '$'.
struct Kind {
  std::string_view band_channel;
  std::string_view description;
};

// FRN shows a station's band and channel; PC-only users have none.
constexpr std::array<Kind, 14> kKinds = {{
    {"PC Only", "Home PC"},
    {"PC Only", "Laptop in the shack"},
    {"PC Only", "Listening only"},
    {"PC Only", "Raspberry Pi"},
    {"PC Only", "Mobile phone"},
    {"2m, 145.2875 MHz FM", "Simplex gateway"},
    {"2m, 144.8125 MHz FM", "Gateway, 5 W"},
    {"70cm, 438.650 MHz FM", "Repeater link"},
    {"70cm, 433.500 MHz FM", "Simplex gateway"},
    {"10m, 29.620 MHz FM", "Gateway on the roof"},
    {"6m, 51.510 MHz FM", "Gateway"},
    {"CB Ch 9, 27.065 MHz AM", "CB gateway"},
    {"PMR446 Ch 1", "PMR gateway"},
    {"Crosslink, Room Test", "Crosslink"},
}};

// The array size is written out: an extra line fails to compile, but a missing one leaves an empty
// view at the end that PublicPhrase could return. Change the number together with the list.
constexpr std::array<std::string_view, 16> kPublic = {
    "Good morning all, 59 here.",
    "QRV via the 2m gateway, anyone on frequency?",
    "Thanks for the QSO, 73!",
    "Testing audio, please give me a report.",
    "Gateway back after maintenance.",
    "Net starts at 19:00 local time.",
    "Weather here: sunny, 21 °C.",
    "Grüße aus dem Norden, schönen Abend!",
    "Bonjour à tous, 73 de la France.",
    "Goedemorgen allemaal!",
    "Who is running the parrot today?",
    "QRT for dinner, back later.",
    "Audio is a bit low, please check the gain.",
    "Hej alla, trevlig helg!",
    "CQ CQ from the FRN room.",
    "Strong signal into the repeater, thanks.",
};

constexpr std::array<std::string_view, 8> kPrivate = {
    "Hi, can you hear me through the gateway?",
    "Your TX audio is a bit low.",
    "Thanks for hosting the room.",
    "Are you coming to the hamfest on Saturday?",
    "Please call me back on 70cm.",
    "Can you check the squelch on your gateway? It keeps opening.",
    "Danke für die Verbindung!",
    "See you on the net tonight.",
};

// Builds prefix, digits and letters: "DL#" with the draws 4, two letters, A and B gives "DL4AB".
// Prefixes such as "HB9" have no '#' and use no draw for a digit, so the number of draws varies
// from call to call. Uniqueness is left to the caller.
std::string MakeCallsign(Random& random, const Country& country) {
  std::string call;
  for (char c : country.prefixes[Pick(random, country.prefixes.size())]) {
    call += c == '#' ? static_cast<char>('0' + Pick(random, 10)) : c;
  }
  // Two or three letters, as Pick(random, 2) is 0 or 1.
  const std::size_t letters = 2 + Pick(random, 2);
  for (std::size_t i = 0; i < letters; ++i) call += static_cast<char>('A' + Pick(random, 26));
  return call;
}

}  // namespace

std::size_t Pick(Random& random, std::size_t n) {
  // The plain remainder keeps the result the same with every standard library, which
  // std::uniform_int_distribution doesn't promise. The slight preference for low values is
  // negligible for tables this small.
  return random() % n;
}

// The column order is fixed here and differs from the order of the fields in Station. Callsign and
// name share one column, so splitting at '$' gives seven pieces: the key and six values.
std::string Station::Record() const {
  return "#ADDCGRID:$" + band_channel + "$" + description + "$" + CallsignAndName() + "$" +
         location + "$" + country + "$" + client_id;
}

Station StationFactory::Make(Random& random) {
  // Zero means that no id was handed out yet. The start lies between 10000 and 59999 and comes
  // from the same generator, so a seed also fixes the ids.
  if (next_id_ == 0) next_id_ = 10000 + static_cast<std::uint32_t>(Pick(random, 50000));
  const Country& country = Countries()[Pick(random, Countries().size())];
  Station station;
  // Draws again while the callsign is already in the set; insert tells both in one step. The
  // country stays the same, so the loop relies on a row having many more callsigns than stations
  // are asked for. The smallest row, Switzerland, has 2 prefixes times 676 + 17576 letter groups,
  // which is 36504.
  do {
    station.callsign = MakeCallsign(random, country);
  } while (!callsigns_.insert(station.callsign).second);
  station.name = country.names[Pick(random, country.names.size())];
  const Kind& kind = kKinds[Pick(random, kKinds.size())];
  station.band_channel = kind.band_channel;
  station.description = kind.description;
  station.location = country.cities[Pick(random, country.cities.size())];
  station.country = country.name;
  // FRN ids grow as clients log in; the steps leave gaps as on a busy server.
  next_id_ += 1 + static_cast<std::uint32_t>(Pick(random, 40));
  station.client_id = std::to_string(next_id_);
  return station;
}

// The view points to a string literal, so the caller may keep it without a copy.
std::string_view PublicPhrase(Random& random) {
  return kPublic[Pick(random, kPublic.size())];
}
std::string_view PrivatePhrase(Random& random) {
  return kPrivate[Pick(random, kPrivate.size())];
}

}  // namespace tessaloom::gatewaysim
