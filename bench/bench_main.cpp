// Tessaloom's benchmarks: floods, latency, start-up, growth and hostile floods, printed as one
// Markdown table with each figure against its goal. Needs an X display and
// the ports 8886/8887 to itself (bench/run.sh gives it both).
#include <gtk/gtk.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/hostile.h"
#include "bench/session.h"
#include "bench/startup.h"
#include "link/message.h"
#include "link/udp_listener.h"
#include "link/view_bounds.h"

namespace tessaloom::bench {
namespace {

constexpr int kTextBytes = 60;

std::string PadTo(std::string head, const std::string& tail) {
  const std::size_t used = head.size() + tail.size();
  if (used < kTextBytes) head.append(kTextBytes - used, '.');
  return head + tail;
}

// About 60 bytes each, the mark last, so that "@<time>" can follow it.
std::string PaneText(int seq) {
  return PadTo("#ADDPBLIC:DL1ABC Max: flood line ", SequenceMark(seq));
}

std::string GridText(int seq) {
  // The mark is the client ID, word 7.
  return PadTo("#ADDCGRID:$2m FM$Home QTH", "$DL1ABC Max$Berlin$DE$" + SequenceMark(seq));
}

std::vector<std::string> PaneTexts(int count) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) texts.push_back(PaneText(i));
  return texts;
}

std::vector<std::string> GridTexts(int count) {
  std::vector<std::string> texts{"#CONFIGCGRID:"};
  for (int i = 0; i < count; ++i) texts.push_back(GridText(i));
  return texts;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Count(long value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string Ratio(double value) {
  return Fixed(value, 2) + "x";
}
std::string Seconds(double value) {
  return Fixed(value, 3) + " s";
}

struct Row {
  std::string figure, measured, goal, met;
};

class Table {
 public:
  void Add(std::string figure, std::string measured) {
    rows_.push_back({std::move(figure), std::move(measured), "", ""});
  }
  void Add(std::string figure, std::string measured, std::string goal, bool met) {
    rows_.push_back(
        {std::move(figure), std::move(measured), std::move(goal), met ? "yes" : "**no**"});
  }
  void Print(std::ostream& out) const {
    out << "| Figure | Measured | Goal | Met |\n|---|---|---|---|\n";
    for (const Row& row : rows_) {
      out << "| " << row.figure << " | " << row.measured << " | " << row.goal << " | " << row.met
          << " |\n";
    }
  }

 private:
  std::vector<Row> rows_;
};

void Progress(const std::string& text) {
  std::cerr << "bench: " << text << std::endl;
}

// Pins this thread, and the threads it starts from now on, to `cpu` while it
// lives (nothing when negative); `others` are the rest of the cores.
class PinnedTo {
 public:
  explicit PinnedTo(int cpu) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    others_ = saved_;
    if (cpu < 0) return;
    CPU_CLR(cpu, &others_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    pinned_ = true;
  }
  ~PinnedTo() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  PinnedTo(const PinnedTo&) = delete;
  PinnedTo& operator=(const PinnedTo&) = delete;
  std::optional<cpu_set_t> Others() const {
    return pinned_ ? std::optional<cpu_set_t>(others_) : std::nullopt;
  }

 private:
  cpu_set_t saved_, others_;
  bool pinned_ = false;
};

// The core a one-core run uses: the last one this process may use, so that
// the sender, the X server and the rest keep the others.
int OneCore() {
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &set)) return CPU_COUNT(&set) > 1 ? cpu : -1;
  }
  return -1;
}

// The program against the bare views fed directly and the bare receiver, for
// the same texts, `runs` times alternating; the worst run's losses, and
// medians of the times over the runs in which both sides applied every text
// (a side that lost some did less work, so its time is not compared). On
// `cpu` alone when it is not negative, the sender on the other cores; the
// bare receiver is left out then.
void FloodFigures(Table& table, const std::string& what, const std::vector<std::string>& texts,
                  int marked, int runs, double goal = 1.1, int per_second = 0, int cpu = -1) {
  std::vector<double> program_s, settled_s, send_s, views_s, views_settled_s, bare_s;
  std::vector<double> cpu_s, views_cpu_s, repaints, views_repaints, grid_repaints,
      views_grid_repaints, bare_program_s, bare_settled_s;
  int lost = 0, views_lost = 0, bare_lost = 0, out_of_order = 0, equal_runs = 0, bare_equal = 0;
  uint64_t errors = 0, views_errors = 0, bare_errors = 0, superseded = 0;
  for (int run = 0; run < runs; ++run) {
    Progress("flood of " + what + ", run " + std::to_string(run + 1) + " of " +
             std::to_string(runs));
    BareResult bare;
    if (cpu < 0) {
      bare = RunBareReceiver(texts);
      bare_lost = std::max(bare_lost, static_cast<int>(texts.size()) - bare.received);
      bare_errors = std::max(bare_errors, bare.rcvbuf_errors);
    }

    // Which of the two goes first alternates, so that neither always meets a
    // machine warmed up by the other.
    Session::Result sides[2];
    Flood floods[2];
    for (int turn = 0; turn < 2; ++turn) {
      const bool program = (run + turn) % 2 == 0;
      const PinnedTo pinned(cpu);
      Session session(program ? Session::Target::kProgram : Session::Target::kBare);
      Flood& flood = floods[program ? 0 : 1];
      flood.texts = texts;
      if (per_second > 0) flood.interval_ns = 1'000'000'000 / per_second;
      flood.sender_cpus = pinned.Others();
      sides[program ? 0 : 1] = session.Run(flood);
    }
    const Session::Result& got = sides[0];
    const Session::Result& views = sides[1];
    lost = std::max(lost, marked - got.applied);
    errors = std::max(errors, got.rcvbuf_errors);
    out_of_order = std::max(out_of_order, got.out_of_order);
    superseded = std::max(superseded, got.superseded);
    views_lost = std::max(views_lost, marked - views.applied);
    views_errors = std::max(views_errors, views.rcvbuf_errors);
    if (got.applied != marked || views.applied != marked) continue;
    ++equal_runs;
    program_s.push_back(got.seconds);
    settled_s.push_back(got.settled);
    cpu_s.push_back(got.gui_cpu);
    repaints.push_back(got.repaints);
    grid_repaints.push_back(got.grid_repaints);
    send_s.push_back(static_cast<double>(floods[0].last_ns - floods[0].first_ns) / 1e9);
    views_s.push_back(views.seconds);
    views_settled_s.push_back(views.settled);
    views_cpu_s.push_back(views.gui_cpu);
    views_repaints.push_back(views.repaints);
    views_grid_repaints.push_back(views.grid_repaints);
    if (cpu < 0 && bare.received == static_cast<int>(texts.size())) {
      ++bare_equal;
      bare_s.push_back(bare.seconds);
      bare_program_s.push_back(got.seconds);
      bare_settled_s.push_back(got.settled);
    }
  }

  const std::string runs_text = " (" + std::to_string(runs) + " runs)";
  std::string measured = Count(lost) + " of " + Count(marked) + " (RcvbufErrors +" +
                         std::to_string(errors) + ", superseded " +
                         Count(static_cast<long>(superseded));
  if (out_of_order > 0) measured += ", " + Count(out_of_order) + " out of order";
  measured += "; bare views lost " + Count(views_lost) + ", RcvbufErrors +" +
              std::to_string(views_errors) + ")";
  table.Add("Flood, " + what + ": lost, worst run" + runs_text, measured, "0",
            lost == 0 && errors == 0);
  const std::string equal = " (" + std::to_string(equal_runs) + " of " + std::to_string(runs) +
                            " runs in which both applied every line)";
  if (equal_runs == 0) {
    table.Add("Flood, " + what + ": program / bare views",
              "not compared: in no run did both apply every line", "≤ " + Fixed(goal, 2) + "x each",
              false);
    return;
  }
  table.Add("Flood, " + what + ": first sent to last applied, median" + equal,
            Seconds(Median(program_s)) + " (idle again at " + Seconds(Median(settled_s)) +
                ", GUI thread busy " + Seconds(Median(cpu_s)) + ", " +
                Count(std::lround(Median(repaints))) + " pane and " +
                Count(std::lround(Median(grid_repaints))) + " grid repaints, sender busy " +
                Seconds(Median(send_s)) + ")");
  table.Add("Flood, " + what + ": bare views, first sent to last applied, median",
            Seconds(Median(views_s)) + " (idle again at " + Seconds(Median(views_settled_s)) +
                ", GUI thread busy " + Seconds(Median(views_cpu_s)) + ", " +
                Count(std::lround(Median(views_repaints))) + " pane and " +
                Count(std::lround(Median(views_grid_repaints))) + " grid repaints)");
  // Both the time until idle again and the GUI thread's work must keep
  // within the goal; when the sender sets the pace, only the second tells.
  const double idle_ratio = Median(settled_s) / Median(views_settled_s);
  const double cpu_ratio = Median(cpu_s) / Median(views_cpu_s);
  table.Add("Flood, " + what + ": program / bare views, idle again and GUI thread busy",
            Ratio(idle_ratio) + " and " + Ratio(cpu_ratio) +
                " (last applied: " + Ratio(Median(program_s) / Median(views_s)) + ")",
            "≤ " + Fixed(goal, 2) + "x each", idle_ratio <= goal && cpu_ratio <= goal);
  if (cpu >= 0) return;
  if (bare_equal == 0) {
    table.Add("Flood, " + what + ": program / bare receiver",
              "not compared: the bare receiver lost " + Count(bare_lost) + " (RcvbufErrors +" +
                  std::to_string(bare_errors) + ")",
              "≤ 10x", false);
    return;
  }
  // Over the runs in which all three took every line.
  table.Add("Flood, " + what + ": bare receiver, first sent to last taken, median",
            Seconds(Median(bare_s)) + " (worst run lost " + Count(bare_lost) + ", RcvbufErrors +" +
                std::to_string(bare_errors) + ")");
  const double ratio = Median(bare_program_s) / Median(bare_s);
  table.Add("Flood, " + what + ": program (last applied) / bare receiver",
            Ratio(ratio) +
                " (idle again / bare: " + Ratio(Median(bare_settled_s) / Median(bare_s)) + "; " +
                std::to_string(bare_equal) + " runs in which all three took every line)",
            "≤ 10x", ratio <= 10);
}

void LatencyFigures(Table& table, int count, int per_second) {
  Progress("latency, " + Count(count) + " texts at " + Count(per_second) + "/s");
  Session session;
  Flood flood;
  flood.texts = PaneTexts(count);
  flood.interval_ns = 1'000'000'000 / per_second;
  flood.stamp = true;
  const Session::Result got = session.Run(flood);
  const std::string what = "Latency, sent to applied at " + Count(per_second) + "/s";
  table.Add(what + ": p50", Fixed(Percentile(got.latencies_ms, 50), 3) + " ms (" +
                                Count(static_cast<long>(got.latencies_ms.size())) + " of " +
                                Count(count) + " applied)");
  const double p99 = Percentile(got.latencies_ms, 99);
  table.Add(what + ": p99",
            Fixed(p99, 3) + " ms (max " + Fixed(Percentile(got.latencies_ms, 100), 3) + " ms)",
            "< 16 ms", got.applied == count && p99 < 16);
}

void StartupFigures(Table& table, const std::string& program, const std::string& bare, int runs) {
  StartupProbe probe;
  struct Side {
    const std::string& path;
    std::vector<std::string> args;
    std::vector<double> map_ms, rss_mib;
  };
  Side sides[] = {{program, {}, {}, {}},
                  {bare, {"--populated"}, {}, {}},
                  {bare, {}, {}, {}},
                  {bare, {"--label"}, {}, {}}};
  constexpr int kSides = 4;
  for (int run = 0; run < runs; ++run) {
    Progress("start-up run " + std::to_string(run + 1) + " of " + std::to_string(runs));
    // Rotating which goes first keeps warm caches from favouring one side.
    for (int turn = 0; turn < kSides; ++turn) {
      Side& side = sides[(run + turn) % kSides];
      const StartupSample sample = probe.Measure(side.path, side.args, 500);
      side.map_ms.push_back(sample.map_ms);
      side.rss_mib.push_back(static_cast<double>(sample.rss_kb) / 1024);
    }
  }
  const double map_p = Median(sides[0].map_ms), map_b = Median(sides[1].map_ms);
  const double rss_p = Median(sides[0].rss_mib), rss_b = Median(sides[1].rss_mib);
  const std::string runs_text = " (medians of " + std::to_string(runs) + ")";
  table.Add("Start-up, process start to main window mapped" + runs_text,
            Fixed(map_p, 1) + " ms, bare views " + Fixed(map_b, 1) + " ms: " + Ratio(map_p / map_b),
            "≤ 1.1x", map_p / map_b <= 1.1);
  table.Add(
      "Resident memory (VmRSS) 0.5 s after mapping" + runs_text,
      Fixed(rss_p, 1) + " MiB, bare views " + Fixed(rss_b, 1) + " MiB: " + Ratio(rss_p / rss_b),
      "≤ 1.1x", rss_p / rss_b <= 1.1);
  const char* const names[] = {"empty window", "window showing one label (loads the fonts)"};
  for (int i = 0; i < 2; ++i) {
    const double map = Median(sides[2 + i].map_ms), rss = Median(sides[2 + i].rss_mib);
    table.Add(std::string("For comparison: bare ") + names[i],
              Fixed(map, 1) + " ms (program " + Ratio(map_p / map) + "), " + Fixed(rss, 1) +
                  " MiB (program " + Ratio(rss_p / rss) + ")");
  }
}

// Each size in a fresh program, `runs` rounds; medians. The goal is judged on
// the time until the program is idle again, which takes in the layout work
// that a text view does after the last line went in; the time to the last
// applied line depends on how that work fell between the batches.
void GrowthFigures(Table& table, const std::string& what,
                   std::vector<std::string> (*texts)(int count), int runs) {
  constexpr int kSizes[] = {10'000, 20'000, 40'000};
  std::vector<double> applied[3], done[3];
  int lost = 0;
  for (int run = 0; run < runs; ++run) {
    for (int i = 0; i < 3; ++i) {
      Progress("growth, " + Count(kSizes[i]) + " " + what + ", run " + std::to_string(run + 1) +
               " of " + std::to_string(runs));
      Session session;
      Flood flood;
      flood.texts = texts(kSizes[i]);
      const Session::Result got = session.Run(flood);
      lost = std::max(lost, kSizes[i] - got.applied);
      applied[i].push_back(got.seconds);
      done[i].push_back(got.settled);
    }
  }
  double applied_s[3], done_s[3];
  for (int i = 0; i < 3; ++i) {
    applied_s[i] = Median(applied[i]);
    done_s[i] = Median(done[i]);
  }
  auto three = [](const double(&s)[3]) {
    return Seconds(s[0]) + " / " + Seconds(s[1]) + " / " + Seconds(s[2]);
  };
  auto ratios = [](const double(&s)[3]) { return Ratio(s[1] / s[0]) + ", " + Ratio(s[2] / s[1]); };
  const std::string runs_text = " (medians of " + std::to_string(runs) + ")";
  table.Add("Growth, " + what + " 10k / 20k / 40k: first sent to idle again" + runs_text,
            three(done_s) + (lost > 0 ? " (" + Count(lost) + " lost)" : ""));
  const double first = done_s[1] / done_s[0], second = done_s[2] / done_s[1];
  table.Add("Growth, " + what + ": 20k / 10k, 40k / 20k", ratios(done_s), "≤ 2.3x each",
            lost == 0 && first <= 2.3 && second <= 2.3);
  table.Add("Growth, " + what + ": first sent to last applied, and its ratios",
            three(applied_s) + "; " + ratios(applied_s));
}

// 8 KB pane lines of words, `variants` of them.
std::vector<std::string> LargeTexts(int variants) {
  std::vector<std::string> texts;
  for (int v = 0; v < variants; ++v) {
    std::string text = "#ADDPBLIC:DL1ABC Max:";
    for (int word = 0; text.size() < link::kMaxDatagram; ++word) {
      text += " w" + std::to_string(v * 7 + word % 97) + (word % 5 == 0 ? "xyzzy" : "");
    }
    text.resize(link::kMaxDatagram);
    texts.push_back(std::move(text));
  }
  return texts;
}

// What a busy gateway sends, round after round, each with its own values: a
// new client list, the LCD, the status bar, the settings fields, chat on both
// panes, and the client going active and back.
std::vector<std::string> MixedTexts(int rounds) {
  std::vector<std::string> texts;
  for (int r = 0; r < rounds; ++r) {
    const std::string n = std::to_string(r);
    auto chat = [&](const char* key, int count) {
      for (int i = 0; i < count; ++i) {
        texts.push_back(std::string(key) + "DL" + std::to_string(i) + "XY Max: round " + n +
                        ", anyone on the repeater tonight? 73");
      }
    };
    texts.push_back("#CONFIGCGRID:");
    for (int i = 0; i < 20; ++i) {
      texts.push_back("#ADDCGRID:$DL" + std::to_string(i) + "ABC Max$Home QTH " + n +
                      "$2m FM$Berlin$DE$" + std::to_string(r * 100 + i));
    }
    texts.push_back("#CONNECTED:");
    for (int i = 1; i <= 4; ++i) {
      std::string line = "Room " + n + " line " + std::to_string(i);
      line.resize(20, ' ');
      texts.push_back("#LCD" + std::to_string(i) + ":" + line);
    }
    chat("#ADDPBLIC:", 5);
    texts.push_back("#ADDSBAR1:Connected " + n);
    texts.push_back("#ADDSBAR2:Room Test " + n);
    texts.push_back("#ADDSBAR3:12 clients");
    texts.push_back("#ADDSBAR4:DL1ABC talking");
    for (const char* field :
         {"#SYSMANAGER:sys.example.net", "#SYSPORT:10025", "#SERVER:frn.example.net",
          "#SERVERPORT:10024", "#ROOM:Test", "#BANDCH:1", "#BANDCHTEXT:2m | 145.500 | FM",
          "#NAME:Max", "#CALLSIGN:DL1ABC", "#MAIL:max@example.net", "#PASSWORD:secret",
          "#DESCRIPTION:Home station", "#COUNTRY:Germany", "#CITY:Berlin", "#CITYPART:Mitte"}) {
      texts.push_back(field + n);
    }
    chat("#ADDPBLIC:", 5);
    chat("#ADDPRIVATE:", 2);
    texts.push_back("#DISCONNECTED:");
  }
  return texts;
}

std::string Mib(long kb) {
  return Fixed(static_cast<double>(kb) / 1024, 1) + " MiB";
}

// What the program may hold beyond its idle self however long a flood goes on:
// the queue, both panes and the grid at their bounds (a row at most one datagram).
long SumOfBoundsKb() {
  const link::ViewBounds bounds;
  const std::size_t bytes = link::UdpListener::kQueueBytes + 2 * bounds.pane_bytes +
                            bounds.grid_rows * link::kMaxDatagram;
  return static_cast<long>(bytes / 1024);
}

// VmHWM at a few points of the flood and once idle again after it, and the
// first second from which it stays within `flat_kb` of the flood's end and of
// the very last figure.
std::string PeaksOverTime(const std::vector<std::pair<double, long>>& peaks, double seconds,
                          long flat_kb) {
  if (peaks.size() < 2) return "no samples";
  std::string text;
  std::size_t shown = 0;
  for (const double at : {1.0, 2.0, 5.0, 10.0, 20.0, 40.0}) {
    if (at >= seconds) break;
    while (shown < peaks.size() - 2 && peaks[shown].first < at) ++shown;
    if (peaks[shown].first < at) break;
    text += Fixed(peaks[shown].first, 0) + " s " + Mib(peaks[shown].second) + ", ";
  }
  const auto& end = peaks[peaks.size() - 2];
  const auto& last = peaks.back();
  text += "flood's end " + Mib(end.second) + ", idle again " + Mib(last.second);
  // The first sample after which nothing more than `flat_kb` came on top.
  auto flat_from = [&](std::size_t until) {
    std::size_t from = until;
    while (from > 0 && peaks[until].second - peaks[from - 1].second <= flat_kb) --from;
    return from;
  };
  const std::size_t during = flat_from(peaks.size() - 2);
  text += "; within +" + Mib(flat_kb) + " of the flood's end from " +
          Fixed(peaks[during].first, 0) + " s";
  const std::size_t overall = flat_from(peaks.size() - 1);
  text += overall + 1 == peaks.size()
              ? ", of the last figure only once idle again"
              : ", of the last figure from " + Fixed(peaks[overall].first, 0) + " s";
  return text;
}

void HostileFigures(Table& table, const std::string& program, const std::string& what,
                    const std::vector<std::string>& texts, double seconds, int cpu = -1) {
  Progress("hostile flood: " + what);
  const FloodUnderInput got = RunFloodUnderInput(program, texts, seconds, cpu);
  const std::string head = "Hostile, " + what + ": ";
  const long bound_kb = got.idle_kb + SumOfBoundsKb();
  // The kernel's per-thread counts make VmHWM a little approximate.
  const long growth_kb = std::max(got.peak_kb - got.early_peak_kb, 0L);
  // Flat: after the first seconds it grows by less than a fiftieth of the bounds.
  const bool flat = got.early_peak_kb > 0 && growth_kb <= SumOfBoundsKb() / 50;
  table.Add(head + "peak memory (VmHWM): after " + Fixed(kEarlySeconds, 0) +
                " s / at the flood's end / once idle again; idle + sum of bounds",
            Mib(got.early_peak_kb) + " / " + Mib(got.flood_end_kb) + " / " + Mib(got.peak_kb) +
                " (+" + Mib(growth_kb) + "); " + Mib(got.idle_kb) + " idle + " +
                Mib(SumOfBoundsKb()) + " (queue, two panes, grid) = " + Mib(bound_kb),
            "flat after " + Fixed(kEarlySeconds, 0) + " s (+≤ " + Mib(SumOfBoundsKb() / 50) +
                "), ≤ idle + bounds",
            got.survived && flat && got.peak_kb <= bound_kb);
  table.Add(head + "peak memory over time, and from when it is flat",
            PeaksOverTime(got.peaks, seconds, SumOfBoundsKb() / 50));
  const double p99 = Percentile(got.clicks_ms, 99);
  std::string clicks = Fixed(Percentile(got.clicks_ms, 50), 1) + " ms / " + Fixed(p99, 1) +
                       " ms (max " + Fixed(Percentile(got.clicks_ms, 100), 1) + " ms, " +
                       Count(static_cast<long>(got.clicks_ms.size())) + " clicks";
  if (got.clicks_unanswered > 0) clicks += ", one unanswered for 30 s";
  table.Add(head + "click to effect, p50 / p99", clicks + ")", "p99 ≤ 100 ms",
            got.survived && got.clicks_unanswered == 0 && !got.clicks_ms.empty() && p99 <= 100);
  std::string after = Count(static_cast<long>(got.sent)) + " sent (" +
                      Count(static_cast<long>(static_cast<double>(got.sent) / seconds)) +
                      "/s), RcvbufErrors +" + Count(static_cast<long>(got.rcvbuf_errors)) + ", " +
                      Count(static_cast<long>(got.replies)) + " replies; ";
  if (!got.survived) {
    after += "the program ended";
  } else {
    after += "idle again after " + Seconds(got.idle_again_s) + " at " + Mib(got.after_kb);
    if (got.click_after_ms > 0) after += ", a click then " + Fixed(got.click_after_ms, 1) + " ms";
  }
  table.Add(head + "sent, dropped, afterwards", after);
}

// Wake-ups per second while nothing arrives, the program against the bare
// views with their receiving thread (`bare_window --feed`), each focused as a
// desktop would: at rest after start-up, and after a round of a busy gateway's
// texts once everything it set going is over.
void IdleFigures(Table& table, const std::string& program, const std::string& bare,
                 double seconds) {
  struct Case {
    std::string what;
    std::vector<std::string> traffic;
    double settle_s;
  };
  const Case cases[] = {
      {"at rest, from " + Fixed(kIdleSettleSeconds, 0) + " s after the window mapped",
       {},
       kIdleSettleSeconds},
      {"after a round of the mixed keys, from " + Fixed(kIdleSettleSeconds, 0) +
           " s after its last text",
       MixedTexts(1), kIdleSettleSeconds}};
  auto per_second = [](long count, double s) {
    return Fixed(static_cast<double>(count) / s, 2) + "/s (" + Count(count) + " in " + Fixed(s, 0) +
           " s)";
  };
  auto each = [](const IdleWakeups& got) {
    std::string text;
    for (const ThreadWakeups& thread : got.threads) {
      if (!text.empty()) text += ", ";
      text += thread.name + " " + Count(thread.wakeups);
    }
    if (got.started > 0 || got.ended > 0) {
      text += "; threads started " + std::to_string(got.started) + ", ended " +
              std::to_string(got.ended);
    }
    return text;
  };
  for (const Case& c : cases) {
    Progress("idle " + c.what + ", program");
    const IdleWakeups got = RunIdle(program, {}, c.traffic, c.settle_s, seconds);
    Progress("idle " + c.what + ", bare views");
    const IdleWakeups floor = RunIdle(bare, {"--feed"}, c.traffic, c.settle_s, seconds);
    const std::string head = "Idle, nothing arriving for " + Fixed(seconds, 0) + " s, " + c.what +
                             (got.session_bus ? ", with a session bus" : ", no session bus") +
                             ": wake-ups (context switches) ";
    const long listener = got.Of("tessaloom-udp");
    const long receiver = floor.Of("bare-feed");
    table.Add(head + "of the receiving thread",
              (listener < 0 ? std::string("no tessaloom-udp thread")
                            : per_second(listener, got.seconds)) +
                  "; bare views' receiver " +
                  (receiver < 0 ? std::string("none") : per_second(receiver, floor.seconds)),
              "0/s", got.survived && listener == 0);
    // A thread that came or went meanwhile woke at least once.
    const long all = got.Total() + got.started + got.ended;
    const long floor_all = floor.Total() + floor.started + floor.ended;
    table.Add(head + "of every thread",
              per_second(all, got.seconds) + " (" + each(got) + "); bare views " +
                  per_second(floor_all, floor.seconds) + " (" + each(floor) + ")",
              "0/s", got.survived && all == 0);
  }
}

// The gateway heard again after a flood, and the 8 KB rate taken without a
// kernel drop, each with the program, the program it replaced (when given)
// and the floor on one core.
void RecoveryFigures(Table& table, const std::string& program, const std::string& old,
                     const std::string& bare, bool rates_too) {
  const int cpu = OneCore();
  struct Side {
    std::string name, path;
    std::vector<std::string> args;
  };
  std::vector<Side> sides = {{"program", program, {}}};
  if (!old.empty()) sides.push_back({"fe97619", old, {}});
  sides.push_back({"floor", bare, {"--feed"}});
  const std::string core = cpu >= 0 ? "1 core" : "all cores";
  constexpr double kFloodSeconds = 5;
  // Full speed, which only a bounded queue survives, and a pace all three do.
  constexpr int kPaces[] = {0, 2000};
  std::string sentinel[2], rates;
  bool sentinel_met[2] = {true, true}, rate_known = true;
  int program_rate = 0, floor_rate = 0;
  const std::vector<int> steps = {250, 500, 1000, 2000, 4000, 8000, 16000, 32000, 64000};
  for (const Side& side : sides) {
    for (int pace = 0; pace < 2; ++pace) {
      Progress("recovery: sentinel after an 8 KB flood, " + side.name);
      const SentinelAfterFlood got = RunSentinelAfterFlood(side.path, side.args, LargeTexts(16),
                                                           kFloodSeconds, kPaces[pace], cpu);
      std::string& text = sentinel[pace];
      if (!text.empty()) text += "; ";
      text += side.name + " " +
              (got.sentinel_ms >= 0 ? Fixed(got.sentinel_ms, 1) + " ms"
                                    : std::string(got.survived ? "never (120 s)" : "none")) +
              " (" + Count(static_cast<long>(got.sent)) + " sent, RcvbufErrors +" +
              Count(static_cast<long>(got.rcvbuf_errors)) +
              (got.survived ? "" : ", the program ended") + ")";
      if (side.name == "program") {
        sentinel_met[pace] = got.survived && got.sentinel_ms >= 0 && got.sentinel_ms <= 100;
      }
    }

    if (!rates_too) continue;
    Progress("recovery: 8 KB rate without kernel drops, " + side.name);
    const std::vector<RateStep> taken =
        RunRateSteps(side.path, side.args, LargeTexts(1).front(), steps, 3, cpu);
    int best = 0;
    std::string first_drop = "none up to " + Count(steps.back()) + "/s";
    for (const RateStep& step : taken) {
      if (step.rcvbuf_errors == 0 && step.survived) {
        best = step.per_second;
      } else {
        first_drop = Count(static_cast<long>(step.rcvbuf_errors)) + " of " +
                     Count(static_cast<long>(step.sent)) + " dropped at " + Count(step.per_second) +
                     "/s" + (step.survived ? "" : ", the program ended");
      }
    }
    if (!rates.empty()) rates += "; ";
    rates += side.name + " " + (best > 0 ? Count(best) + "/s" : std::string("none")) + " (" +
             first_drop + ")";
    if (side.name == "program") program_rate = best;
    if (side.name == "floor") floor_rate = best;
    rate_known = rate_known && best > 0;
  }
  for (int pace = 0; pace < 2; ++pace) {
    const std::string how =
        kPaces[pace] == 0 ? "at full speed" : "at " + Count(kPaces[pace]) + "/s";
    std::string figure = "After 8 KB lines ";
    figure += how;
    figure += " for " + Fixed(kFloodSeconds, 0) + " s, ";
    figure += core;
    figure += ": flood's end to \"#CONNECTED:\" applied (its \"#LOGIN:\" back)";
    table.Add(figure, sentinel[pace], "program ≤ 100 ms", sentinel_met[pace]);
  }
  if (!rates_too) return;
  const std::string ratio =
      floor_rate > 0
          ? " (program / floor " + Ratio(static_cast<double>(program_rate) / floor_rate) + ")"
          : "";
  table.Add("8 KB lines, " + core + ", 3 s per rate: highest rate without a kernel drop",
            rates + ratio, "program ≥ floor", rate_known && program_rate >= floor_rate);
}

void ResizeFigures(Table& table, const std::string& program, int lines) {
  Progress("resize with " + Count(lines) + " pane lines");
  const ResizePing got = RunResizePing(program, lines);
  double worst = 0;
  bool answered = !got.pings_ms.empty();
  for (double ms : got.pings_ms) {
    worst = std::max(worst, ms);
    answered = answered && ms >= 0;
  }
  const std::string head = "Hostile, " + Count(lines) + " pane lines, then 994 → 1194 px: ";
  table.Add(head + "round trip right after the resize",
            Fixed(got.pings_ms.empty() ? -1 : got.pings_ms.front(), 1) + " ms, worst " +
                Fixed(worst, 1) + " ms of " + Count(static_cast<long>(got.pings_ms.size())) +
                " pings until quiet again " + Seconds(got.rewrap_s) + " after it (at rest " +
                Fixed(got.idle_ping_ms, 1) + " ms)",
            "≤ 50 ms", answered && worst <= 50);
  table.Add(head + "filling the pane",
            Count(got.lines_sent) + " sent, RcvbufErrors +" +
                Count(static_cast<long>(got.rcvbuf_errors)) + ", quiet after " +
                Seconds(got.fill_s) + "; the pane keeps at most " +
                Count(static_cast<long>(link::ViewBounds{}.pane_lines)) + " lines");
}

const std::set<std::string> kPhases = {
    "startup",           "flood",         "flood-pane",  "flood-grid",     "flood-grid-bound",
    "flood-pane-paced",  "latency",       "growth",      "growth-pane",    "growth-grid",
    "hostile",           "hostile-large", "hostile-mix", "hostile-resize", "recovery",
    "recovery-sentinel", "idle"};

int Main(int argc, char** argv) {
  std::string program = TESSALOOM_PROGRAM;
  std::string bare = TESSALOOM_BARE_WINDOW;
  std::string old;  // the program as it was before, for the recovery figures
  int startup_runs = 7;
  int flood_runs = 5;
  int growth_runs = 3;
  double idle_seconds = 60;
  std::set<std::string> phases;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--bare" && i + 1 < argc) {
      bare = argv[++i];
    } else if (arg == "--old" && i + 1 < argc) {
      old = argv[++i];
    } else if (arg == "--startup-runs" && i + 1 < argc) {
      startup_runs = std::stoi(argv[++i]);
    } else if (arg == "--growth-runs" && i + 1 < argc) {
      growth_runs = std::stoi(argv[++i]);
    } else if (arg == "--idle-seconds" && i + 1 < argc) {
      idle_seconds = std::stod(argv[++i]);
    } else if (arg == "--flood-runs" && i + 1 < argc) {
      flood_runs = std::stoi(argv[++i]);
    } else if (kPhases.count(arg) > 0) {
      phases.insert(arg);
    } else {
      std::cerr
          << "usage: " << argv[0]
          << " [--program PATH] [--bare PATH] [--old PATH] [--startup-runs N] [--flood-runs N]"
             " [--growth-runs N] [--idle-seconds S]"
             " [startup] [flood[-pane|-grid]] [latency] [growth[-pane|-grid]]"
             " [hostile[-large|-mix|-resize]] [recovery[-sentinel]] [idle]\n";
      return 2;
    }
  }
  // "flood" stands for both of its parts, "flood-pane" for one of them.
  auto wanted = [&](const std::string& phase) {
    const std::string group = phase.substr(0, phase.find('-'));
    return phases.empty() || phases.count(phase) > 0 || phases.count(group) > 0;
  };

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "bench: no X display\n";
    return 1;
  }
  Table table;
  // The in-process sessions hold the ports only while they run.
  if (wanted("startup")) StartupFigures(table, program, bare, startup_runs);
  if (wanted("flood-pane")) {
    FloodFigures(table, "100,000 pane lines", PaneTexts(100'000), 100'000, flood_runs);
    // A small machine's figure: the program and the bare views on one core.
    if (OneCore() >= 0) {
      FloodFigures(table, "100,000 pane lines on 1 core", PaneTexts(100'000), 100'000, flood_runs,
                   1.1, 0, OneCore());
    }
  }
  if (wanted("flood-grid")) {
    FloodFigures(table, "#CONFIGCGRID: and 10,000 grid rows", GridTexts(10'000), 10'000,
                 flood_runs);
  }
  if (wanted("flood-pane-paced")) {
    // Slower than the program takes them: nothing is lost, and the time
    // until idle again is the GUI thread's own.
    FloodFigures(table, "100,000 pane lines at 50,000/s", PaneTexts(100'000), 100'000, flood_runs,
                 1.05, 50'000);
  }
  if (wanted("flood-grid-bound")) {
    // Beyond the bound both sides drop the oldest rows, a thousand at once.
    FloodFigures(table, "#CONFIGCGRID: and 30,000 grid rows, beyond the bound", GridTexts(30'000),
                 30'000, flood_runs, 1.2);
  }
  if (wanted("latency")) LatencyFigures(table, 5'000, 1'000);
  if (wanted("growth-pane")) GrowthFigures(table, "pane lines", PaneTexts, growth_runs);
  if (wanted("growth-grid")) {
    GrowthFigures(
        table, "grid rows",
        [](int count) {
          std::vector<std::string> texts = GridTexts(count);
          texts.erase(texts.begin());
          return texts;
        },
        growth_runs);
  }
  if (wanted("hostile-large")) {
    HostileFigures(table, program, "8 KB datagrams at full speed for 20 s", LargeTexts(16), 20);
    HostileFigures(table, program, "8 KB datagrams at full speed for 20 s, program on 1 core",
                   LargeTexts(16), 20, OneCore());
  }
  if (wanted("hostile-mix")) {
    HostileFigures(table, program, "mixed keys at full speed for 60 s", MixedTexts(64), 60);
  }
  if (wanted("hostile-resize")) ResizeFigures(table, program, 1'000'000);
  // "recovery-sentinel": the sentinel figures alone, without the rate steps.
  if (wanted("recovery") || wanted("recovery-sentinel")) {
    RecoveryFigures(table, program, old, bare, wanted("recovery"));
  }
  if (wanted("idle")) IdleFigures(table, program, bare, idle_seconds);
  table.Print(std::cout);
  return 0;
}

}  // namespace
}  // namespace tessaloom::bench

int main(int argc, char** argv) {
  try {
    return tessaloom::bench::Main(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "bench: " << error.what() << "\n";
    return 1;
  }
}
