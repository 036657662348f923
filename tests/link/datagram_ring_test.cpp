#include "link/datagram_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/message.h"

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
  ASSERT_TRUE(ring.Push(0, "#LCD3:" + std::string(offset - DatagramRing::kHeaderBytes - 6, 'f')));
  ASSERT_TRUE(ring.Push(0, kFirst));
  ASSERT_TRUE(ring.Pop(source, text));
}

TEST(DatagramRing, KeepsBytesSourcesAndOrderAcrossItsEndAndRefusesWhatDoesNotFit) {
  DatagramRing ring(100);
  const std::string binary("#ADDPRIVATE:\0\xff\xc3\xa4", 16);
  uint32_t source = 0;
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

  ASSERT_TRUE(ring.Push(7, std::string(100 - 2 * DatagramRing::kHeaderBytes, 'a')));
  EXPECT_FALSE(ring.Push(8, "b")) << "one byte more than the ring holds";
  EXPECT_EQ(ring.Count(), 1u);
  EXPECT_TRUE(ring.Push(8, ""));
  EXPECT_EQ(ring.Free(), 0u);
  ring.Clear();
  EXPECT_EQ(ring.Count(), 0u);
  EXPECT_EQ(ring.Free(), 100u);
}

TEST(DatagramRing, PruneDropsOnlyWhatALaterDatagramSupersedes) {
  struct Case {
    const char* what;
    ViewBounds bounds;
    std::vector<std::string> queued;
    std::vector<std::string> kept;
    // What PopCurrent() hands out, when it differs: it leaves texts without
    // a key to the caller.
    std::vector<std::string> popped = {};
  };
  const ViewBounds lines2{2, 1000, 1000};
  const ViewBounds bytes10{1000, 10, 1000};
  const ViewBounds rows2{1000, 1000, 2};
  const std::vector<Case> cases = {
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
      {"rows beyond the grid bound",
       rows2,
       {"#ADDCGRID:$1", "#ADDCGRID:$2", "#LCD1:x", "#ADDCGRID:$3", "#ADDCGRID:$4"},
       {"#LCD1:x", "#ADDCGRID:$3", "#ADDCGRID:$4"}},
      {"texts that begin with no key go, whatever they contain",
       lines2,
       {"", "xx#ENDALL:", "#GETALL:", "#ADDPBLIC:#ENDALL:", "hello"},
       {"#ADDPBLIC:#ENDALL:"},
       {"", "xx#ENDALL:", "#GETALL:", "#ADDPBLIC:#ENDALL:", "hello"}},
      {"state messages always stay, however many",
       lines2,
       {"#DISCONNECTED:", "#CONNECTED:", "#DISCONNECTED:", "#ROOM:r", "#ROOM:r", "#BANDCH:1",
        "#LCD2:a", "#LCD2:b", "#ADDSBAR4:x", "#ADDSBAR4:y"},
       {"#DISCONNECTED:", "#CONNECTED:", "#DISCONNECTED:", "#ROOM:r", "#ROOM:r", "#BANDCH:1",
        "#LCD2:a", "#LCD2:b", "#ADDSBAR4:x", "#ADDSBAR4:y"}},
  };
  for (const Case& c : cases) {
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
      ASSERT_TRUE(ring.Push(0, "#LCD4:after")) << c.what;
      kept.insert(kept.end(), c.kept.begin(), c.kept.end());
      kept.push_back("#LCD4:after");
      EXPECT_EQ(Drain(ring), kept) << c.what << ", starting at " << offset;
    }

    // Handed out one by one, the superseded passed over.
    DatagramRing ring(300);
    std::vector<std::string> popped;
    std::size_t skipped = 0;
    uint32_t source = 0;
    std::string text;
    for (const std::string& queued : c.queued) ASSERT_TRUE(ring.Push(0, queued)) << c.what;
    while (ring.PopCurrent(c.bounds, source, text, skipped)) popped.push_back(text);
    const std::vector<std::string>& expected = c.popped.empty() ? c.kept : c.popped;
    EXPECT_EQ(popped, expected) << c.what;
    EXPECT_EQ(skipped + popped.size(), c.queued.size()) << c.what;
    EXPECT_EQ(ring.Count(), 0u);
  }
}

// What PopCurrent() knows of the later datagrams follows pushes, pops and prunes.
TEST(DatagramRing, PopCurrentCountsWhatIsLeftAfterAPrune) {
  const ViewBounds rows2{1000, 1000, 2};
  DatagramRing ring(300);
  for (const char* row : {"#ADDCGRID:$1", "#ADDCGRID:$2", "#ADDCGRID:$3"})
    ASSERT_TRUE(ring.Push(0, row));
  EXPECT_EQ(ring.Prune(rows2), 1u);
  ASSERT_TRUE(ring.Push(0, "#ADDCGRID:$4"));
  uint32_t source = 0;
  std::string text;
  std::size_t skipped = 0;
  ASSERT_TRUE(ring.PopCurrent(rows2, source, text, skipped));
  EXPECT_EQ(text, "#ADDCGRID:$3");
  EXPECT_EQ(skipped, 1u);
  ASSERT_TRUE(ring.Push(0, "#CONFIGCGRID:"));
  ASSERT_TRUE(ring.PopCurrent(rows2, source, text, skipped));
  EXPECT_EQ(text, "#CONFIGCGRID:");
  EXPECT_EQ(skipped, 2u);
  ASSERT_TRUE(ring.Push(0, "#ADDCGRID:$5"));
  ASSERT_TRUE(ring.PopCurrent(rows2, source, text, skipped));
  EXPECT_EQ(text, "#ADDCGRID:$5") << "a reset already handed out supersedes nothing";
  EXPECT_FALSE(ring.PopCurrent(rows2, source, text, skipped));
}

}  // namespace
}  // namespace tessaloom::link
