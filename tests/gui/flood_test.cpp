// Floods from the gateway's own address against the real program: what the
// gateway says once a flood ends is applied, and a burst the queue can hold
// arrives whole, in order, on one core.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "alerts/activity_log.h"
#include "alertwindow/desktop_alerts.h"
#include "link/message.h"
#include "tests/support/app_fixture.h"

namespace tessaloom::testing {
namespace {

class FloodTest : public AppTest {
 protected:
  // Sends `count` texts from the gateway's address with at most `in_flight`
  // of them not yet taken off the socket, so that the socket drops none and
  // every loss is the program's; the GUI thread does not run meanwhile, as
  // when it is busy. Returns how many were sent before the program stopped
  // taking them.
  int SendWhileBusy(int count, int in_flight, const std::function<std::string(int)>& text) {
    const Udp gateway("127.0.0.2", 0);
    const uint64_t before = Form().Listener().DatagramsReceived();
    for (int i = 0; i < count; ++i) {
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      while (Form().Listener().DatagramsReceived() - before + in_flight <
             static_cast<uint64_t>(i)) {
        if (std::chrono::steady_clock::now() >= deadline) return i;
        std::this_thread::sleep_for(50us);
      }
      if (!gateway.SendTo("127.0.0.1", link::kListenPort, text(i))) return i;
    }
    return count;
  }

  // Sends the gateway's next messages once and waits for the last to be applied.
  bool ApplyAfterwards(const std::vector<std::string>& next, const std::function<bool()>& applied) {
    for (const std::string& text : next) gateway_->Send(text);
    return PumpUntil(applied, 90s);
  }
};

// `key`, then a value of `size` bytes that starts with `number` and wraps.
std::string Numbered(const char* key, int number, std::size_t size) {
  std::string value = std::to_string(number) + " ";
  while (value.size() < size) value += value.size() % 60 == 0 ? ' ' : 'w';
  return key + value;
}

std::vector<std::string> Lines(const std::string& pane) {
  std::vector<std::string> lines;
  std::istringstream in(pane);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(FloodTest, GatewayIsHeardAtOnceAfterAFloodOfLines) {
  Start();
  // A short pane, so that what is left to lay out afterwards takes little time.
  Form().SetViewBounds({.pane_bytes = 1 << 20});
  Deliver({"#ADDCGRID:$1$a$b$c$d$e$f", "#ADDSBAR2:before"});
  gateway_->Drain();

  // One and a half times what the queue holds.
  const int flood = static_cast<int>(link::UdpListener::kQueueBytes / link::kMaxDatagram * 3 / 2);
  const int sent = SendWhileBusy(
      flood, 16, [](int i) { return Numbered("#ADDPBLIC:", i, link::kMaxDatagram - 10); });
  EXPECT_EQ(sent, flood) << "the program stopped reading";
  ASSERT_TRUE(ApplyAfterwards({"#ADDSBAR2:after the flood", "#CONFIGCGRID:", "#LCD1:sentinel"},
                              [&] { return Form().LcdLine(1) == "sentinel"; }))
      << "the sentinel was not applied";
  EXPECT_EQ(LabelText("StatusPanel1"), "after the flood");
  EXPECT_EQ(GridRows(), std::vector<std::vector<std::string>>{});
  const std::vector<std::string> lines = Lines(PaneText("publicMessages"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), Numbered("", sent - 1, link::kMaxDatagram - 10));
  RecordProperty("superseded", static_cast<int>(Form().Listener().Superseded()));
}

TEST_F(FloodTest, ClosingGridResetAfterAStormOfRowsEmptiesTheGrid) {
  Start();
  // A smaller grid, so that the rows left to apply afterwards take little time.
  Form().SetViewBounds({.grid_rows = 1000});
  const std::size_t size = 500;
  const int storm = static_cast<int>(link::UdpListener::kQueueBytes / size * 3 / 2);
  const int sent = SendWhileBusy(storm, 128, [&](int i) {
    std::string row = "#ADDCGRID:$PC$forged$CALL" + std::to_string(i) + "$Town$Land$";
    row.resize(size, 'x');
    return row;
  });
  EXPECT_EQ(sent, storm) << "the program stopped reading";
  ASSERT_TRUE(ApplyAfterwards({"#CONFIGCGRID:", "#ADDSBAR1:after the storm"}, [&] {
    return LabelText("StatusPanel0") == "after the storm";
  })) << "the gateway's messages were not applied";
  EXPECT_EQ(GridRows().size(), 0u) << "forged rows stayed";
  EXPECT_GT(Form().Listener().Superseded(), 0u);
}

// A flood that fills the queue leaves a backlog of lines beyond what the
// pane keeps: the pane ends up showing what it would have, while only those
// lines go into it; every line is still logged, in order.
TEST_F(FloodTest, BacklogBehindAFullQueueIsLoggedWholeAndOnlyThePanesShareInserted) {
  Start();
  constexpr int kKept = 50, kLines = 600;
  Form().SetViewBounds({.pane_lines = kKept, .grid_rows = 100});
  Deliver("#ADDPBLIC:before");
  // Each line inserted after the first comes behind its line break.
  long inserted = 0;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Form().Control("publicMessages")));
  const gulong handler = g_signal_connect(
      buffer, "insert-text",
      G_CALLBACK(+[](GtkTextBuffer*, GtkTextIter*, gchar* text, gint length, long* lines) {
        *lines += std::count(text, text + length, '\n');
      }),
      &inserted);
  // Rows that no log holds fill the queue, the lines follow; all of them
  // queued before the GUI thread takes the first.
  const int storm = static_cast<int>(link::UdpListener::kQueueBytes / link::kMaxDatagram * 3 / 2);
  const int sent = SendWhileBusy(storm + kLines, 16, [&](int i) {
    if (i >= storm) return Numbered("#ADDPBLIC:", i - storm, 80);
    std::string row = "#ADDCGRID:$PC$forged$CALL" + std::to_string(i) + "$Town$Land$";
    row.resize(link::kMaxDatagram, 'x');
    return row;
  });
  ASSERT_EQ(sent, storm + kLines) << "the program stopped reading";
  ASSERT_GT(Form().Listener().Superseded(), 0u) << "the queue never filled";
  ASSERT_TRUE(PumpUntil([&] { return Form().Listener().Queued() == 0; }, 90s));
  g_signal_handler_disconnect(buffer, handler);

  std::vector<std::string> expected;
  for (int i = kLines - kKept; i < kLines; ++i) expected.push_back(Numbered("", i, 80));
  EXPECT_EQ(Lines(PaneText("publicMessages")), expected);
  EXPECT_EQ(inserted, kKept) << "lines that the pane trims unseen were inserted";
  EXPECT_FALSE(Form().Listener().Behind());
  // Frames come less often while the queue is behind: once it is worked off
  // the window is painted again, and the pane shows its end.
  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(
      GTK_SCROLLED_WINDOW(gtk_widget_get_parent(Form().Control("publicMessages"))));
  EXPECT_TRUE(PumpUntil(
      [&] {
        return gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
               gtk_adjustment_get_upper(scroll);
      },
      5s))
      << "the pane does not show its end";
  int exposes = 0;
  const gulong expose_handler = g_signal_connect_swapped(
      Form().Control("publicMessages"), "expose-event", G_CALLBACK(+[](int* count) {
        ++*count;
        return FALSE;
      }),
      &exposes);
  gtk_widget_queue_draw(GTK_WIDGET(Form().Window()));
  EXPECT_TRUE(PumpUntil([&] { return exposes > 0; }, 3s)) << "left frozen after the flood";
  g_signal_handler_disconnect(Form().Control("publicMessages"), expose_handler);

  ASSERT_TRUE(Form().Alerts().Log().WaitWritten(10000ms));
  std::ifstream log(dir_.Path() + "/state/tessaloom/logs/" +
                    alerts::LogFileName("127.0.0.2", alerts::LocalDay(alerts::WallClock::now())));
  std::vector<std::string> logged;
  for (std::string line; std::getline(log, line);) {
    const std::size_t at = line.find("\tpublic\t");
    if (at != std::string::npos) logged.push_back(line.substr(at + 8));
  }
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(kLines + 1));
  EXPECT_EQ(logged.front(), "before");
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(logged[i + 1], Numbered("", i, 80)) << "line " << i;
}

// A burst the queue holds whole is not lost, however slowly the GUI thread
// works through it on a small machine's single core.
TEST_F(FloodTest, HundredThousandLinesAtFullSpeedOnOneCoreAllArriveInOrder) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs a core for the sender besides the program's";
  int program_core = 0;
  while (!CPU_ISSET(program_core, &all)) ++program_core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(program_core, &one);
  cpu_set_t others = all;
  CPU_CLR(program_core, &others);
  // The program's threads, the listener's among them, start on the one core.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct Restore {
    cpu_set_t all;
    ~Restore() { sched_setaffinity(0, sizeof all, &all); }
  } restore{all};
  Start();
  gateway_->Drain();
  // A pane that keeps all of them, so that each can be read back.
  Form().SetViewBounds({.pane_bytes = 16u << 20});

  constexpr int kLines = 100'000;
  std::atomic<int> sent{0};
  std::thread sender([&] {
    pthread_setaffinity_np(pthread_self(), sizeof others, &others);
    const Udp gateway("127.0.0.2", 0);
    for (int i = 0; i < kLines; ++i) {
      if (!gateway.SendTo("127.0.0.1", link::kListenPort, Numbered("#ADDPBLIC:", i, 120))) break;
      sent = i + 1;
    }
  });
  const std::string last = Numbered("", kLines - 1, 120);
  auto done = [&] {
    const std::string pane = PaneText("publicMessages");
    return pane.size() >= last.size() && pane.ends_with(last);
  };
  PumpUntil([&] { return sent == kLines && Form().Listener().Queued() == 0; }, 120s);
  sender.join();
  ASSERT_EQ(sent.load(), kLines);
  PumpUntil(done, 10s);
  const std::vector<std::string> lines = Lines(PaneText("publicMessages"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines))
      << "lost: " << kLines - static_cast<int>(lines.size());
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(lines[i], Numbered("", i, 120)) << "line " << i;
  }
}

}  // namespace
}  // namespace tessaloom::testing
