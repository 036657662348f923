// The alert rules against the gateway's own message texts: which event
// raises what under which switches, the rate limit, and what goes to the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_center.h"
#include "alerts/alert_settings.h"
#include "alerts/watch.h"

namespace tessaloom::alerts {
namespace {

using namespace std::chrono_literals;

// An alert as the tests compare it. It owns its strings, so it stays valid after the Alert passed
// to Raise is gone.
struct Raised {
  bool notify;
  std::string summary, body;
  std::string sound;  // empty: none
  bool operator==(const Raised&) const = default;
};

// GoogleTest finds this by its name and the argument's namespace and uses it to print a mismatch;
// without it a failure would show raw bytes.
void PrintTo(const Raised& r, std::ostream* os) {
  *os << "{" << r.notify << ", \"" << r.summary << "\", \"" << r.body << "\", \"" << r.sound
      << "\"}";
}

class Recorder : public AlertOutput {
 public:
  void Raise(const Alert& a) override {
    // A null sound means silence. It becomes an empty string, since building a std::string from
    // null is undefined.
    raised.push_back({a.notify, a.summary, a.body, a.sound ? a.sound : ""});
  }
  void Log(std::string_view kind, std::string_view text) override {
    logged.push_back(std::string(kind) + "|" + std::string(text));
  }
  bool MainWindowActive() const override { return active; }
  // Set by a test before it feeds messages, to play a main window that has the focus.
  bool active = false;
  std::vector<Raised> raised;
  std::vector<std::string> logged;
};

// Feeds messages 100 ms apart, ticking the center as its timer would; "~"
// is a pause of two seconds, in which a grid refresh settles. At the end,
// everything due is let happen.
struct Feeder {
  // Must stay above the center, which is given a reference to it on construction; members are
  // built in the order of their declaration.
  Recorder out;
  AlertCenter center{out};
  // Simulated time: it starts at the clock's epoch and moves just when Feed moves it, so no test
  // has to wait for a gap to pass.
  Clock::time_point now{};
  void Feed(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      if (t == "~") {
        now += 2s;
      } else {
        center.OnMessage(t, now);
        now += 100ms;
      }
      center.Tick(now);
    }
    // Alerts held back by the rate limit come out here. Ten rounds at most, so that a center which
    // stays due fails the test instead of hanging it.
    for (int i = 0; i < 10 && center.NextDue(); ++i) {
      // A due time may already lie in the past; time must not run backwards.
      now = std::max(now, *center.NextDue());
      center.Tick(now);
    }
  }
};

// A connected client and a first, settled refresh with one station. The first refresh tells
// nobody's arrival, so a test about joining or leaving needs this one behind it.
const std::vector<std::string> kBaseline = {
    "#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1", "~"};

// The first list is taken by value, so a shared one such as kBaseline is not changed.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(AlertRules, EventsAgainstSwitchesAndTheActiveWindow) {
  // The first switch is for the notification, the second for the sound.
  const Switches on{true, true}, notify_only{true, false}, sound_only{false, true},
      off{false, false};
  // A refresh gives the whole room anew, so the station already there is listed again; left out,
  // it would count as having left.
  const std::vector<std::string> joins =
      Then(kBaseline, {"#CONFIGCGRID:", "#ADDCGRID:$PC Only$Home$DL0TLM, Gateway$x$DE$1",
                       "#ADDCGRID:$Ch 1$Mobile$dl1abc, Hans$Berlin$DE$2", "~"});
  // An empty refresh means that both stations have left, but just the one on the watch list raises
  // an alert.
  const std::vector<std::string> leaves = Then(joins, {"#CONFIGCGRID:", "~"});
  struct Case {
    const char* name;
    Event event;
    std::optional<Switches> switches;  // none: the defaults
    bool active;
    std::vector<std::string> texts;
    std::vector<Raised> expected;
  };
  const Raised pm{true, "Private message", "hello", "message-new-instant"};
  const Raised word{true, "Public message with a watch word", "qrz DL1ABC?", "dialog-information"};
  const Raised gone{true, "FRN client disconnected", "", "network-connectivity-lost"};
  // An active main window acts differently by event. A private message and the client's going away
  // still notify, without sound; a watch word or a watched station raises nothing. With the
  // defaults a watched station notifies silently. A message that repeats the client's state, such
  // as a second "#CONNECTED:", raises nothing, and neither does "#ENDALL:" after "#DISCONNECTED:".
  const Case cases[] = {
      {"private, defaults", Event::PrivateMessage, {}, false, {"#ADDPRIVATE:hello"}, {pm}},
      {"private, window active: silent",
       Event::PrivateMessage,
       {},
       true,
       {"#ADDPRIVATE:hello"},
       {{true, "Private message", "hello", ""}}},
      {"private, sound only",
       Event::PrivateMessage,
       sound_only,
       false,
       {"#ADDPRIVATE:hello"},
       {{false, "Private message", "hello", "message-new-instant"}}},
      {"private, off", Event::PrivateMessage, off, false, {"#ADDPRIVATE:hello"}, {}},
      {"private, off, active", Event::PrivateMessage, off, true, {"#ADDPRIVATE:hello"}, {}},
      {"watch word from the list", Event::WatchWord, {}, false, {"#ADDPBLIC:qrz DL1ABC?"}, {word}},
      {"watch word, window active", Event::WatchWord, {}, true, {"#ADDPBLIC:qrz DL1ABC?"}, {}},
      {"watch word, notify only",
       Event::WatchWord,
       notify_only,
       false,
       {"#ADDPBLIC:qrz DL1ABC?"},
       {{true, "Public message with a watch word", "qrz DL1ABC?", ""}}},
      {"the gateway's own callsign",
       Event::WatchWord,
       {},
       false,
       {"#CALLSIGN:DL0TLM", "#ADDPBLIC:hi dl0tlm, 5/9"},
       {{true, "Public message with a watch word", "hi dl0tlm, 5/9", "dialog-information"}}},
      {"no watch word, only a longer one",
       Event::WatchWord,
       {},
       false,
       {"#CALLSIGN:DL0TLM", "#ADDPBLIC:DL0TLMX and DL1ABCD", "#ADDPBLIC:#ENDALL:"},
       {}},
      {"watched station joins",
       Event::WatchedStation,
       {},
       false,
       joins,
       {{true, "dl1abc, Hans joined the room", "", ""}}},
      {"watched station joins, sound on",
       Event::WatchedStation,
       on,
       false,
       joins,
       {{true, "dl1abc, Hans joined the room", "", "service-login"}}},
      {"watched station leaves",
       Event::WatchedStation,
       {},
       false,
       leaves,
       {{true, "dl1abc, Hans joined the room", "", ""},
        {true, "dl1abc, Hans left the room", "", ""}}},
      {"watched station joins, window active", Event::WatchedStation, {}, true, joins, {}},
      {"the first refresh only tells who is there",
       Event::WatchedStation,
       on,
       false,
       {"#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2", "~"},
       {}},
      {"client goes away",
       Event::GatewayClient,
       {},
       false,
       Then(kBaseline, {"#DISCONNECTED:"}),
       {gone}},
      {"client goes away, window active",
       Event::GatewayClient,
       {},
       true,
       {"#CONNECTED:", "#DISCONNECTED:"},
       {{true, "FRN client disconnected", "", ""}}},
      {"client goes away and comes back",
       Event::GatewayClient,
       {},
       false,
       {"#CONNECTED:", "#DISCONNECTED:", "#ENDALL:", "#CONNECTED:", "#CONNECTED:"},
       {gone, {true, "FRN client connected", "", "network-connectivity-established"}}},
      {"client ends",
       Event::GatewayClient,
       {},
       false,
       {"#CONNECTED:", "#ENDALL:"},
       {{true, "FRN client ended", "", "network-connectivity-lost"}}},
      {"client away at start-up", Event::GatewayClient, {}, false, {"#DISCONNECTED:"}, {gone}},
      {"client first seen connected", Event::GatewayClient, {}, false, {"#CONNECTED:"}, {}},
      {"client, off", Event::GatewayClient, off, false, {"#CONNECTED:", "#DISCONNECTED:"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new center for each case, so that neither the rate limit nor the room of the case before
    // reaches into this one.
    Feeder run;
    AlertSettings s;
    s.watch_list = {"DL1ABC"};
    // Just the switches of the event under test change; the others keep their defaults, so an
    // alert of another kind would show as a mismatch.
    if (c.switches) s[c.event] = *c.switches;
    run.center.SetSettings(s);
    run.out.active = c.active;
    run.Feed(c.texts);
    EXPECT_EQ(run.out.raised, c.expected);
  }
}

TEST(AlertRules, EverythingLoggableGoesToTheLogWhateverTheSwitches) {
  Feeder run;
  AlertSettings s;
  // With everything off no alert may be raised, yet the log below must be complete. There is no
  // watch list either: the log takes joins and leaves of any station.
  for (Switches& e : s.events) e = {false, false};
  run.center.SetSettings(s);
  // The second refresh lists DL1ABC twice but logs one join, and it lacks DL0TLM, which logs a
  // leave. The LCD and status bar texts are not logged, while an empty private message is.
  run.Feed(Then(kBaseline,
                {"#ADDPBLIC:cq cq",
                 "#ADDPRIVATE:", "#CONFIGCGRID:", "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2",
                 "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2", "#LCD1:x", "#ADDSBAR1:y", "~",
                 "#CONFIGCGRID:", "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2",
                 "#DISCONNECTED:", "#ENDALL:", "#CONNECTED:", "#CONFIGCGRID:", "~"}));
  EXPECT_TRUE(run.out.raised.empty());
  // The refresh that the client's going away cut short tells nothing, and
  // neither does the first one after it.
  EXPECT_EQ(run.out.logged,
            (std::vector<std::string>{"client|connected", "public|cq cq", "private|",
                                      "join|DL1ABC, Hans", "leave|DL0TLM, Gateway",
                                      "client|disconnected", "client|ended", "client|connected"}));
}

TEST(AlertRules, AFloodIsGatheredIntoAFewAlertsThatCountWhatCame) {
  Feeder run;
  // 1,000 private messages in one second: the first alerts at once, the
  // rest wait for the gap and come as one.
  for (int i = 0; i < 1000; ++i) {
    // No Tick in between: the first alert must come from OnMessage itself.
    run.center.OnMessage("#ADDPRIVATE:line " + std::to_string(i), run.now + i * 1ms);
  }
  ASSERT_EQ(run.out.raised.size(), 1u);
  ASSERT_TRUE(run.center.NextDue());
  // The gap counts from the alert that was raised, not from the latest message, so a lasting flood
  // cannot put off the next alert for ever.
  EXPECT_EQ(*run.center.NextDue(), run.now + Throttle::kGap);
  run.center.Tick(run.now + Throttle::kGap - 1ms);
  EXPECT_EQ(run.out.raised.size(), 1u);
  run.center.Tick(run.now + Throttle::kGap);
  ASSERT_EQ(run.out.raised.size(), 2u);
  EXPECT_EQ(run.out.raised[1],
            (Raised{true, "999 new private messages", "line 999", "message-new-instant"}));
  EXPECT_FALSE(run.center.NextDue());

  // A minute of mixed floods, one event every 10 ms: at most one alert per gap.
  Feeder mixed;
  AlertSettings s;
  s.watch_list = {"DL1ABC"};
  mixed.center.SetSettings(s);
  const std::string texts[] = {"#ADDPRIVATE:pm", "#ADDPBLIC:DL1ABC?",
                               "#CONNECTED:", "#DISCONNECTED:"};
  // 6,000 steps of 10 ms are 60 s, with 1,500 messages of each kind. The center is ticked at every
  // step, so a due alert is late by 10 ms at most.
  for (int i = 0; i < 6000; ++i) {
    mixed.center.OnMessage(texts[i % 4], mixed.now);
    mixed.now += 10ms;
    mixed.center.Tick(mixed.now);
  }
  EXPECT_LE(mixed.out.raised.size(), 5u);
  EXPECT_GE(mixed.out.raised.size(), 4u);
  // Past any gap still running, so what the last messages left waiting is raised now.
  mixed.center.Tick(mixed.now + Throttle::kGap);
  const Raised& last = mixed.out.raised.back();
  // One alert for mixed events names the client first, then private messages, then watch words.
  // The last message fed is a "#DISCONNECTED:" (5999 % 4 is 3), so that is the state it reports,
  // and the sound is the client's too.
  EXPECT_EQ(last.summary.find("FRN client disconnected, "), 0u) << last.summary;
  EXPECT_NE(last.summary.find(" new private messages, "), std::string::npos) << last.summary;
  EXPECT_NE(last.summary.find(" public messages with watch words"), std::string::npos)
      << last.summary;
  EXPECT_EQ(last.sound, "network-connectivity-lost");
}

TEST(AlertRules, OneWaitingAlertReadsAsItWouldAlone) {
  Feeder run;
  run.center.OnMessage("#ADDPRIVATE:first", run.now);
  // One second after the first alert is still within the gap, so this one waits.
  run.center.OnMessage("#ADDPRIVATE:second", run.now + 1s);
  run.center.Tick(run.now + Throttle::kGap);
  ASSERT_EQ(run.out.raised.size(), 2u);
  // A single waiting message gets the plain wording and not a count of one.
  EXPECT_EQ(run.out.raised[1], (Raised{true, "Private message", "second", "message-new-instant"}));
}

TEST(AlertRules, TestButtonRaisesTheRowsSwitchesAtOnce) {
  Feeder run;
  AlertSettings s;
  s[Event::WatchedStation] = {false, true};
  run.center.SetSettings(s);
  run.center.OnMessage("#ADDPRIVATE:x", run.now);  // the rate limit is busy now
  // An active window would suppress a watched station's alert altogether; a test must come through
  // all the same.
  run.out.active = true;
  run.center.Test(Event::WatchedStation);
  run.center.Test(Event::GatewayClient);
  // One private message and two tests, without a Tick: the tests do not wait for the gap that the
  // message started.
  ASSERT_EQ(run.out.raised.size(), 3u);
  EXPECT_EQ(run.out.raised[1],
            (Raised{false, "DL0TEST, Test joined the room", "", "service-login"}));
  EXPECT_EQ(run.out.raised[2].sound, "network-connectivity-lost");
  EXPECT_TRUE(run.out.raised[2].notify);
}

TEST(AlertRules, AnotherGatewayForgetsTheClientAndTheRoom) {
  Feeder run;
  AlertSettings s;
  s.watch_list = {"DL1ABC"};
  run.center.SetSettings(s);
  // This raises nothing: a client first seen connected and the first refresh are both silent. It
  // does leave a client state, a room and a callsign to be forgotten.
  run.Feed(Then(kBaseline, {"#CALLSIGN:DL0TLM"}));
  run.center.SetGateway();
  // Each message would raise an alert if something of the old gateway were left: DL1ABC would have
  // joined a known room, and DL0TLM would still be the gateway's own callsign. The new gateway has
  // not told its callsign yet.
  run.Feed({"#CONNECTED:", "#CONFIGCGRID:", "#ADDCGRID:$Ch 1$Mobile$DL1ABC, Hans$Berlin$DE$2",
            "#ADDPBLIC:DL0TLM"});
  EXPECT_TRUE(run.out.raised.empty());
}

TEST(WatchList, WordsAndStations) {
  struct Case {
    const char* text;
    const char* word;
    bool found;
  };
  // A word must not touch a letter or digit on either side, and letters beyond ASCII count too:
  // "Jörg" is not in "Jörgen". Case is ignored. A blank in an entry stands for exactly one blank.
  // After a near miss the search goes on, as in "control the net control". An empty word is found
  // nowhere.
  const Case cases[] = {
      {"qrz dl1abc?", "DL1ABC", true},
      {"DL1ABCD", "DL1ABC", false},
      {"XDL1ABC", "DL1ABC", false},
      {"DL1ABC", "DL1ABC", true},
      {"need #help now", "#help", true},
      {"nets at 20:00", "net", false},
      {"Grüße an Jörg", "Jörg", true},
      {"Jörgen", "Jörg", false},
      {"", "DL1ABC", false},
      {"anything", "", false},
      {"the 70CM NET tonight", "70cm net", true},
      {"70cm nets", "70cm net", false},
      {"x70cm net", "70cm net", false},
      {"cq de dl1abc/p", "DL1ABC/P", true},
      {"dl1abc/px", "DL1ABC/P", false},
      {"control the net control", "net control", true},
      {"net  control", "net control", false},
      {"what ?? now", "??", true},
      {"what ? now", "??", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainsWord(c.text, c.word), c.found) << c.text << " / " << c.word;
    // The list finds the same, whether the entry is a plain word or not.
    WatchWords list;
    // "other" occurs in none of the texts; it makes the list longer than one entry without
    // changing the answer.
    list.Set({"other", c.word});
    EXPECT_EQ(list.FoundIn(c.text, ""), c.found && *c.word) << c.text << " / " << c.word;
    list.Set({});
    // The second argument is the gateway's own callsign, which is looked for even when the list is
    // empty.
    EXPECT_EQ(list.FoundIn(c.text, c.word), c.found) << c.text << " / own " << c.word;
  }
  // Leading blanks are skipped and the callsign ends at a comma or a blank; a hyphen belongs to
  // it.
  EXPECT_EQ(CallsignOf("  DL1ABC, Hans"), "DL1ABC");
  EXPECT_EQ(CallsignOf("DL1ABC-2 Hans"), "DL1ABC-2");
  EXPECT_TRUE(IsWatchedStation("dl1abc, Hans", {"x", "DL1ABC"}));
  EXPECT_FALSE(IsWatchedStation("DL1ABCD, Hans", {"DL1ABC"}));
  // A row without a name must not match an empty entry, although the two are equal.
  EXPECT_FALSE(IsWatchedStation("", {""}));
}

// Entries with blanks and punctuation are found through one of their words:
// the list must still answer exactly as searching for each entry would.
TEST(WatchList, ALongListFindsWhatEachEntryAloneFinds) {
  // No entry stands inside another, so none can hide another's miss.
  const std::vector<std::string> entries = {"net control", "control net",  "70cm net",
                                            "DL1ABC/P",    "#help",        "??",
                                            "a-b-net",     "Jörg, DL1ABC", "zz9"};
  // Parts from which the entries can arise by chance, "a", "-b", "-" and "net" giving "a-b-net",
  // along with others that spoil a match by touching it. None contains a z, so "zz9" cannot turn
  // up.
  const char* const pieces[] = {"net",   "NET", "control", "70cm", "dl1abc", "/p",
                                "#help", "a",   "-b",      "Jörg", "ö",      " ",
                                "  ",    ",",   "?",       "-",    "x"};
  WatchWords all;
  all.Set(entries);
  // A fixed seed makes each run try the same texts, so a failure can be repeated.
  std::uint32_t seed = 7;
  auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after a short
    // period. The unsigned multiplication above may overflow; it wraps around by definition.
    return (seed >> 16) % bound;
  };
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between none and nine parts, so the empty text is tried as well.
    for (std::uint32_t n = next(10); n > 0; --n) text += pieces[next(std::size(pieces))];
    bool any = false;
    for (const std::string& entry : entries) {
      const bool alone = ContainsWord(text, entry);
      any = any || alone;
      WatchWords one;
      // "zz9" cannot occur in the text, so this list of two must answer as the one entry does.
      one.Set({entry, "zz9"});
      ASSERT_EQ(one.FoundIn(text, ""), alone) << '"' << text << "\" / " << entry;
    }
    // The whole list must find something exactly when at least one entry does on its own.
    ASSERT_EQ(all.FoundIn(text, ""), any) << '"' << text << '"';
    found += any;
  }
  // Both answers came up often enough to mean something.
  EXPECT_GT(found, 300);
  EXPECT_LT(found, 2700);
}

TEST(AlertSettingsSection, RoundTripsAndKeepsTheFiveKeys) {
  settings::IniFile ini = settings::IniFile::Parse(
      "[GENERAL]\nFRNCIP=10.0.0.7\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\nLCDLEFT=4\n");
  // A file without an alerts section gives the defaults.
  EXPECT_EQ(AlertSettingsFromIni(ini), AlertSettings{});
  AlertSettings s;
  s[Event::PrivateMessage] = {false, true};
  s[Event::GatewayClient] = {true, false};
  s.watch_list = {"DL1ABC", "net control"};
  s.log = false;
  s.log_days = 7;
  AlertSettingsToIni(s, ini);
  const std::string text = ini.Serialize();
  // Found at position 0, so the file must begin with exactly this text: the sections already there
  // keep their order and content, and the new one follows after a blank line.
  EXPECT_EQ(text.find("[GENERAL]\nFRNCIP=10.0.0.7\n\n[POSITION]\nTOP=1\nLEFT=2\nLCDTOP=3\n"
                      "LCDLEFT=4\n\n[ALERTS]\nPRIVATENOTIFY=0\nPRIVATESOUND=1\n"),
            0u)
      << text;
  EXPECT_EQ(AlertSettingsFromIni(settings::IniFile::Parse(text)), s);

  // Names of sections and keys are read in any case, and "no" and "off" count as false. LOGDAYS=0
  // is out of range and gives the default. In the list blanks are trimmed, empty entries dropped,
  // and "dl1abc" is a repeat of "DL1ABC", whose first spelling stays.
  const AlertSettings odd = AlertSettingsFromIni(settings::IniFile::Parse(
      "[alerts]\nprivatenotify=no\nPRIVATESOUND=maybe\nLOGDAYS=0\nLOG=off\n"
      "WATCHLIST= DL1ABC ,,dl1abc, net ,\n"));
  EXPECT_FALSE(odd[Event::PrivateMessage].notify);
  EXPECT_TRUE(odd[Event::PrivateMessage].sound);  // unusable: the default
  EXPECT_EQ(odd.log_days, 30);
  EXPECT_FALSE(odd.log);
  EXPECT_EQ(odd.watch_list, (std::vector<std::string>{"DL1ABC", "net"}));
}

TEST(AlertSettingsSection, WatchListIsBounded) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "W" + std::to_string(i) + "\n";
  text += std::string(300, 'x');
  const std::vector<std::string> list = ParseWatchList(text);
  // 501 entries went in; those beyond the limit are dropped.
  EXPECT_EQ(list.size(), kMaxWatchEntries);
  // An entry that is too long is cut, not dropped. In the next case 63 letters and a two-byte
  // character make 65 bytes; a cut at 64 would fall inside the character, so the whole character
  // goes and 63 bytes remain.
  EXPECT_EQ(ParseWatchList(std::string(100, 'a') + "\xC3\xA4")[0].size(), kMaxWatchEntryBytes);
  // A cut never splits a character.
  EXPECT_EQ(ParseWatchList(std::string(63, 'a') + "\xC3\xA4")[0], std::string(63, 'a'));
  // One entry per line, the last line ended too. A blank inside an entry is kept, as it does not
  // separate entries.
  EXPECT_EQ(WatchListText({"a", "b c"}), "a\nb c\n");
}

}  // namespace
}  // namespace tessaloom::alerts
