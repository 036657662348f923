/*
 * Checks a ring buffer of datagrams, each a source number and a text, through Push(), Pop(),
 * Prune() and Clear(). The first test covers byte accounting and order, the next two which queued
 * datagrams later ones supersede. Those two share the table from PruneCases(): Prune() must drop
 * exactly the datagrams missing from the kept list, while Pop() must still deliver them all and
 * flag the superseded pane lines, and only if the ring was pruned and not emptied since. The last
 * test compares what a model of the grid shows with and without pruning.
 */
#include "link/datagram_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloom::link {
namespace {

std::vector<std::string> Drain(DatagramRing& ring) {
  std::vector<std::string> out;
  uint32_t source = 0;
  for (std::string text; ring.Pop(source, text);) out.push_back(text);
  return out;
}

constexpr const char* kFirst = "#LCD1:first";

// Moves the ring's start to `offset`, behind which kFirst waits, so that what
// follows wraps around the ring's end.
void StartAt(DatagramRing& ring, std::size_t offset) {
  uint32_t source = 0;
  std::string text;
  // The header, the 6 bytes of the key and the filler add up to exactly offset, so offset must be
  // at least the header size plus 6.
  ASSERT_TRUE(ring.Push(0, "#LCD3:" + std::string(offset - DatagramRing::kHeaderBytes - 6, 'f')));
  ASSERT_TRUE(ring.Push(0, kFirst));
  ASSERT_TRUE(ring.Pop(source, text));
}

TEST(DatagramRing, KeepsBytesSourcesAndOrderAcrossItsEndAndRefusesWhatDoesNotFit) {
  DatagramRing ring(100);
  const std::string binary("#ADDPRIVATE:\0\xff\xc3\xa4", 16);
  uint32_t source = 0;
  // Pop() must replace this content, not append to it.
  std::string text = "reused";
  for (uint32_t round = 0; round < 50; ++round) {
    ASSERT_TRUE(ring.Push(round, binary));
    ASSERT_TRUE(ring.Push(round + 1, std::string(round % 30, 'x')));
    EXPECT_EQ(ring.Used(), 2 * DatagramRing::kHeaderBytes + binary.size() + round % 30);
    ASSERT_TRUE(ring.Pop(source, text));
    EXPECT_EQ(text, binary);
    EXPECT_EQ(source, round);
    ASSERT_TRUE(ring.Pop(source, text));
    EXPECT_EQ(text, std::string(round % 30, 'x'));
    EXPECT_EQ(source, round + 1);
  }
  EXPECT_FALSE(ring.Pop(source, text));

  // The text and its header leave exactly one header's worth of room, so a one-byte text is
  // refused while an empty one still fits and fills the ring.
  ASSERT_TRUE(ring.Push(7, std::string(100 - 2 * DatagramRing::kHeaderBytes, 'a')));
  EXPECT_FALSE(ring.Push(8, "b")) << "one byte more than the ring holds";
  EXPECT_EQ(ring.Count(), 1u);
  EXPECT_TRUE(ring.Push(8, ""));
  EXPECT_EQ(ring.Free(), 0u);
  ring.Clear();
  EXPECT_EQ(ring.Count(), 0u);
  EXPECT_EQ(ring.Free(), 100u);
}

struct PruneCase {
  const char* what;
  ViewBounds bounds;
  std::vector<std::string> queued;
  // A subsequence of queued, in the same order; what is left out counts as dropped.
  std::vector<std::string> kept;
};

std::vector<PruneCase> PruneCases() {
  const ViewBounds lines2{2, 1000, 1000};
  // abcd and its line break take 5 bytes, so two lines fill the bound and the oldest of three
  // goes. 0123456789 takes 11 and exceeds it, but stays as the newest line of its pane.
  const ViewBounds bytes10{1000, 10, 1000};
  // Of four rows under a bound of 2 only $1 goes: the grid trims in blocks, so more rows than the
  // bound can stay queued.
  const ViewBounds rows2{1000, 1000, 2};
  return {
      {"pane lines beyond the line bound, each pane on its own",
       lines2,
       {"#ADDPBLIC:1", "#ADDPRIVATE:a", "#ADDPBLIC:2", "#SERVER:s", "#ADDPBLIC:3", "#ADDPRIVATE:b",
        "#ADDPBLIC:4"},
       {"#ADDPRIVATE:a", "#SERVER:s", "#ADDPBLIC:3", "#ADDPRIVATE:b", "#ADDPBLIC:4"}},
      {"pane lines beyond the byte bound (value and line break)",
       bytes10,
       {"#ADDPBLIC:abcd", "#ADDPBLIC:abcd", "#ADDPBLIC:abcd", "#ADDPRIVATE:0123456789"},
       {"#ADDPBLIC:abcd", "#ADDPBLIC:abcd", "#ADDPRIVATE:0123456789"}},
      {"the newest line stays however long",
       bytes10,
       {"#ADDPBLIC:0123456789abcdef"},
       {"#ADDPBLIC:0123456789abcdef"}},
      {"rows before a grid reset go, the reset and what follows stay",
       rows2,
       {"#ADDCGRID:$1", "#CONNECTED:", "#ADDCGRID:$2", "#CONFIGCGRID:", "#ADDCGRID:$3",
        "#ENDALL:", "#ADDCGRID:$4", "#ADDSBAR1:s"},
       {"#CONNECTED:", "#CONFIGCGRID:", "#ENDALL:", "#ADDCGRID:$4", "#ADDSBAR1:s"}},
      {"rows the grid would trim anyway",
       rows2,
       {"#ADDCGRID:$1", "#ADDCGRID:$2", "#LCD1:x", "#ADDCGRID:$3", "#ADDCGRID:$4"},
       {"#ADDCGRID:$2", "#LCD1:x", "#ADDCGRID:$3", "#ADDCGRID:$4"}},
      {"texts that begin with no key go, whatever they contain",
       lines2,
       {"", "xx#ENDALL:", "#GETALL:", "#ADDPBLIC:#ENDALL:", "hello"},
       {"#ADDPBLIC:#ENDALL:"}},
      {"state messages always stay, however many",
       lines2,
       {"#DISCONNECTED:", "#CONNECTED:", "#DISCONNECTED:", "#ROOM:r", "#ROOM:r", "#BANDCH:1",
        "#LCD2:a", "#LCD2:b", "#ADDSBAR4:x", "#ADDSBAR4:y"},
       {"#DISCONNECTED:", "#CONNECTED:", "#DISCONNECTED:", "#ROOM:r", "#ROOM:r", "#BANDCH:1",
        "#LCD2:a", "#LCD2:b", "#ADDSBAR4:x", "#ADDSBAR4:y"}},
  };
}

TEST(DatagramRing, PruneDropsOnlyWhatALaterDatagramSupersedes) {
  const std::vector<PruneCase> cases = PruneCases();
  for (const PruneCase& c : cases) {
    // Wherever the ring starts, also when the kept datagrams close up across its end.
    for (std::size_t offset : {0u, 100u, 230u, 250u, 280u}) {
      DatagramRing ring(300);
      std::vector<std::string> kept;
      if (offset > 0) {
        StartAt(ring, offset);
        kept.push_back(kFirst);
      }
      for (const std::string& text : c.queued) ASSERT_TRUE(ring.Push(0, text)) << c.what;
      EXPECT_EQ(ring.Prune(c.bounds), c.queued.size() - c.kept.size()) << c.what;
      EXPECT_EQ(ring.Count(), kept.size() + c.kept.size()) << c.what;
      // A push after the prune shows that the ring's write position still follows the kept
      // datagrams.
      ASSERT_TRUE(ring.Push(0, "#LCD4:after")) << c.what;
      kept.insert(kept.end(), c.kept.begin(), c.kept.end());
      kept.push_back("#LCD4:after");
      EXPECT_EQ(Drain(ring), kept) << c.what << ", starting at " << offset;
    }
  }
}

// While the ring is behind (pruned since it was last empty), Pop() calls
// superseded what Prune() would drop of the pane lines; otherwise nothing.
TEST(DatagramRing, PopTellsThePaneLinesThatLaterOnesPushOutWhileBehind) {
  // The setups below repeat this text as a literal, since lambdas that convert to function
  // pointers cannot capture it.
  const std::string kept = "#LCD1:kept";
  // What came before the case's lines, and whether the ring is behind then.
  struct Before {
    const char* what;
    void (*make)(DatagramRing& ring);
    bool behind;
  };
  const std::vector<Before> befores = {
      {"never pruned", [](DatagramRing&) {}, false},
      {"pruned, nothing to drop",
       [](DatagramRing& ring) {
         ASSERT_TRUE(ring.Push(0, "#LCD1:kept"));
         ASSERT_EQ(ring.Prune(ViewBounds{}), 0u);
       },
       true},
      {"pruned lines, then partly worked down",
       [](DatagramRing& ring) {
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.Push(0, "#ADDPBLIC:old"));
         ASSERT_TRUE(ring.Push(0, "#LCD1:kept"));
         // Three lines against a bound of two: one is dropped, and the two pops below leave only
         // the #LCD1: text, so the ring has not been empty since.
         ASSERT_EQ(ring.Prune(ViewBounds{2, 1000, 1000}), 1u);
         uint32_t source = 0;
         std::string text;
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(ring.Pop(source, text));
       },
       true},
      {"cleared, then pruned",
       [](DatagramRing& ring) {
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.Push(0, "#ADDPBLIC:old"));
         ring.Prune(ViewBounds{});
         // Emptying the ring ends being behind, so the second prune below starts it anew, and the
         // three old lines must not count against the lines of the case.
         ring.Clear();
         ASSERT_TRUE(ring.Push(0, "#LCD1:kept"));
         ASSERT_EQ(ring.Prune(ViewBounds{}), 0u);
       },
       true},
      {"pruned, then emptied",
       [](DatagramRing& ring) {
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.Push(0, "#ADDPBLIC:old"));
         ASSERT_EQ(ring.Prune(ViewBounds{2, 1000, 1000}), 1u);
         Drain(ring);
       },
       false},
  };
  for (const PruneCase& c : PruneCases()) {
    // The pane lines that the prune drops.
    std::vector<std::string> dropped_lines;
    // Walks both lists together; a queued text that is not the next kept one was dropped. Of three
    // equal abcd lines this takes the last as dropped where the prune drops the oldest, which
    // makes no difference as only texts are compared.
    for (std::size_t q = 0, k = 0; q < c.queued.size(); ++q) {
      if (k < c.kept.size() && c.queued[q] == c.kept[k]) {
        ++k;
      } else if (c.queued[q].starts_with("#ADDPBLIC:") || c.queued[q].starts_with("#ADDPRIVATE:")) {
        dropped_lines.push_back(c.queued[q]);
      }
    }
    for (const Before& before : befores) {
      DatagramRing ring(300);
      before.make(ring);
      const bool kept_first = ring.Count() > 0;
      for (const std::string& text : c.queued) ASSERT_TRUE(ring.Push(0, text)) << c.what;
      std::vector<std::string> superseded, all;
      uint32_t source = 0;
      bool flag = false;
      for (std::string text; ring.Pop(source, text, c.bounds, flag);) {
        all.push_back(text);
        if (flag) superseded.push_back(text);
      }
      std::vector<std::string> queued = c.queued;
      if (kept_first) queued.insert(queued.begin(), kept);
      EXPECT_EQ(all, queued) << c.what << ", " << before.what << ": every datagram, in order";
      EXPECT_EQ(superseded, before.behind ? dropped_lines : std::vector<std::string>{})
          << c.what << ", " << before.what;
    }
  }
}

// The grid trims in blocks, so which rows it shows depends on how many came:
// leaving rows out must not change it, whatever their number.
TEST(DatagramRing, PrunedRowsLeaveTheGridShowingTheSameRows) {
  // Models the grid: each row is appended and the trimming rule applied at once, since the outcome
  // depends on how many rows came before.
  auto shown = [](const std::vector<int>& rows, std::size_t bound) {
    std::vector<int> grid;
    for (int row : rows) {
      grid.push_back(row);
      grid.erase(grid.begin(), grid.begin() + static_cast<long>(RowsToDrop(grid.size(), bound)));
    }
    return grid;
  };
  for (std::size_t bound : {1u, 2u, 10u, 25u}) {
    bool pruned_some = false;
    for (int count = 0; count <= 80; ++count) {
      DatagramRing ring(4000);
      std::vector<int> all;
      for (int i = 0; i < count; ++i) {
        all.push_back(i);
        ASSERT_TRUE(ring.Push(0, "#ADDCGRID:$" + std::to_string(i)));
      }
      // Prune() stands on the left so that || cannot skip it once pruned_some is true.
      pruned_some = ring.Prune({1000, 1000, bound}) > 0 || pruned_some;
      std::vector<int> kept;
      for (const std::string& text : Drain(ring)) kept.push_back(std::stoi(text.substr(11)));
      ASSERT_EQ(shown(kept, bound), shown(all, bound)) << count << " rows, bound " << bound;
    }
    // If no row had ever been dropped, the comparisons above would hold trivially.
    EXPECT_TRUE(pruned_some) << "bound " << bound;
  }
}

}  // namespace
}  // namespace tessaloom::link
