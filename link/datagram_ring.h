// The listener's queue: datagrams packed one after another into one fixed
// byte ring, each behind a small header, so that the budget is charged what
// they really hold and holding them costs no allocation. When it is full,
// Prune() makes room by dropping what a later datagram in the ring makes
// pointless. Plain C++; the caller does the locking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/view_bounds.h"

namespace tessaloom::link {

class DatagramRing {
 public:
  // What each datagram costs besides its payload.
  static constexpr std::size_t kHeaderBytes = 8;

  // The bytes are reserved here but only touched as datagrams come.
  explicit DatagramRing(std::size_t capacity);

  // False, and nothing changes, when the datagram does not fit.
  bool Push(uint32_t source, std::string_view payload);
  // The oldest datagram; false when there is none. `payload` keeps its
  // capacity, so a reused string costs no allocation either.
  bool Pop(uint32_t& source, std::string& payload);
  // The same, and whether it is a pane line that the later lines of its pane
  // still in the ring push out of `bounds`, told only while the ring is
  // behind by a flood (from a Prune() until it runs empty): its pane need not
  // show it, though it is applied otherwise. Below that nothing is skipped.
  bool Pop(uint32_t& source, std::string& payload, const ViewBounds& bounds, bool& superseded);
  void Clear();

  // Drops every datagram that a later one in the ring supersedes, keeping the
  // order of the rest, and returns how many went:
  // - a pane line with at least `bounds.pane_lines` later lines of the same
  //   pane, or later lines of `bounds.pane_bytes` or more: the pane would drop
  //   it anyway;
  // - a client row followed by "#CONFIGCGRID:" or "#ENDALL:", which empty the
  //   grid, or one of the oldest rows after the last of them that the grid
  //   would have trimmed away anyway (RowsNeverShown);
  // - a text that begins with no key, which does nothing at all.
  // State messages always stay. Only the datagrams of the gateway host may be
  // in the ring: anybody else's lines would supersede the gateway's.
  std::size_t Prune(const ViewBounds& bounds);

  // Pruned since it was last empty: a flood keeps it full.
  bool Behind() const { return behind_; }
  std::size_t Count() const { return count_; }
  std::size_t Used() const { return static_cast<std::size_t>(tail_ - head_); }
  std::size_t Free() const { return capacity_ - Used(); }
  std::size_t Capacity() const { return capacity_; }

 private:
  struct Header;
  void Put(uint64_t at, const void* from, std::size_t size);
  void Get(uint64_t at, void* to, std::size_t size) const;
  void Move(uint64_t to, uint64_t from, std::size_t size);
  Header HeaderAt(uint64_t at) const;
  void Count(const Header& header, int sign);

  std::size_t capacity_;
  std::unique_ptr<char[]> bytes_;
  // Positions grow without wrapping; a byte's place is its position modulo
  // the capacity.
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  std::size_t count_ = 0;
  // The pane lines in the ring and the bytes they add to their panes, per
  // pane (private, public).
  std::array<std::size_t, 2> pane_lines_{}, pane_bytes_{};
  bool behind_ = false;  // pruned since it was last empty
};

}  // namespace tessaloom::link
