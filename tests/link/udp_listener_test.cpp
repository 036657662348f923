/*
 * Each test sends real datagrams over loopback to a UdpListener and follows them through two
 * stages: its own thread takes them off the socket into a queue, and the handler gets them once
 * the test runs the context. DatagramsReceived() counts the first stage and received_ holds the
 * result of the second. A test that needs a filled queue therefore waits with WaitTaken(), which
 * leaves the loop alone, and calls PumpFor() only afterwards. The tests share one fixed port, so
 * they cannot run side by side on one machine.
 */
#include "link/udp_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/main_loop.h"
#include "tests/support/udp.h"

namespace tessaloom::link {
namespace {

using namespace std::chrono_literals;
using testing::HostOrder;
using testing::PrivateContext;
using testing::Udp;
using Datagram = UdpListener::Datagram;

// The listener runs on a private context, so a hand-over to any other context
// would never be seen.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest leave out the test body, so no test goes on with a port
    // that somebody else holds.
    ASSERT_TRUE(testing::PortIsFree(kListenPort)) << "another program uses port " << kListenPort;
    listener_.SetHandler([this](UdpListener::Slice& slice) {
      ++batches_;
      if (std::this_thread::get_id() != owner_) ++foreign_calls_;
      // One Datagram is moved from and filled again on each round, so Next() has to assign both
      // its text and its source. Draining the slice here makes batches_ the number of hand-overs,
      // however many datagrams each one carried.
      for (Datagram datagram; slice.Next(datagram);) received_.push_back(std::move(datagram));
    });
    listener_.Activate();
  }

  // Polls the counter without running the context, so the handler cannot be called meanwhile by
  // this wait. The count is a total and not an increment. Gives false after 10 seconds.
  bool WaitTaken(uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listener_.DatagramsReceived() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Runs the context, and with it the handler, until received_ holds this many in total: after a
  // first datagram, waiting for one more means passing 2.
  bool PumpFor(std::size_t count) {
    return context_.PumpUntil([&] { return received_.size() >= count; });
  }

  PrivateContext context_;  // before the listener, which captures it
  UdpListener listener_;
  Udp gateway_{"127.0.0.2", 0};
  // The thread that builds the fixture also runs the test body and pumps the context, so the
  // handler has to be called on it.
  std::thread::id owner_ = std::this_thread::get_id();
  std::vector<Datagram> received_;
  int batches_ = 0;
  int foreign_calls_ = 0;
};

TEST_F(ListenerTest, ThousandsOfDatagramsArriveInOrderOnTheActivatingContext) {
  constexpr int kCount = 5000;
  constexpr int kInFlight = 256;  // stays well inside the socket buffer
  std::atomic<bool> stalled{false};
  std::thread sender([&] {
    for (int i = 0; i < kCount && !stalled; ++i) {
      // i datagrams have been sent at this point. With i at 300 and 43 taken, 257 are under way
      // and the sender waits; at 44 it goes on. The cast keeps the subtraction signed.
      while (i - static_cast<int>(listener_.DatagramsReceived()) > kInFlight) {
        // Asks for one more datagram at a time, so the 10 seconds limit a standstill and not the
        // whole run.
        if (!WaitTaken(listener_.DatagramsReceived() + 1)) {
          stalled = true;  // datagrams went missing before the listener saw them
          return;
        }
      }
      if (!gateway_.SendTo("127.0.0.1", kListenPort, "#ADDPBLIC:" + std::to_string(i))) {
        stalled = true;
      }
    }
  });
  context_.PumpUntil([&] { return received_.size() >= kCount || stalled; }, 60s);
  // The join comes before the first ASSERT: a failed one returns from the test, and destroying a
  // thread that is still joinable ends the program.
  sender.join();
  ASSERT_FALSE(stalled) << "taken off the socket: " << listener_.DatagramsReceived();
  ASSERT_EQ(received_.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(received_[i].text, "#ADDPBLIC:" + std::to_string(i));
    ASSERT_EQ(received_[i].source, HostOrder("127.0.0.2"));
  }
  EXPECT_EQ(foreign_calls_, 0);
}

TEST_F(ListenerTest, WhatArrivesBeforeTheLoopRunsComesAsOneBatch) {
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:" + std::to_string(i)));
  // The loop must stay idle until all 200 are queued. Pumping earlier could hand them over in
  // several batches.
  ASSERT_TRUE(WaitTaken(kCount));
  ASSERT_TRUE(PumpFor(kCount));
  EXPECT_EQ(batches_, 1);
  EXPECT_EQ(received_.front().text, "#LCD1:0");
  EXPECT_EQ(received_.back().text, "#LCD1:199");
}

// A loop that does not keep up costs no memory: when nothing in the queue can
// go, the thread stops reading at the queue's budget and goes on once the loop
// has worked the queue down.
TEST_F(ListenerTest, FullQueueOfStateMessagesStopsReadingUntilTheLoopCatchesUp) {
  // Twice as many full-size datagrams as the budget holds by their text alone. It only ends the
  // loop below if the queue never reports that it is full.
  const int most = static_cast<int>(UdpListener::kQueueBytes / kMaxDatagram * 2);
  int sent = 0;
  auto send = [&] {
    std::string text = "#LCD1:" + std::to_string(sent++) + ":";
    // Filling up to the full size gives each queued message the same cost, which the check of the
    // budget relies on. The colon before the filling ends the number for stoi later.
    text.resize(kMaxDatagram, 'b');
    return gateway_.SendTo("127.0.0.1", kListenPort, text);
  };
  // Paced until the queue is full, so that the socket drops none before.
  while (listener_.QueueFullStops() == 0 && sent < most) {
    // Keeps at most 64 datagrams untaken: with 100 sent it waits until 36 are taken. A stop of the
    // reading ends the wait too, since the counter would then stand still until the deadline.
    if (sent >= 64) {
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (listener_.DatagramsReceived() + 64 < static_cast<uint64_t>(sent) &&
             listener_.QueueFullStops() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100us);
      }
    }
    ASSERT_TRUE(send());
  }
  ASSERT_GT(listener_.QueueFullStops(), 0u);
  // Some more, which wait in the socket.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(send());
  // The budget counts a fixed cost for each datagram on top of its text, so short messages cannot
  // pile up without limit either.
  const std::size_t cost = kMaxDatagram + UdpListener::kDatagramCost;
  EXPECT_LE(listener_.Queued() * cost, UdpListener::kQueueBytes);
  EXPECT_EQ(listener_.Superseded(), 0u);
  EXPECT_EQ(received_.size(), 0u);
  // Noted before the loop runs. If more flood messages than this arrive in the end, some of them
  // were read after the stop.
  const uint64_t at_stop = listener_.DatagramsReceived();

  // Once the loop works the queue down, reading goes on: first what waited in
  // the socket, then what comes next. The socket may still be full for a
  // moment, so the last one is tried a few times.
  auto after = [&] { return !received_.empty() && received_.back().text == "#LCD2:after"; };
  // A try can leave a further copy of the text behind, so received_ may hold several, and the
  // check below passes over them all. Fifty tries of 200 ms give about 10 seconds.
  for (int tries = 0; tries < 50 && !after(); ++tries) {
    ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD2:after"));
    context_.PumpUntil(after, 200ms);
  }
  ASSERT_TRUE(after()) << "nothing read after the queue was worked down";
  int previous = -1;
  uint64_t flood = 0;
  for (const Datagram& datagram : received_) {
    if (datagram.text == "#LCD2:after") continue;
    // Skips the six characters of "#LCD1:", so "#LCD1:12:bbb" gives 12.
    const int number = std::stoi(datagram.text.substr(6));
    // The numbers have to rise but may have gaps, because a full socket can drop some of the
    // messages sent after the stop.
    ASSERT_GT(number, previous) << "arrival order";
    previous = number;
    ++flood;
  }
  EXPECT_GT(flood, at_stop) << "what waited in the socket was lost";
}

// A flood of lines the panes could not keep anyway never stops the reading:
// the oldest make room, and the gateway's next messages are taken at once,
// while the loop has not run at all.
TEST_F(ListenerTest, FullQueueMakesRoomFromSupersededLinesAndKeepsReading) {
  // One and a half times what the budget holds by text alone, so the queue has to give up lines.
  const int flood = static_cast<int>(UdpListener::kQueueBytes / kMaxDatagram * 3 / 2);
  const std::vector<std::string> next = {"#ADDSBAR1:after", "#CONFIGCGRID:", "#LCD1:sentinel"};
  for (int i = 0; i < flood; ++i) {
    std::string text = "#ADDPBLIC:" + std::to_string(i) + ":";
    text.resize(kMaxDatagram, 'p');
    // Paced, so that the socket never drops one: every loss here is the queue's.
    if (i >= 64) {
      // Nothing pumps the context in this loop, so a listener that stopped reading at a full queue
      // would time out here.
      ASSERT_TRUE(WaitTaken(static_cast<uint64_t>(i - 64))) << "reading stopped at " << i;
    }
    ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, text));
  }
  for (const std::string& text : next) ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, text));
  ASSERT_TRUE(WaitTaken(static_cast<uint64_t>(flood) + next.size())) << "reading stopped";
  EXPECT_EQ(listener_.QueueFullStops(), 0u);
  EXPECT_GT(listener_.Superseded(), 0u);
  EXPECT_EQ(received_.size(), 0u) << "the loop has not run yet";

  // Superseded lines count as received too, so the difference is what is still queued. Both
  // counters stand still by now, as everything sent has been taken.
  ASSERT_TRUE(PumpFor(listener_.DatagramsReceived() - listener_.Superseded()));
  ASSERT_GE(received_.size(), next.size());
  std::vector<std::string> last;
  for (std::size_t i = received_.size() - next.size(); i < received_.size(); ++i)
    last.push_back(received_[i].text);
  EXPECT_EQ(last, next);
  // What was kept is the newest lines, with no gap: at least what a pane shows.
  const std::size_t lines = received_.size() - next.size();
  EXPECT_GE(lines * kMaxDatagram, ViewBounds{}.pane_bytes);
  EXPECT_EQ(lines + listener_.Superseded(), static_cast<std::size_t>(flood));
  for (std::size_t i = 0; i < lines; ++i) {
    // The kept lines are the last ones sent. With a flood of 300 and 200 lines kept, the first has
    // number 300 - 200 = 100 and the last 300 - 1 = 299. The ten skipped characters are
    // "#ADDPBLIC:".
    ASSERT_EQ(std::stoi(received_[i].text.substr(10)), flood - static_cast<int>(lines - i));
  }
}

TEST_F(ListenerTest, OnceSourcesAreSetAnybodyElsesDatagramsAreDroppedAsTheyCome) {
  listener_.SetSources({HostOrder("127.0.0.2"), HostOrder("127.0.0.4")});
  Udp other("127.0.0.3", 0), second("127.0.0.4", 0);
  ASSERT_TRUE(other.SendTo("127.0.0.1", kListenPort, "#LCD1:other"));
  ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:gateway"));
  ASSERT_TRUE(second.SendTo("127.0.0.1", kListenPort, "#LCD1:second address"));
  // The dropped datagram counts as taken as well, so three are awaited here but only two from the
  // handler.
  ASSERT_TRUE(WaitTaken(3));
  ASSERT_TRUE(PumpFor(2));
  // Gives a third datagram the chance to turn up before the size is checked, as PumpFor(2) returns
  // at the second.
  context_.Settle();
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].text, "#LCD1:gateway");
  EXPECT_EQ(received_[1].text, "#LCD1:second address");
  EXPECT_EQ(listener_.Foreign(), 1u);
}

// The receiving thread sleeps until a datagram or the stop signal comes.
TEST_F(ListenerTest, ReceivingThreadDoesNotWakeWhileNothingArrives) {
  // Finds the receiving thread by its name in /proc and reads how often it gave up the processor
  // by itself, which a sleeping thread does once for each wake-up. Gives -1 if no such thread
  // runs. The match at position 0 keeps out the line for nonvoluntary switches, and 24 is the
  // length of the label.
  auto switches = [] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (!std::getline(comm, name) || name != "tessaloom-udp") continue;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
      }
    }
    return -1L;
  };
  ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:settle"));
  ASSERT_TRUE(PumpFor(1));
  const long before = switches();
  ASSERT_GE(before, 0) << "no receiving thread";
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(switches(), before) << "woke without a datagram";
  ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:wake"));
  ASSERT_TRUE(PumpFor(2));
  EXPECT_GT(switches(), before);
}

TEST_F(ListenerTest, PayloadBytesAndSourceAreKept) {
  struct Case {
    std::string sent;
    std::string expected;
  };
  std::string big(9000, 'x');
  // A running alphabet shows that the front of a datagram that is too long is kept, which one
  // repeated letter could not.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // The last text states its length of 19, because a string made from the bare literal would end
  // at the first zero byte. The empty datagram has to arrive as an entry of its own.
  const std::vector<Case> cases = {
      {big, big.substr(0, kMaxDatagram)},
      {std::string(kMaxDatagram, 'y'), std::string(kMaxDatagram, 'y')},
      {"", ""},
      {std::string("#ADDPRIVATE:\0\xff\xfe \xc3\xa4\0", 19),
       std::string("#ADDPRIVATE:\0\xff\xfe \xc3\xa4\0", 19)},
  };
  Udp other("127.0.0.3", 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Senders alternate, so a source left over from the datagram before would be noticed.
    const Udp& from = i % 2 == 0 ? gateway_ : other;
    ASSERT_TRUE(from.SendTo("127.0.0.1", kListenPort, cases[i].sent));
    ASSERT_TRUE(PumpFor(i + 1)) << "case " << i;
    EXPECT_EQ(received_[i].text, cases[i].expected) << "case " << i;
    EXPECT_EQ(received_[i].source, HostOrder(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
  }
}

TEST_F(ListenerTest, DeactivateDropsWhatWasNotHandedOverAndReactivates) {
  ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:queued"));
  // The datagram is now queued but not handed over, which is the state that Deactivate() has to
  // clear.
  ASSERT_TRUE(WaitTaken(1));
  auto started = std::chrono::steady_clock::now();
  listener_.Deactivate();
  auto took = std::chrono::steady_clock::now() - started;
  RecordProperty(
      "deactivate_us",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  // A second call on an inactive listener has to do nothing.
  listener_.Deactivate();
  EXPECT_FALSE(listener_.Active());
  context_.Settle();
  EXPECT_EQ(batches_, 0);

  // The result is not checked, since no listener holds the port at this moment.
  gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:while inactive");
  listener_.Activate();
  EXPECT_TRUE(listener_.Active());
  ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:again"));
  ASSERT_TRUE(PumpFor(1));
  context_.Settle();
  // A single entry shows that neither the queued text nor the one sent while inactive survived the
  // new activation.
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].text, "#LCD1:again");
}

TEST_F(ListenerTest, HandlerMayDeactivateTheListener) {
  listener_.SetHandler([this](UdpListener::Slice& slice) {
    ++batches_;
    Datagram datagram;
    ASSERT_TRUE(slice.Next(datagram));
    received_.push_back(datagram);
    listener_.Deactivate();
    // The handler still holds the slice when the listener goes off, so Next() has to stay callable
    // and give false from then on.
    EXPECT_FALSE(slice.Next(datagram)) << "nothing after the listener went off";
  });
  ASSERT_TRUE(gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:first"));
  ASSERT_TRUE(PumpFor(1));
  EXPECT_FALSE(listener_.Active());
  gateway_.SendTo("127.0.0.1", kListenPort, "#LCD1:late");
  context_.Settle();
  EXPECT_EQ(batches_, 1);
}

TEST(ListenerLifetime, DestroyedWithABatchPendingDeliversNothing) {
  ASSERT_TRUE(testing::PortIsFree(kListenPort)) << "another program uses port " << kListenPort;
  PrivateContext context;
  Udp gateway("127.0.0.2", 0);
  int calls = 0;
  {
    // The inner scope destroys the listener while its datagram is still queued; the context
    // outlives it and runs afterwards, when a call to the handler would use a dead object.
    UdpListener listener;
    listener.SetHandler([&](UdpListener::Slice&) { ++calls; });
    listener.Activate();
    ASSERT_TRUE(gateway.SendTo("127.0.0.1", kListenPort, "#LCD1:pending"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listener.DatagramsReceived() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(listener.DatagramsReceived(), 1u);
  }
  context.Settle();
  EXPECT_EQ(calls, 0);
}

TEST(ListenerBind, PortHeldWithoutReuseGivesTheMessageAndStaysInactive) {
  ASSERT_TRUE(testing::PortIsFree(kListenPort)) << "another program uses port " << kListenPort;
  UdpListener listener;
  {
    // Without address reuse the holder has the port for itself, so the bind inside Activate()
    // fails.
    Udp holder("0.0.0.0", kListenPort, /*reuse=*/false);
    try {
      listener.Activate();
      FAIL() << "Activate() succeeded on a held port";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(listener.Active());
  }
  // The holder is gone, and the same object has to work after its failed attempt.
  listener.Activate();
  EXPECT_TRUE(listener.Active());
}

}  // namespace
}  // namespace tessaloom::link
