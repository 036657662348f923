/*
 * Drives a GatewayModel with command texts and a hand-made clock, and checks the messages, notes
 * and link state it gives back. Time moves only through the values passed to Receive and Advance,
 * so a test decides to the millisecond when a delayed answer or a traffic tick falls due. Many
 * tests begin with a model whose log-in is complete, send it commands and search the returned
 * lists by key. One fixture instead feeds the answers back in as new commands, to show that the
 * exchange of state messages comes to rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "link/message.h"
#include "tools/gateway-sim/gateway_model.h"

namespace tessaloom::gatewaysim {
namespace {

using link::Key;
using std::chrono::milliseconds;

// The offset from the clock's zero point drives deadlines, while the time of day is independent of
// it and stays at noon unless given. Moving t forward alone therefore does not change the time
// shown on the LCD.
Now At(milliseconds t, std::chrono::seconds time_of_day = std::chrono::seconds(12 * 3600)) {
  return Now{Clock::time_point{} + t, time_of_day};
}

bool Starts(const std::string& text, Key key) {
  return text.starts_with(link::KeyText(key));
}

std::size_t CountKey(const std::vector<std::string>& messages, Key key) {
  return std::count_if(messages.begin(), messages.end(),
                       [key](const std::string& m) { return Starts(m, key); });
}

// Takes the list by value and returns the longer one, so callers must assign the result back to
// gather output over several calls.
std::vector<std::string> Append(std::vector<std::string> all, const Output& out) {
  all.insert(all.end(), out.messages.begin(), out.messages.end());
  return all;
}

// A model whose boot-time log-in has finished, at t = 1 s.
GatewayModel OnlineModel(ModelOptions options = {}) {
  GatewayModel model(std::move(options), At(milliseconds(0)));
  // The output of this step is dropped on purpose, so tests see only what happens after the
  // log-in.
  model.Advance(At(milliseconds(1000)));
  // EXPECT instead of ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_EQ(model.State(), LinkState::Online);
  return model;
}

std::vector<std::string> GetAll(GatewayModel& model, milliseconds t) {
  return model.Receive("#GETALL:", At(t)).messages;
}

// Looks at the first message with the key. A missing key is recorded as a failure and gives an
// empty string, so the test runs on and a comparison with an empty value cannot hide the gap.
std::string ReportedValue(const std::vector<std::string>& messages, Key key) {
  for (const std::string& m : messages) {
    if (Starts(m, key)) return std::string(link::ValueOf(m, key));
  }
  ADD_FAILURE() << "no " << link::KeyText(key) << " in the answer";
  return {};
}

TEST(GatewayModelGetAll, AnswersSettingsGridStatusLcdAndStateWhileOnline) {
  GatewayModel model = OnlineModel();
  const std::vector<std::string> answer = GetAll(model, milliseconds(1500));

  const Settings defaults = DefaultSettings();
  // Settings hold their values in the order of kConfigurationOrder, so one index serves both.
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const Key key = link::kConfigurationOrder[i];
    EXPECT_EQ(CountKey(answer, key), 1u) << link::KeyText(key);
    EXPECT_EQ(ReportedValue(answer, key), defaults[i]) << link::KeyText(key);
  }
  // The settings come first: Tessaloom's grid is emptied only after them.
  const auto grid = std::find(answer.begin(), answer.end(), "#CONFIGCGRID:");
  ASSERT_NE(grid, answer.end());
  // The index of the grid reset equals the number of messages before it, so exactly kSettingCount
  // messages must precede it.
  EXPECT_EQ(grid - answer.begin(), static_cast<std::ptrdiff_t>(kSettingCount));
  EXPECT_EQ(CountKey(answer, Key::ConfigCGrid), 1u);
  EXPECT_EQ(CountKey(answer, Key::AddCGrid), 36u);
  // The range runs from grid + 1 up to, but not including, grid + 37. That is the 36 rows directly
  // behind the reset, with no other message between them.
  EXPECT_TRUE(std::all_of(grid + 1, grid + 37,
                          [](const std::string& m) { return Starts(m, Key::AddCGrid); }));
  for (Key key : {Key::AddSBar1, Key::AddSBar2, Key::AddSBar3, Key::AddSBar4}) {
    EXPECT_EQ(CountKey(answer, key), 1u) << link::KeyText(key);
  }
  for (Key key : {Key::Lcd1, Key::Lcd2, Key::Lcd3, Key::Lcd4}) {
    EXPECT_EQ(CountKey(answer, key), 1u) << link::KeyText(key);
    EXPECT_LE(ReportedValue(answer, key).size(), kLcdWidth) << link::KeyText(key);
  }
  // Follows from At, whose time of day is noon when none is passed.
  EXPECT_EQ(ReportedValue(answer, Key::Lcd4), "Time 12:00:00");
  EXPECT_EQ(answer.back(), "#CONNECTED:");
}

TEST(GatewayModelGetAll, OfflineGatewayReportsAnEmptyGridAndDisconnected) {
  ModelOptions options;
  options.log_in_at_start = false;
  GatewayModel model(options, At(milliseconds(0)));
  const std::vector<std::string> answer = GetAll(model, milliseconds(10));
  EXPECT_EQ(CountKey(answer, Key::ConfigCGrid), 1u);
  EXPECT_EQ(CountKey(answer, Key::AddCGrid), 0u);
  EXPECT_EQ(CountKey(answer, Key::SysManager), 1u);
  EXPECT_EQ(answer.back(), "#DISCONNECTED:");
  // With no log-in pending and no traffic while offline, the model has nothing to wake up for.
  EXPECT_FALSE(model.NextDeadline());
}

// Every row must split into the key and six non-empty words, or Tessaloom's
// columns shift.
void ExpectRowsMatchList(const std::vector<std::string>& messages,
                         const std::vector<Station>& clients) {
  // Takes the rows standing directly behind the first grid reset and stops at the first other
  // message. The row order must match the order of the client list.
  const auto grid = std::find(messages.begin(), messages.end(), "#CONFIGCGRID:");
  ASSERT_NE(grid, messages.end());
  std::vector<std::string> rows;
  for (auto it = grid + 1; it != messages.end() && Starts(*it, Key::AddCGrid); ++it) {
    rows.push_back(*it);
  }
  // Must be an ASSERT: the loop below uses one index for both lists. It leaves only this helper,
  // and the calling test carries on.
  ASSERT_EQ(rows.size(), clients.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string_view> words = link::SplitWords(rows[i]);
    ASSERT_EQ(words.size(), 7u) << rows[i];
    EXPECT_EQ(words[0], "#ADDCGRID:");
    const link::ClientRecord record = link::ParseClientRecord(rows[i]);
    const Station& s = clients[i];
    // Call sign and name share one field, so the record has six fields.
    EXPECT_EQ(record, (link::ClientRecord{s.band_channel, s.description, s.CallsignAndName(),
                                          s.location, s.country, s.client_id}))
        << rows[i];
  }
}

TEST(GatewayModelClients, RowsHaveSixNonEmptyWordsAndUniqueCallsignsAndIds) {
  // Many seeds and 80 stations, well above the default 36, give duplicates a real chance to show
  // up. Inserting into a set returns false in second when the value is already there.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    ModelOptions options;
    options.seed = seed;
    options.clients = 80;
    GatewayModel model = OnlineModel(options);
    ExpectRowsMatchList(GetAll(model, milliseconds(1500)), model.Clients());
    std::set<std::string> callsigns, ids;
    for (const Station& s : model.Clients()) {
      EXPECT_TRUE(callsigns.insert(s.callsign).second) << "seed " << seed << " " << s.callsign;
      EXPECT_TRUE(ids.insert(s.client_id).second) << "seed " << seed << " " << s.client_id;
    }
  }
}

// Keeps an online model and its current time together. now_ must start at the 1000 ms where
// OnlineModel left off, because the ticks are counted from there: the first falls at 4000 ms, the
// next at 7000 ms.
class GatewayModelTraffic : public ::testing::Test {
 protected:
  static constexpr milliseconds kRate{3000};
  GatewayModel model_ = OnlineModel(Options());
  milliseconds now_{1000};

  static ModelOptions Options() {
    ModelOptions options;
    options.seed = 11;
    options.clients = 8;
    options.rate = kRate;
    return options;
  }
  // Advances to the next traffic tick, with the time of day following along.
  Output Tick() {
    now_ += kRate;
    // The first tick, at 4000 ms, gets 3604 s, four seconds past one o'clock. A clock line that
    // stood still or used another time would not match.
    return model_.Advance(At(now_, std::chrono::seconds(3600 + now_.count() / 1000)));
  }
};

TEST_F(GatewayModelTraffic, EachTickCarriesOneChatLineFromAListedStationAndTheClock) {
  int list_changes = 0;
  int private_lines = 0;
  for (int tick = 0; tick < 300; ++tick) {
    // Copied before the tick, because the tick may itself change the list; the speaker is looked
    // up among the stations listed until then.
    const std::vector<Station> before = model_.Clients();
    const Output out = Tick();
    const std::size_t chat =
        CountKey(out.messages, Key::AddPublic) + CountKey(out.messages, Key::AddPrivate);
    // Must stop the test on failure, since the iterator found below is dereferenced and would
    // point past the end if there were no chat line.
    ASSERT_EQ(chat, 1u) << "tick " << tick;
    private_lines += CountKey(out.messages, Key::AddPrivate);
    const auto line = std::find_if(out.messages.begin(), out.messages.end(), [](auto& m) {
      return Starts(m, Key::AddPublic) || Starts(m, Key::AddPrivate);
    });
    // The speaker is searched for with a space in front and a colon behind, so a call sign that is
    // merely the tail of a longer one does not count.
    const bool from_listed = std::any_of(before.begin(), before.end(), [&](const Station& s) {
      std::string speaker = " ";
      speaker += s.CallsignAndName();
      speaker += ": ";
      return line->find(speaker) != std::string::npos;
    });
    EXPECT_TRUE(from_listed) << *line;
    const std::string clock =
        "Time " + FormatClock(std::chrono::seconds(3600 + now_.count() / 1000));
    EXPECT_EQ(ReportedValue(out.messages, Key::Lcd4), clock);
    // A grid reset in a tick's output marks a changed list, and the whole new list must follow it.
    if (CountKey(out.messages, Key::ConfigCGrid) > 0) {
      ++list_changes;
      ExpectRowsMatchList(out.messages, model_.Clients());
    }
    // The list starts with 8 stations and may drift by at most three either way, giving 5 to 11.
    EXPECT_GE(model_.Clients().size(), 5u);
    EXPECT_LE(model_.Clients().size(), 11u);
  }
  // Without these two checks the test would also pass for a run in which the list never changed or
  // no private line came.
  EXPECT_GT(list_changes, 0);
  EXPECT_GT(private_lines, 0);
}

TEST_F(GatewayModelTraffic, NothingBetweenTicksAndNothingWhileOffline) {
  // One millisecond short of the first tick: 3999 ms instead of 4000.
  now_ += kRate - milliseconds(1);
  EXPECT_TRUE(model_.Advance(At(now_)).messages.empty());
  model_.Receive("#LOGOFF:", At(now_));
  now_ += kStateDelay;
  EXPECT_EQ(CountKey(model_.Advance(At(now_)).messages, Key::Disconnected), 1u);
  EXPECT_FALSE(model_.NextDeadline());
  for (int tick = 0; tick < 5; ++tick) EXPECT_TRUE(Tick().messages.empty());
}

// Compares every message text of two runs fed the same times, so the seed is the only thing that
// can make them differ.
TEST(GatewayModelSeed, SameSeedRepeatsTheRunAndAnotherSeedDiffers) {
  auto run = [](std::uint32_t seed) {
    ModelOptions options;
    options.seed = seed;
    GatewayModel model = OnlineModel(options);
    std::vector<std::string> all = GetAll(model, milliseconds(1500));
    // Steps to 4000, 7000 and so on up to 151000 ms.
    for (int i = 1; i <= 50; ++i)
      all = Append(all, model.Advance(At(milliseconds(1000 + 3000 * i))));
    return all;
  };
  EXPECT_EQ(run(5), run(5));
  EXPECT_NE(run(5), run(6));
}

// The configuration sequence as Tessaloom sends it.
std::vector<std::string> Configuration(const std::vector<std::string>& values) {
  // Values are matched to keys by position in kConfigurationOrder, so the list passed in must hold
  // at least kSettingCount entries.
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    texts.push_back(link::Compose(link::kConfigurationOrder[i], values[i]));
  }
  return texts;
}

// In the order of kConfigurationOrder. Several values contain "$", ":", "#", "=", "|" or spaces,
// characters that message parsing could trip over; they must come back unchanged.
const std::vector<std::string> kNewValues = {"sysman.example.com",
                                             "10026",
                                             "srv.example.com",
                                             "10030",
                                             "Room $ with : and #",
                                             "2",
                                             "70cm | Ch 3 | 433.075",
                                             "Ann",
                                             "PA3ZZZ",
                                             "ann@example.com",
                                             "p=ss word",
                                             "",
                                             "Netherlands",
                                             "Utrecht",
                                             "Zuilen"};

// Asks for the settings twice, once between staging and commit and once after. The first answer
// must still hold the defaults, the second the new values.
TEST(GatewayModelConfiguration, CommitsOnlyOnAddNewDataAndReportsTheCommittedValues) {
  GatewayModel model = OnlineModel();
  milliseconds t{2000};
  EXPECT_FALSE(model.Receive("#LOGOFF:", At(t)).committed);
  t += milliseconds(200);
  model.Receive("#RECONNECT:", At(t));
  for (const std::string& text : Configuration(kNewValues)) {
    EXPECT_FALSE(model.Receive(text, At(t)).committed) << text;
  }
  // Staged, not yet taken over.
  const std::vector<std::string> before = GetAll(model, t);
  const Settings defaults = DefaultSettings();
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    EXPECT_EQ(ReportedValue(before, link::kConfigurationOrder[i]), defaults[i]);
  }
  EXPECT_EQ(model.Committed(), defaults);

  t += milliseconds(200);
  EXPECT_TRUE(model.Receive("#ADDNEWDATA:", At(t)).committed);
  const std::vector<std::string> after = GetAll(model, t);
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    EXPECT_EQ(ReportedValue(after, link::kConfigurationOrder[i]), kNewValues[i]);
  }
  // The empty description goes out as the key alone.
  EXPECT_EQ(CountKey(after, Key::Description), 1u);
  EXPECT_NE(std::find(after.begin(), after.end(), "#DESCRIPTION:"), after.end());
}

TEST(GatewayModelConfiguration, ReconnectDropsLeftoversAndBadBandValuesAreIgnored) {
  GatewayModel model = OnlineModel();
  const milliseconds t{2000};
  // Staged ahead of "#RECONNECT:", which must throw it away; the check on City further down
  // depends on this order.
  model.Receive("#CITY:Leftover", At(t));
  model.Receive("#RECONNECT:", At(t));
  // In turn: out of range, a trailing space, no number, and a letter. Each must leave a note, and
  // none may reach the committed settings.
  for (const char* bad : {"#BANDCH:7", "#BANDCH:1 ", "#BANDCH:", "#BANDCH:x"}) {
    const Output out = model.Receive(bad, At(t));
    EXPECT_FALSE(out.notes.empty()) << bad;
  }
  // A leading space and a plus sign are accepted, and the value is committed as plain "0".
  model.Receive("#BANDCH: +0", At(t));
  model.Receive("#ROOM:Lobby", At(t));
  // Committed while online: the views show the new room, the link stays up.
  const Output commit = model.Receive("#ADDNEWDATA:", At(t));
  EXPECT_NE(std::find(commit.messages.begin(), commit.messages.end(), "#ADDSBAR2:Room: Lobby"),
            commit.messages.end());
  EXPECT_EQ(
      CountKey(commit.messages, Key::Connected) + CountKey(commit.messages, Key::Disconnected), 0u);
  EXPECT_EQ(model.State(), LinkState::Online);
  const Settings& committed = model.Committed();
  EXPECT_EQ(committed[*SettingIndex(Key::City)], DefaultSettings()[*SettingIndex(Key::City)]);
  EXPECT_EQ(committed[*SettingIndex(Key::BandCh)], "0");

  // Without "#RECONNECT:" values are still staged as they arrive.
  model.Receive("#ROOM:Late", At(t));
  model.Receive("#ADDNEWDATA:", At(t));
  // No "#RECONNECT:" came before this commit, so the room must have been staged simply by
  // arriving.
  EXPECT_EQ(model.Committed()[*SettingIndex(Key::Room)], "Late");
}

TEST(GatewayModelConfiguration, LongRoomNameStaysWithinTheLcdOnCharacterBoundaries) {
  GatewayModel model = OnlineModel();
  model.Receive("#ROOM:Übungsraum Grün", At(milliseconds(2000)));
  model.Receive("#ADDNEWDATA:", At(milliseconds(2000)));
  // A plain cut at 20 bytes would leave the first byte of "ü" at the end, which is not valid
  // UTF-8.
  const std::string lcd2 = ReportedValue(GetAll(model, milliseconds(2000)), Key::Lcd2);
  // "Room Übungsraum Gr" is 19 bytes; the two bytes of "ü" do not fit.
  EXPECT_EQ(lcd2, "Room Übungsraum Gr");
}

// Sends one or two commands at the same moment, then looks at two spans: up to 1 ms before the
// delay ends, where no state message may come, and from its end onwards, where the table says how
// many are due.
TEST(GatewayModelLink, LogInAndOffAnswerOnceAfterTheDelay) {
  struct Case {
    const char* name;
    bool online_first;
    std::vector<const char*> sent;  // all at t = 2 s
    LinkState end;
    std::size_t connected;
    std::size_t disconnected;
  };
  // A request for the state already held gets no answer, as in "logoff while offline". Once
  // another request is pending, the later one replaces it and is answered: "login then logoff"
  // reports one "#DISCONNECTED:" although the link never came up.
  const std::vector<Case> cases = {
      {"login while online", true, {"#LOGIN:"}, LinkState::Online, 0, 0},
      {"logoff while online", true, {"#LOGOFF:"}, LinkState::Offline, 0, 1},
      {"logoff twice", true, {"#LOGOFF:", "#LOGOFF:"}, LinkState::Offline, 0, 1},
      {"login while offline", false, {"#LOGIN:"}, LinkState::Online, 1, 0},
      {"login twice", false, {"#LOGIN:", "#LOGIN:"}, LinkState::Online, 1, 0},
      {"logoff while offline", false, {"#LOGOFF:"}, LinkState::Offline, 0, 0},
      {"login then logoff", false, {"#LOGIN:", "#LOGOFF:"}, LinkState::Offline, 0, 1},
      {"logoff then login", true, {"#LOGOFF:", "#LOGIN:"}, LinkState::Online, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOptions options;
    options.log_in_at_start = c.online_first;
    options.rate = std::chrono::hours(1);  // keeps chat out of the picture
    GatewayModel model(options, At(milliseconds(0)));
    // Completes the boot log-in where there is one; models that start offline stay offline.
    model.Advance(At(milliseconds(1000)));
    const milliseconds t{2000};
    std::vector<std::string> early;
    for (const char* text : c.sent) early = Append(early, model.Receive(text, At(t)));
    early = Append(early, model.Advance(At(t + kStateDelay - milliseconds(1))));
    EXPECT_EQ(CountKey(early, Key::Connected) + CountKey(early, Key::Disconnected), 0u);

    std::vector<std::string> late;
    // Goes on for a full second past the deadline, so that a repeated answer would be counted too.
    for (int step = 0; step <= 10; ++step) {
      late = Append(late, model.Advance(At(t + kStateDelay + milliseconds(100 * step))));
    }
    EXPECT_EQ(model.State(), c.end);
    EXPECT_EQ(CountKey(late, Key::Connected), c.connected);
    EXPECT_EQ(CountKey(late, Key::Disconnected), c.disconnected);
    // Coming online brings the room's list along.
    EXPECT_EQ(CountKey(late, Key::AddCGrid), c.connected ? model.Clients().size() : 0u);
  }
}

// Plays Tessaloom's check box: a state message that changes the box makes it
// send "#LOGIN:" or "#LOGOFF:" back.
class GatewayModelEchoingBoxTest : public ::testing::Test {
 protected:
  GatewayModel model_{ModelOptions{}, At(milliseconds(0))};
  bool ticked_ = false;
  milliseconds now_{0};
  std::size_t state_messages_ = 0;

  // Replies are sent at once and their answers handled recursively at the same time stamp. ticked_
  // changes before Receive is called, so another message with the same state finds the box already
  // right and sends nothing, which ends the recursion.
  void Deliver(const Output& out) {
    for (const std::string& m : out.messages) {
      if (m == "#CONNECTED:") {
        ++state_messages_;
        if (!ticked_) {
          ticked_ = true;
          Deliver(model_.Receive("#LOGIN:", At(now_)));
        }
      } else if (m == "#DISCONNECTED:" || m == "#ENDALL:") {
        // "#ENDALL:" unticks the box just as a disconnect does, and counts as a state message as
        // well.
        ++state_messages_;
        if (ticked_) {
          ticked_ = false;
          Deliver(model_.Receive("#LOGOFF:", At(now_)));
        }
      }
    }
  }
  void Send(const std::string& text) { Deliver(model_.Receive(text, At(now_))); }
  void Operator(bool tick) {
    // The box is set before the command goes out, as with a real click. The state message that
    // later confirms it then changes nothing and causes no echo.
    ticked_ = tick;
    Send(tick ? "#LOGIN:" : "#LOGOFF:");
  }
  void Run(milliseconds duration) {
    // The end is fixed before the loop and is not itself stepped to: 100 ms from 0 advances the
    // model at 0, 10 and so on up to 90, and leaves now_ at 100.
    for (const milliseconds end = now_ + duration; now_ < end; now_ += milliseconds(10)) {
      Deliver(model_.Advance(At(now_)));
    }
  }
  // Besides the state and the box agreeing, two further seconds must bring no state message. An
  // endless ping-pong could otherwise pass by being in the right state at the moment of the check.
  void ExpectSettled(LinkState state) {
    EXPECT_EQ(model_.State(), state);
    EXPECT_EQ(ticked_, state == LinkState::Online);
    const std::size_t before = state_messages_;
    Run(milliseconds(2000));
    EXPECT_EQ(state_messages_, before) << "state messages keep coming";
  }
};

TEST_F(GatewayModelEchoingBoxTest, OperatorsChoiceSticksThroughEchoes) {
  Send("#GETALL:");  // during the boot log-in
  Run(milliseconds(1000));
  ExpectSettled(LinkState::Online);

  Operator(false);
  Run(milliseconds(100));
  Send("#GETALL:");  // a restarted Tessaloom asks in the middle of the log-off
  Run(milliseconds(1000));
  ExpectSettled(LinkState::Offline);

  // Three changes 100 ms apart; the last one must win, whatever echoes the earlier ones cause.
  Operator(true);
  Run(milliseconds(100));
  Operator(false);
  Run(milliseconds(100));
  Operator(true);
  Run(milliseconds(1000));
  ExpectSettled(LinkState::Online);
}

TEST_F(GatewayModelEchoingBoxTest, ConfigurationSequenceEndsOnlineWithTheBoxTicked) {
  Run(milliseconds(1000));
  ASSERT_EQ(model_.State(), LinkState::Online);
  // The box was ticked by the "#CONNECTED:" of the boot log-in passing through Deliver, so the
  // sequence starts from a box that agrees with the link.
  ASSERT_TRUE(ticked_);
  const std::size_t before = state_messages_;
  // Tessaloom handles received messages only after each 200 ms pause.
  Send("#LOGOFF:");
  // Jumps the whole pause in one step instead of calling Run, so everything that fell due
  // meanwhile is handled together at its end.
  now_ += milliseconds(200);
  Deliver(model_.Advance(At(now_)));
  Send("#RECONNECT:");
  for (const std::string& text : Configuration(kNewValues)) Send(text);
  now_ += milliseconds(200);
  Deliver(model_.Advance(At(now_)));
  Send("#ADDNEWDATA:");
  Run(milliseconds(1000));
  ExpectSettled(LinkState::Online);
  // The log-off and the log-in may each report once. A third message would mean that the box and
  // the model had answered each other.
  EXPECT_LE(state_messages_ - before, 2u);
  EXPECT_EQ(model_.Committed()[*SettingIndex(Key::CallSign)], "PA3ZZZ");
}

// Compares whole lists, so "#ENDALL:" must be the only message. Afterwards neither a command nor
// the passing of seven seconds may bring any output.
TEST(GatewayModelShutdown, ShutdownAndStopEndWithEndAllAndGoQuiet) {
  GatewayModel model = OnlineModel();
  const Output out = model.Receive("#SHUTDOWN:", At(milliseconds(2000)));
  EXPECT_EQ(out.messages, std::vector<std::string>{"#ENDALL:"});
  EXPECT_TRUE(model.Finished());
  EXPECT_FALSE(model.NextDeadline());
  EXPECT_TRUE(model.Receive("#GETALL:", At(milliseconds(2100))).messages.empty());
  EXPECT_TRUE(model.Advance(At(milliseconds(9000))).messages.empty());

  GatewayModel stopped = OnlineModel();
  // Stop needs no time and no command, yet must end the model the same way as a received
  // "#SHUTDOWN:".
  EXPECT_EQ(stopped.Stop().messages, std::vector<std::string>{"#ENDALL:"});
  EXPECT_TRUE(stopped.Finished());
}

TEST(GatewayModelReceive, TextsThatAreNoGatewayCommandChangeNothing) {
  GatewayModel model = OnlineModel();
  // Among these are near misses: "#GETALLX" lacks the colon, "xx#GETALL:" does not start with the
  // key, and "#LCD1:Hi" has a key that the gateway sends but does not take.
  for (const char* text : {"", "#GETALLX", "xx#GETALL:", "#LCD1:Hi", "#ADDPUBLIC:x", "getall"}) {
    const Output out = model.Receive(text, At(milliseconds(2000)));
    EXPECT_TRUE(out.messages.empty()) << text;
    // An unknown text must leave a note, so it is reported and not silently dropped.
    EXPECT_FALSE(out.notes.empty()) << text;
  }
  EXPECT_EQ(model.State(), LinkState::Online);
}

}  // namespace
}  // namespace tessaloom::gatewaysim
