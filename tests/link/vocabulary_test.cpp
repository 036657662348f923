/*
 * Checks that inbound message text reaches the right view operation, that keys match their literal
 * wire texts, and that byte strings are made displayable and cut. The dispatcher tests go through
 * Apply, which runs ProcessMessage on a fresh RecordingView and returns its calls as strings;
 * comparing the whole list catches wrong arguments, wrong order and extra calls at once. The UTF-8
 * tests call the text functions directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/dispatcher.h"
#include "link/message.h"
#include "link/utf8.h"

namespace tessaloom::link {
namespace {

// Records every call as one line, so a test can compare the whole effect.
class RecordingView : public GatewayView {
 public:
  std::vector<std::string> calls;

  void SetSettingText(SettingField f, std::string_view v) override {
    // The field is turned back into its key text, so a value stored in the wrong field shows up
    // under another key.
    calls.push_back(std::string(KeyText(KeyOf(f))) + "=" + std::string(v));
  }
  void SetBandChannelIndex(int i) override { calls.push_back("band=" + std::to_string(i)); }
  void SetClientActive(bool a) override { calls.push_back(a ? "active" : "inactive"); }
  void ResetClientGrid() override { calls.push_back("grid-reset"); }
  void AddClientRow(const ClientRecord& r) override {
    calls.push_back("row=" + r.callsign_name + "|" + r.description + "|" + r.band_channel + "|" +
                    r.location + "|" + r.country + "|" + r.client_id);
  }
  void ResetStatusBar() override { calls.push_back("status-reset"); }
  void SetStatusPanel(int i, std::string_view t) override {
    calls.push_back("panel" + std::to_string(i) + "=" + std::string(t));
  }
  void AppendPrivateMessage(std::string_view l) override {
    calls.push_back("private=" + std::string(l));
  }
  void AppendPublicMessage(std::string_view l) override {
    calls.push_back("public=" + std::string(l));
  }
  void SetLcdLine(int n, std::string_view t) override {
    calls.push_back("lcd" + std::to_string(n) + "=" + std::string(t));
  }
  void ClearLcdLines() override { calls.push_back("lcd-clear"); }
};

std::vector<std::string> Apply(std::string_view text) {
  RecordingView view;
  ProcessMessage(text, view);
  return view.calls;
}

using Calls = std::vector<std::string>;

TEST(Dispatcher, EverySettingsKeyReachesItsField) {
  for (Key key : kConfigurationOrder) {
    // This key carries a number for SetBandChannelIndex and has no text field, so it would not
    // produce the line expected below.
    if (key == Key::BandCh) continue;
    const std::string text = Compose(key, "v a$l:#ue");
    EXPECT_EQ(Apply(text), Calls{std::string(KeyText(key)) + "=v a$l:#ue"}) << text;
  }
}

TEST(Vocabulary, SettingsKeysInTheOrderAConfigurationIsSent) {
  const struct {
    std::string_view text;
    std::optional<SettingField> field;
  } expected[] = {
      {"#SYSMANAGER:", SettingField::SysManager},
      {"#SYSPORT:", SettingField::SysPort},
      {"#SERVER:", SettingField::Server},
      {"#SERVERPORT:", SettingField::ServerPort},
      {"#ROOM:", SettingField::Room},
      {"#BANDCH:", std::nullopt},
      {"#BANDCHTEXT:", SettingField::BandChText},
      {"#NAME:", SettingField::Name},
      {"#CALLSIGN:", SettingField::CallSign},
      {"#MAIL:", SettingField::Mail},
      {"#PASSWORD:", SettingField::Password},
      {"#DESCRIPTION:", SettingField::Description},
      {"#COUNTRY:", SettingField::Country},
      {"#CITY:", SettingField::City},
      {"#CITYPART:", SettingField::CityPart},
  };
  // A fatal check, because the loop indexes expected with the size of kConfigurationOrder and
  // would run past its end if that were longer.
  ASSERT_EQ(kConfigurationOrder.size(), std::size(expected));
  for (std::size_t i = 0; i < kConfigurationOrder.size(); ++i) {
    const Key key = kConfigurationOrder[i];
    EXPECT_EQ(KeyText(key), expected[i].text) << i;
    EXPECT_EQ(MatchInboundKey(Compose(key, "x")), key) << expected[i].text;
    EXPECT_EQ(TextFieldOf(key), expected[i].field) << expected[i].text;
    if (expected[i].field) {
      EXPECT_EQ(KeyOf(*expected[i].field), key) << expected[i].text;
    }
  }
}

TEST(Dispatcher, KeysThatShareAPrefixAreTellApart) {
  // The closing colon belongs to the key text, so "#SERVER:" does not match the start of
  // "#SERVERPORT:10024".
  EXPECT_EQ(Apply("#SERVERPORT:10024"), Calls{"#SERVERPORT:=10024"});
  EXPECT_EQ(Apply("#SERVER:"), Calls{"#SERVER:="});
  EXPECT_EQ(Apply("#BANDCHTEXT:2m | 5 | 145.500"), Calls{"#BANDCHTEXT:=2m | 5 | 145.500"});
  EXPECT_EQ(Apply("#CITYPART:Nord"), Calls{"#CITYPART:=Nord"});
  EXPECT_EQ(Apply("#CITY:Köln"), Calls{"#CITY:=Köln"});
}

TEST(Dispatcher, BandIndexAcceptsOnlyWholeNumbersInRange) {
  // Accepted are -1 to 2, with leading blanks, a plus sign or leading zeros allowed. Anything
  // after the digits, even one blank, rejects the value, and a number too large for int is not
  // wrapped.
  struct Case {
    const char* value;
    std::optional<int> index;
  } cases[] = {
      {"0", 0},  {"1", 1},   {"2", 2},    {"-1", -1},   {"  +2", 2},
      {"3", {}}, {"-2", {}}, {"1 ", {}},  {"1\n", {}},  {"", {}},
      {"x", {}}, {"-", {}},  {"0x1", {}}, {"00001", 1}, {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseBandIndex(c.value), c.index) << '"' << c.value << '"';
    const Calls expected = c.index ? Calls{"band=" + std::to_string(*c.index)} : Calls{};
    EXPECT_EQ(Apply(std::string("#BANDCH:") + c.value), expected) << c.value;
  }
}

TEST(Dispatcher, ClientRecordsSkipEmptyWordsAndPadMissingOnes) {
  // The value is split at '$', text before the first '$' is dropped, and empty words take up no
  // position. The words fill band, description, callsign, location, country and id in that order.
  // "$A$$C$D$E$F" leaves five words, so C becomes the description, D the callsign, and the id
  // stays empty.
  struct Case {
    const char* text;
    const char* row;  // callsign|description|band|location|country|id
  } cases[] = {
      {"#ADDCGRID:$A$B$C$D$E$F", "C|B|A|D|E|F"},
      {"#ADDCGRID:$A$$C$D$E$F", "D|C|A|E|F|"},
      {"#ADDCGRID:$A$B", "|B|A|||"},
      {"#ADDCGRID:", "|||||"},
      {"#ADDCGRID:ignored$A$B$C$D$E$F$G$H", "C|B|A|D|E|F"},
      {"#ADDCGRID:$$$A$B$C$D$E$F$$$", "C|B|A|D|E|F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Apply(c.text), Calls{std::string("row=") + c.row}) << c.text;
  }
}

TEST(Dispatcher, ViewMessagesCallTheirOperations) {
  EXPECT_EQ(Apply("#LCD2:Hi"), Calls{"lcd2=Hi"});
  EXPECT_EQ(Apply("#LCD4:"), Calls{"lcd4="});
  EXPECT_EQ(Apply("#CONFIGCGRID:"), Calls{"grid-reset"});
  EXPECT_EQ(Apply("#CONNECTED:"), Calls{"active"});
  EXPECT_EQ(Apply("#DISCONNECTED:"), Calls{"inactive"});
  EXPECT_EQ(Apply("#ENDALL:"), (Calls{"status-reset", "grid-reset", "lcd-clear", "inactive",
                                      "panel0=No FRN Client Active"}));
  EXPECT_EQ(Apply("#ADDPRIVATE:"), Calls{"private="});
  // Only the key at the start counts; "#ENDALL:" inside a value is plain text. The key is matched
  // exactly as spelled here, and the next test shows "#ADDPUBLIC:" doing nothing.
  EXPECT_EQ(Apply("#ADDPBLIC:hello #ENDALL: world"), Calls{"public=hello #ENDALL: world"});
  // Status bar keys count from 1 but panels from 0, while the LCD keys pass their number on
  // unchanged.
  EXPECT_EQ(Apply("#ADDSBAR1:a"), Calls{"panel0=a"});
  EXPECT_EQ(Apply("#ADDSBAR4:Ready"), Calls{"panel3=Ready"});
}

// A key must start at the first byte and match in case, and "#GETALL:", which can be composed for
// sending, has no effect when received.
TEST(Dispatcher, TextsWithoutALeadingKeyChangeNothing) {
  for (const char* text : {"", "xx#LCD2:Hi", "#ADDPUBLIC:hello", "#GETALL:", "#LOGIN:",
                           "#SHUTDOWN:", "#server:x", " #SERVER:x", "#LCD5:x", "#"}) {
    EXPECT_EQ(Apply(text), Calls{}) << '"' << text << '"';
  }
}

TEST(Vocabulary, ComposedMessagesAreKeyAndValueUnchanged) {
  EXPECT_EQ(Compose(Key::GetAll), "#GETALL:");
  EXPECT_EQ(Compose(Key::Room), "#ROOM:");
  EXPECT_EQ(Compose(Key::BandCh, "-1"), "#BANDCH:-1");
  EXPECT_EQ(ValueOf("#ROOM:Test Room", Key::Room), "Test Room");
}

TEST(Utf8, InvalidBytesAndNulBecomeReplacementCharacters) {
  // Each undecodable byte gets its own U+FFFD, so the overlong pair gives two and the surrogate
  // three. The split literals stop the hex escape from taking in the letter b, and the explicit
  // length of 3 keeps the NUL.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"Grüße", "Grüße"},
      {"\xF0\x9F\x93\xBB", "\xF0\x9F\x93\xBB"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToDisplayUtf8(c.in), c.out);
}

TEST(Utf8, CutAfterCharsCountsCharactersNotBytes) {
  // The limit counts code points and leaves out the ellipsis, which is added only when something
  // was cut: "abcd" at 3 becomes three letters plus the ellipsis, four characters in all.
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"", 0, ""},
      {"a", 0, "\u2026"},
      {"\xC3\xBC\xC3\x9F\xC3\xBC", 2, "\xC3\xBC\xC3\x9F\u2026"},  // two-byte letters
      {"\U0001F600\U0001F600", 1, "\U0001F600\u2026"},            // four bytes each
      {"e\u0301\u0301x", 3, "e\u0301\u0301\u2026"},               // marks count
      {std::string(8192, '\t'), 256, std::string(256, '\t') + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutAfterChars(c.in, c.max), c.out) << c.in.size();
}

}  // namespace
}  // namespace tessaloom::link
