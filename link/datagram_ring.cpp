#include "link/datagram_ring.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "link/message.h"

namespace tessaloom::link {

namespace {

// What a datagram does to the views, as far as pruning cares.
enum class Kind : uint8_t { State, PrivateLine, PublicLine, Row, GridReset, Inert };

Kind KindOf(std::string_view payload) {
  const std::optional<Key> key = MatchInboundKey(payload);
  if (!key) return Kind::Inert;
  switch (*key) {
    case Key::AddPrivate:
      return Kind::PrivateLine;
    case Key::AddPublic:
      return Kind::PublicLine;
    case Key::AddCGrid:
      return Kind::Row;
    case Key::ConfigCGrid:
    case Key::EndAll:
      return Kind::GridReset;
    default:
      return Kind::State;
  }
}

bool IsLine(Kind kind) {
  return kind == Kind::PrivateLine || kind == Kind::PublicLine;
}

std::size_t PaneOf(Kind kind) {
  return kind == Kind::PrivateLine ? 0 : 1;
}

// The bytes a pane line adds to its pane at the least: the value and its line
// break (a replacement for an invalid byte only makes it longer).
std::size_t PaneBytes(std::size_t size, Kind kind) {
  const Key key = kind == Kind::PrivateLine ? Key::AddPrivate : Key::AddPublic;
  return size - KeyText(key).size() + 1;
}

// Whether a pane line followed by `lines` later lines of `bytes` in its pane
// is pushed out of the pane by them.
bool PushedOut(std::size_t lines, std::size_t bytes, const ViewBounds& bounds) {
  return lines >= bounds.pane_lines || bytes >= bounds.pane_bytes;
}

}  // namespace

struct DatagramRing::Header {
  uint32_t source;
  uint16_t size;
  Kind kind;
  uint8_t unused;
};

static_assert(kMaxDatagram <= UINT16_MAX);

DatagramRing::DatagramRing(std::size_t capacity)
    : capacity_(capacity), bytes_(std::make_unique_for_overwrite<char[]>(capacity)) {
  static_assert(sizeof(Header) == kHeaderBytes);
}

void DatagramRing::Put(uint64_t at, const void* from, std::size_t size) {
  const std::size_t place = at % capacity_;
  const std::size_t first = std::min(size, capacity_ - place);
  std::memcpy(bytes_.get() + place, from, first);
  std::memcpy(bytes_.get(), static_cast<const char*>(from) + first, size - first);
}

void DatagramRing::Get(uint64_t at, void* to, std::size_t size) const {
  const std::size_t place = at % capacity_;
  const std::size_t first = std::min(size, capacity_ - place);
  std::memcpy(to, bytes_.get() + place, first);
  std::memcpy(static_cast<char*>(to) + first, bytes_.get(), size - first);
}

// Only ever towards the head (to < from), so copying forwards in pieces that
// wrap nowhere never overwrites what is still to be copied.
void DatagramRing::Move(uint64_t to, uint64_t from, std::size_t size) {
  while (size > 0) {
    const std::size_t to_place = to % capacity_;
    const std::size_t from_place = from % capacity_;
    const std::size_t piece = std::min({size, capacity_ - to_place, capacity_ - from_place});
    std::memmove(bytes_.get() + to_place, bytes_.get() + from_place, piece);
    to += piece;
    from += piece;
    size -= piece;
  }
}

DatagramRing::Header DatagramRing::HeaderAt(uint64_t at) const {
  Header header;
  Get(at, &header, sizeof header);
  return header;
}

void DatagramRing::Count(const Header& header, int sign) {
  if (!IsLine(header.kind)) return;
  const std::size_t pane = PaneOf(header.kind);
  const std::size_t bytes = PaneBytes(header.size, header.kind);
  if (sign > 0) {
    ++pane_lines_[pane];
    pane_bytes_[pane] += bytes;
  } else {
    --pane_lines_[pane];
    pane_bytes_[pane] -= bytes;
  }
}

bool DatagramRing::Push(uint32_t source, std::string_view payload) {
  payload = payload.substr(0, kMaxDatagram);
  if (kHeaderBytes + payload.size() > Free()) return false;
  const Header header{source, static_cast<uint16_t>(payload.size()), KindOf(payload), 0};
  Put(tail_, &header, sizeof header);
  Put(tail_ + kHeaderBytes, payload.data(), payload.size());
  tail_ += kHeaderBytes + payload.size();
  ++count_;
  Count(header, +1);
  return true;
}

bool DatagramRing::Pop(uint32_t& source, std::string& payload) {
  bool superseded = false;
  return Pop(source, payload, ViewBounds{}, superseded);
}

bool DatagramRing::Pop(uint32_t& source, std::string& payload, const ViewBounds& bounds,
                       bool& superseded) {
  if (count_ == 0) return false;
  const Header header = HeaderAt(head_);
  source = header.source;
  payload.resize(header.size);
  Get(head_ + kHeaderBytes, payload.data(), header.size);
  head_ += kHeaderBytes + header.size;
  Count(header, -1);
  superseded =
      behind_ && IsLine(header.kind) &&
      PushedOut(pane_lines_[PaneOf(header.kind)], pane_bytes_[PaneOf(header.kind)], bounds);
  // Empty again: start over at the front, where the pages are warm.
  if (--count_ == 0) {
    head_ = tail_ = 0;
    behind_ = false;
  }
  return true;
}

void DatagramRing::Clear() {
  head_ = tail_ = 0;
  count_ = 0;
  pane_lines_ = {};
  pane_bytes_ = {};
  behind_ = false;
}

std::size_t DatagramRing::Prune(const ViewBounds& bounds) {
  behind_ = true;
  // What is still to come, from the datagram at hand to the newest.
  std::array<std::size_t, 2> lines{}, line_bytes{};
  std::size_t resets = 0, rows_after_last_reset = 0;
  for (uint64_t at = head_; at != tail_;) {
    const Header header = HeaderAt(at);
    if (IsLine(header.kind)) {
      const std::size_t pane = PaneOf(header.kind);
      ++lines[pane];
      line_bytes[pane] += PaneBytes(header.size, header.kind);
    } else if (header.kind == Kind::GridReset) {
      ++resets;
      rows_after_last_reset = 0;
    } else if (header.kind == Kind::Row) {
      ++rows_after_last_reset;
    }
    at += kHeaderBytes + header.size;
  }

  std::size_t rows_never_shown = RowsNeverShown(rows_after_last_reset, bounds.grid_rows);
  std::size_t dropped = 0;
  uint64_t kept_end = head_;  // the kept datagrams close up towards the head
  for (uint64_t at = head_; at != tail_;) {
    const Header header = HeaderAt(at);
    const std::size_t size = kHeaderBytes + header.size;
    bool drop = false;
    switch (header.kind) {
      case Kind::PrivateLine:
      case Kind::PublicLine: {
        const std::size_t pane = PaneOf(header.kind);
        const std::size_t bytes = PaneBytes(header.size, header.kind);
        --lines[pane];
        line_bytes[pane] -= bytes;
        drop = PushedOut(lines[pane], line_bytes[pane], bounds);
        break;
      }
      case Kind::Row:
        // After the last reset only whole trimming cycles go, so that the
        // grid ends up showing the very rows it would have shown.
        drop = resets > 0 || rows_never_shown > 0;
        if (resets == 0 && rows_never_shown > 0) --rows_never_shown;
        break;
      case Kind::GridReset:
        --resets;
        break;
      case Kind::Inert:
        drop = true;
        break;
      case Kind::State:
        break;
    }
    if (drop) {
      ++dropped;
      Count(header, -1);
    } else {
      if (kept_end != at) Move(kept_end, at, size);
      kept_end += size;
    }
    at += size;
  }
  tail_ = kept_end;
  count_ -= dropped;
  if (count_ == 0) {
    head_ = tail_ = 0;
    behind_ = false;
  }
  return dropped;
}

}  // namespace tessaloom::link
