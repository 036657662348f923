/*
 * Checks the memory that lets a text field show received bytes as valid UTF-8 and still send the
 * original bytes back. Remember() stores what came for a field and returns the text to show.
 * Outgoing() takes the text now in the field and answers with the stored bytes if it is unchanged,
 * else with that text. Each case starts with an empty memory, so earlier cases cannot leak in.
 */
#include "link/field_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaloom::link {
namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(FieldMemory, ShowsReceivedBytesAsValidUtf8) {
  // \xC3 announces a two-byte character, but ( cannot continue it, so only \xC3 is replaced and (
  // stays. A NUL is replaced too, though it is valid UTF-8.
  const struct {
    std::string received;
    std::string shown;
  } cases[] = {
      {"Ortsrunde", "Ortsrunde"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"a\xC3(", "a" + kReplacement + "("},
      {"a\0b"s, "a" + kReplacement + "b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    FieldMemory memory;
    EXPECT_EQ(memory.Remember(SettingField::Room, c.received), c.shown) << c.received;
  }
}

TEST(FieldMemory, SendsTheReceivedBytesWhileTheFieldShowsThemUnchanged) {
  using Reception = std::pair<SettingField, std::string>;
  // After \xFF and then ok, the text to show is ok, so a replacement character in the field counts
  // as typed and goes out as itself.
  const struct {
    const char* what;
    std::vector<Reception> received;
    SettingField field;
    std::string shown;
    std::string outgoing;
  } cases[] = {
      {"never received", {}, SettingField::Name, "typed", "typed"},
      {"valid and untouched", {{SettingField::Name, "Anna"}}, SettingField::Name, "Anna", "Anna"},
      {"invalid and untouched",
       {{SettingField::City, "K\xF6ln"}},
       SettingField::City,
       "K" + kReplacement + "ln",
       "K\xF6ln"},
      {"NUL and untouched",
       {{SettingField::Mail, "a\0b"s}},
       SettingField::Mail,
       "a" + kReplacement + "b",
       "a\0b"s},
      {"invalid, then edited",
       {{SettingField::City, "K\xF6ln"}},
       SettingField::City,
       "Koeln",
       "Koeln"},
      {"another field's bytes do not count",
       {{SettingField::Server, "\xFF"}},
       SettingField::Room,
       kReplacement,
       kReplacement},
      {"the latest reception counts",
       {{SettingField::Password, "\xFF"}, {SettingField::Password, "ok"}},
       SettingField::Password,
       kReplacement,
       kReplacement},
      {"last field of the table",
       {{SettingField::CityPart, "\xFE"}},
       SettingField::CityPart,
       kReplacement,
       "\xFE"},
  };
  for (const auto& c : cases) {
    FieldMemory memory;
    for (const auto& [field, bytes] : c.received) memory.Remember(field, bytes);
    EXPECT_EQ(memory.Outgoing(c.field, c.shown), c.outgoing) << c.what;
  }
}

}  // namespace
}  // namespace tessaloom::link
