// Any datagram through the dispatcher: the calls it makes must be exactly
// those of an independent model of the vocabulary, and everything shown on
// screen must be valid UTF-8 that leaves valid input as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/dispatcher.h"
#include "link/field_memory.h"
#include "link/message.h"
#include "link/utf8.h"
#include "tests/fuzz/fuzz_check.h"

namespace tessaloom::fuzz {
namespace {

using link::ClientRecord;
using link::SettingField;

// Tags that put calls to different view methods into one ordered list. The model table below uses
// the same tags, so a recorded call and a predicted one can be compared directly.
enum class Op {
  Setting,
  Band,
  Active,
  GridReset,
  Row,
  StatusReset,
  Panel,
  Private,
  Public,
  Lcd,
  LcdClear
};

// Equality covers all four members, so a prediction must leave the ones its kind does not use
// exactly as the recorder does: 0, an empty text or a default record.
struct Call {
  Op op;
  int arg = 0;  // field, index, line or active flag
  std::string text;
  ClientRecord record;
  bool operator==(const Call&) const = default;
};

// Checks the ranges the window relies on as the calls come in, so a failure
// points at the call itself.
class RecordingView : public link::GatewayView {
 public:
  // Keeps only a view of the datagram, so the bytes must outlive this object. They serve both as
  // the text reported on a failure and as the source Value compares against.
  explicit RecordingView(std::string_view input) : input_(input) {}
  std::vector<Call> calls;

  void SetSettingText(SettingField f, std::string_view v) override {
    const int field = static_cast<int>(f);
    // Checked before the call is recorded, because the entry point later casts this number back to
    // a SettingField.
    FUZZ_CHECK(field >= 0 && field < static_cast<int>(link::kSettingFieldCount), input_);
    Value(v);
    calls.push_back({Op::Setting, field, std::string(v), {}});
  }
  void SetBandChannelIndex(int i) override {
    // The same range ModelBand lets through, with -1 as its lower end.
    FUZZ_CHECK(i >= -1 && i <= 2, input_);
    calls.push_back({Op::Band, i, {}, {}});
  }
  void SetClientActive(bool a) override { calls.push_back({Op::Active, a ? 1 : 0, {}, {}}); }
  void ResetClientGrid() override { calls.push_back({Op::GridReset, 0, {}, {}}); }
  void AddClientRow(const ClientRecord& r) override { calls.push_back({Op::Row, 0, {}, r}); }
  void ResetStatusBar() override { calls.push_back({Op::StatusReset, 0, {}, {}}); }
  void SetStatusPanel(int i, std::string_view t) override {
    // Panels count from 0 although their keys count from 1: "#ADDSBAR1:" arrives here as 0. Value
    // is not applied to the text, since the reset sequence sets a fixed text that is no part of
    // the datagram.
    FUZZ_CHECK(i >= 0 && i <= 3, input_);
    calls.push_back({Op::Panel, i, std::string(t), {}});
  }
  void AppendPrivateMessage(std::string_view l) override {
    Value(l);
    calls.push_back({Op::Private, 0, std::string(l), {}});
  }
  void AppendPublicMessage(std::string_view l) override {
    Value(l);
    calls.push_back({Op::Public, 0, std::string(l), {}});
  }
  void SetLcdLine(int n, std::string_view t) override {
    // LCD lines count from 1, unlike the panels, so "#LCD1:" arrives as 1.
    FUZZ_CHECK(n >= 1 && n <= 4, input_);
    Value(t);
    calls.push_back({Op::Lcd, n, std::string(t), {}});
  }
  void ClearLcdLines() override { calls.push_back({Op::LcdClear, 0, {}, {}}); }

 private:
  // A value is the rest of the datagram, never a copy that lost or gained bytes.
  void Value(std::string_view v) { FUZZ_CHECK(input_.ends_with(v), input_); }
  std::string_view input_;
};

// The vocabulary written out once more, by hand, as the model to compare with.
struct ModelKey {
  // For keys that fix the argument themselves, arg is copied into the predicted call. For Band it
  // is only a placeholder, because the number comes from the value.
  std::string_view text;
  Op op;
  int arg;
};
// The closing colon is part of each key. It keeps "#SERVER:" from matching "#SERVERPORT:" and
// "#CITY:" from matching "#CITYPART:", which Expected relies on when it demands a single match.
constexpr ModelKey kModel[] = {
    {"#SYSMANAGER:", Op::Setting, static_cast<int>(SettingField::SysManager)},
    {"#SYSPORT:", Op::Setting, static_cast<int>(SettingField::SysPort)},
    {"#SERVER:", Op::Setting, static_cast<int>(SettingField::Server)},
    {"#SERVERPORT:", Op::Setting, static_cast<int>(SettingField::ServerPort)},
    {"#ROOM:", Op::Setting, static_cast<int>(SettingField::Room)},
    {"#BANDCH:", Op::Band, 0},
    {"#BANDCHTEXT:", Op::Setting, static_cast<int>(SettingField::BandChText)},
    {"#NAME:", Op::Setting, static_cast<int>(SettingField::Name)},
    {"#CALLSIGN:", Op::Setting, static_cast<int>(SettingField::CallSign)},
    {"#MAIL:", Op::Setting, static_cast<int>(SettingField::Mail)},
    {"#PASSWORD:", Op::Setting, static_cast<int>(SettingField::Password)},
    {"#DESCRIPTION:", Op::Setting, static_cast<int>(SettingField::Description)},
    {"#COUNTRY:", Op::Setting, static_cast<int>(SettingField::Country)},
    {"#CITY:", Op::Setting, static_cast<int>(SettingField::City)},
    {"#CITYPART:", Op::Setting, static_cast<int>(SettingField::CityPart)},
    {"#LCD1:", Op::Lcd, 1},
    {"#LCD2:", Op::Lcd, 2},
    {"#LCD3:", Op::Lcd, 3},
    {"#LCD4:", Op::Lcd, 4},
    {"#CONFIGCGRID:", Op::GridReset, 0},
    {"#CONNECTED:", Op::Active, 1},
    {"#DISCONNECTED:", Op::Active, 0},
    {"#ENDALL:", Op::StatusReset, 0},  // stands for the whole reset sequence
    {"#ADDCGRID:", Op::Row, 0},
    {"#ADDPRIVATE:", Op::Private, 0},
    {"#ADDPBLIC:", Op::Public, 0},
    {"#ADDSBAR1:", Op::Panel, 0},
    {"#ADDSBAR2:", Op::Panel, 1},
    {"#ADDSBAR3:", Op::Panel, 2},
    {"#ADDSBAR4:", Op::Panel, 3},
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Accepts leading spaces, one optional sign and then digits up to the very end. " +0" gives 0 and
// "-1" gives -1, while "1 ", "+" and an empty value give nullopt.
std::optional<int> ModelBand(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  for (char c : v) {
    if (!IsDigit(c)) return std::nullopt;
  }
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  // With leading zeros gone, two or more digits mean at least 10, which is out of range whatever
  // the sign. Stopping here means no number is ever built from a long run of digits, so nothing
  // can overflow; "002" still gives 2.
  if (v.size() > 1) return std::nullopt;
  const int n = negative ? -(v.front() - '0') : v.front() - '0';
  if (n < -1 || n > 2) return std::nullopt;
  return n;
}

// Takes the whole datagram, key included, so the key is word 1 and the record starts at word 2.
// Empty words are dropped: "#ADDCGRID:$a$$b" gives "a" and "b" as the first two fields and leaves
// the other four empty.
ClientRecord ModelRow(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c != '$') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so it is emptied explicitly before the
      // next word is collected.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  // Counts from 1 and returns an empty string for a word the row does not have, so short rows need
  // no special case.
  auto at = [&](std::size_t n) { return n <= words.size() ? words[n - 1] : std::string(); };
  return {at(2), at(3), at(4), at(5), at(6), at(7)};
}

std::vector<Call> Expected(std::string_view text) {
  const ModelKey* key = nullptr;
  for (const ModelKey& k : kModel) {
    if (!text.starts_with(k.text)) continue;
    // The loop goes on after a match for the sake of this check; stopping at the first hit would
    // hide an ambiguous table.
    FUZZ_CHECK(key == nullptr, text);  // no key may be a prefix of another
    key = &k;
  }
  // A text that starts with no known key must cause no call at all.
  if (key == nullptr) return {};
  const std::string value(text.substr(key->text.size()));
  switch (key->op) {
    case Op::Band:
      // A value that does not parse predicts an empty list: the dispatcher must then leave the
      // view alone, not pass on some default.
      if (const std::optional<int> index = ModelBand(value)) return {{Op::Band, *index, {}, {}}};
      return {};
    // One key leads to five calls. The lists are compared element by element, so the order given
    // here is part of what is checked.
    case Op::StatusReset:
      return {{Op::StatusReset, 0, {}, {}},
              {Op::GridReset, 0, {}, {}},
              {Op::LcdClear, 0, {}, {}},
              {Op::Active, 0, {}, {}},
              {Op::Panel, 0, "No FRN Client Active", {}}};
    case Op::Row:
      return {{Op::Row, 0, {}, ModelRow(text)}};
    case Op::GridReset:
    case Op::Active:
      return {{key->op, key->arg, {}, {}}};
    default:
      return {{key->op, key->arg, value, {}}};
  }
}

// One code point from s[i], decoded by value: nullopt when the bytes are not
// the shortest form of a scalar value.
std::optional<std::size_t> DecodedLength(std::string_view s, std::size_t i) {
  // Reads bytes as unsigned; where char is signed, bytes from 0x80 up would turn negative and the
  // comparisons below would go wrong.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  std::size_t len;
  uint32_t cp;
  // NUL also passes here as a code point of length 1. Displayable and ModelDisplay turn it away
  // themselves.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
  } else {
    // Reached by a continuation byte with no lead before it (0x80 to 0xBF) and by 0xF8 and above.
    return std::nullopt;
  }
  // Must precede the loop, which would otherwise read past the end when a sequence is cut off.
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Indexed by sequence length, giving the smallest value that needs that many bytes. The bytes C0
  // 80 decode to 0, which is below 0x80 for length 2, so this overlong form is refused.
  constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return len;
}

// What the toolkit accepts: valid UTF-8 and no NUL, which would cut the text.
bool Displayable(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::optional<std::size_t> len = DecodedLength(s, i);
    if (!len || s[i] == '\0') return false;
    i += *len;
  }
  return true;
}

std::string ModelDisplay(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::optional<std::size_t> len = DecodedLength(s, i);
    if (!len || s[i] == '\0') {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, not by the length the lead announced, so each bad byte gets its own
      // replacement character. E2 82 followed by "A" becomes two replacements and then "A".
      ++i;
    } else {
      out += s.substr(i, *len);
      i += *len;
    }
  }
  return out;
}

void CheckDisplay(std::string_view bytes, std::string_view input) {
  const std::string shown = link::ToDisplayUtf8(bytes);
  FUZZ_CHECK(Displayable(shown), input);
  // This and the check above are plain properties of the result. The comparison with the model
  // also settles how many replacement characters appear and where.
  FUZZ_CHECK(!Displayable(bytes) || shown == bytes, input);
  FUZZ_CHECK(shown == ModelDisplay(bytes), input);
}

}  // namespace
}  // namespace tessaloom::fuzz

// Runs one datagram through the dispatcher and compares the recorded calls with Expected, then
// puts the texts through the display conversion and the field memory. Returning -1 tells libFuzzer
// to keep the input out of its corpus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaloom;
  using namespace tessaloom::fuzz;
  // Longer datagrams never get here: the listener cuts them.
  if (size > link::kMaxDatagram) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  RecordingView view(text);
  link::ProcessMessage(text, view);
  FUZZ_CHECK(view.calls == Expected(text), text);

  CheckDisplay(text, text);
  link::FieldMemory memory;
  for (const Call& call : view.calls) {
    CheckDisplay(call.text, text);
    if (call.op != Op::Setting) continue;
    // A field the operator leaves alone goes back byte for byte.
    const auto field = static_cast<link::SettingField>(call.arg);
    // The shown text may differ from the received one: a lone FF byte is displayed as a
    // replacement character. Sending that shown text back must still yield the original FF.
    const std::string shown = memory.Remember(field, call.text);
    FUZZ_CHECK(memory.Outgoing(field, shown) == call.text, text);
    // Once the text has been edited, it must go out as it stands in the field, and the remembered
    // bytes no longer count.
    FUZZ_CHECK(memory.Outgoing(field, shown + "x") == shown + "x", text);
  }
  return 0;
}
