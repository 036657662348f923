/*
 * Makes untrusted bytes printable and limits the log by rate and by total size. MessageForLog
 * passes a message to TextForLog, which cuts it and lets EscapeForLog rewrite the bytes, with
 * PrintableSequenceAt deciding which multibyte characters may stay. LogBudget and LogSize do no
 * output themselves: they only answer whether and what to print, and the caller supplies the time.
 */
#include "tools/gateway-sim/log_text.h"

#include <cstdint>
#include <utility>

#include "link/message.h"

namespace tessaloom::gatewaysim {
namespace {

// Length of the valid, printable UTF-8 sequence at `pos` (2 to 4 bytes), or 0.
std::size_t PrintableSequenceAt(std::string_view s, std::size_t pos) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the continuation bytes without a bounds check.
  if (pos + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool c1_control = code >= 0x80 && code <= 0x9F;
  if (overlong || surrogate || c1_control || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string EscapeForLog(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = c >= 0x80 ? PrintableSequenceAt(bytes, i) : 0; n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      // The whole sequence has been consumed, so the single step at the end of the loop is
      // skipped.
      continue;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
    ++i;
  }
  return out;
}

std::string TextForLog(std::string_view text) {
  if (text.size() <= kLogTextBytes) return EscapeForLog(text);
  // Back off a character cut in two, which would show as stray bytes.
  std::size_t end = kLogTextBytes;
  while (end > kLogTextBytes - 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return EscapeForLog(text.substr(0, end)) + " [" + std::to_string(text.size()) + " bytes, cut]";
}

// Tests for the password key before any cutting or escaping, and logs just the key and the length
// of what follows it.
std::string MessageForLog(std::string_view message) {
  const std::string_view key = link::KeyText(link::Key::Password);
  if (message.starts_with(key)) {
    return std::string(key) + "(hidden, " + std::to_string(message.size() - key.size()) + " bytes)";
  }
  return TextForLog(message);
}

// Raising both counts to at least 1 avoids a division by zero and a wrapping burst - 1. With 2000
// and 100, the interval is 10 ms and the tolerance 19.99 s: 2000 lines at one instant move next_
// 20 s ahead, so the next line has to wait 10 ms.
LogBudget::LogBudget(std::size_t burst, std::size_t per_second, Clock::time_point now)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                static_cast<Clock::rep>(std::max<std::size_t>(per_second, 1))),
      tolerance_(interval_ * static_cast<Clock::rep>(std::max<std::size_t>(burst, 1) - 1)),
      next_(now),
      next_note_(now) {}

// A refused line leaves next_ alone, so a flood of refusals does not postpone the next permitted
// line.
bool LogBudget::Take(Clock::time_point now) {
  if (!Allows(now)) {
    ++left_out_;
    return false;
  }
  Use(now);
  return true;
}

// Call this before Take, as otherwise the waiting line could use up the slot the note needs.
std::size_t LogBudget::TakeLeftOut(Clock::time_point now) {
  if (left_out_ == 0 || !Allows(now) || now < next_note_) return 0;
  Use(now);
  next_note_ = now + std::chrono::seconds(1);
  return std::exchange(left_out_, 0);
}

std::optional<LogBudget::Clock::time_point> LogBudget::LeftOutDue() const {
  if (left_out_ == 0) return std::nullopt;
  // The later of the two times TakeLeftOut tests, so a caller sleeping until then does not wake
  // too early. It may already be past.
  return std::max(next_ - tolerance_, next_note_);
}

std::string LogSize::Admit(std::string line) {
  if (stopped_) return {};
  // Lines may fill the limit less kNoteRoom, so a limit of 4096 leaves 3936 bytes for them. The
  // note must stay shorter than kNoteRoom to keep the total within the limit.
  if (written_ + line.size() + kNoteRoom <= limit_) {
    written_ += line.size();
    return line;
  }
  // The line that did not fit is dropped for the note, and later lines are refused even if they
  // are short enough.
  stopped_ = true;
  std::string note = "-- the log reached " + std::to_string(written_) + " of its " +
                     std::to_string(limit_) + " bytes (--log-limit): nothing more is logged\n";
  written_ += note.size();
  return note;
}

}  // namespace tessaloom::gatewaysim
