/*
 * Checks the list of texts that ConfigurationSequence() builds from a set of fields. One test pins
 * the whole list and its order; the other changes a field or the band channel and looks at the
 * text at one index. Both start from Named(), which gives each text field a different value, so a
 * swapped field shows up.
 */
#include "link/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloom::link {
namespace {

using Texts = std::vector<std::string>;

ConfigurationFields Named() {
  ConfigurationFields fields;
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) fields.texts[i] = "v" + std::to_string(i);
  return fields;
}

TEST(ConfigurationSequenceTest, LogoffReconnectTheFifteenSettingsThenNewData) {
  ConfigurationFields fields = Named();
  // The fourteen texts v0 to v13 and this number make up the fifteen settings.
  fields.band_channel = 1;
  EXPECT_EQ(ConfigurationSequence(fields), (Texts{
                                               "#LOGOFF:",
                                               "#RECONNECT:",
                                               "#SYSMANAGER:v0",
                                               "#SYSPORT:v1",
                                               "#SERVER:v2",
                                               "#SERVERPORT:v3",
                                               "#ROOM:v4",
                                               "#BANDCH:1",
                                               "#BANDCHTEXT:v5",
                                               "#NAME:v6",
                                               "#CALLSIGN:v7",
                                               "#MAIL:v8",
                                               "#PASSWORD:v9",
                                               "#DESCRIPTION:v10",
                                               "#COUNTRY:v11",
                                               "#CITY:v12",
                                               "#CITYPART:v13",
                                               "#ADDNEWDATA:",
                                           }));
}

TEST(ConfigurationSequenceTest, ValuesGoOutUnchanged) {
  struct Case {
    SettingField field;  // the field given `value`
    std::string value;
    int band;
    // #LOGOFF: and #RECONNECT: come first, so Room, text 4, is at 6; #BANDCH: at 7 shifts later
    // fields by one more, which puts Name, text 6, at 9.
    std::size_t index;  // where the field's text is in the sequence
    std::string expected;
  };
  using namespace std::string_literals;
  // An empty value still sends its bare key, and spaces, invalid UTF-8, a NUL, $ and even another
  // key inside a value stay as they are. Band numbers go out in decimal, a negative one included.
  const std::vector<Case> cases = {
      {SettingField::Room, "", 1, 6, "#ROOM:"},
      {SettingField::Name, " J\xF6rg \xFF\0x "s, 1, 9, "#NAME: J\xF6rg \xFF\0x "s},
      {SettingField::Password, "a$b#SERVER:c", 1, 12, "#PASSWORD:a$b#SERVER:c"},
      {SettingField::Room, "r", -1, 7, "#BANDCH:-1"},
      {SettingField::Room, "r", 0, 7, "#BANDCH:0"},
      {SettingField::Room, "r", 2, 7, "#BANDCH:2"},
  };
  for (const Case& c : cases) {
    ConfigurationFields fields = Named();
    fields.texts[static_cast<std::size_t>(c.field)] = c.value;
    fields.band_channel = c.band;
    const Texts texts = ConfigurationSequence(fields);
    ASSERT_EQ(texts.size(), kConfigurationLength);
    EXPECT_EQ(texts[c.index], c.expected) << c.index;
  }
}

}  // namespace
}  // namespace tessaloom::link
