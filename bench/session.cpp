/*
 * Measures how fast a GTK main loop takes in a flood of UDP texts, either in the whole application
 * or in a bare pair of views. The constructor builds the chosen target and hooks signals on its
 * text buffer, list model and widgets; Run sends the flood from a second thread while the loop
 * runs here. Signal handlers tick off each sequence mark as it reaches a model, a low-priority
 * idle notes when the loop has caught up, and a timer ends the loop. The sending thread reports
 * its progress only through the Flood's atomics.
 */
#include "bench/session.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tessaloom::bench {

namespace {

// CPU time of the calling thread alone, so the flood's sending thread adds nothing to the figure.
int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

gboolean Quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

void RunLoopFor(int ms) {
  g_timeout_add(static_cast<guint>(ms), Quit, nullptr);
  gtk_main();
}

Session::Session(Target target) {
  char pattern[] = "/tmp/tessaloom-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  previous_dir_ = std::filesystem::current_path();
  // The working directory belongs to the whole process, so two sessions must not overlap; the
  // destructor puts the old one back.
  std::filesystem::current_path(dir_);
  std::ofstream(dir_ + "/tessaloom.ini") << "[GENERAL]\nFRNCIP=127.0.0.2\n";

  GtkWidget* window = nullptr;
  if (target == Target::kProgram) {
    app_ = std::make_unique<app::Application>();
    app_->Show();
    window = GTK_WIDGET(app_->Form1().Window());
    pane_view_ = app_->Form1().Control("publicMessages");
    grid_view_ = app_->Form1().Control("gw1clientGrid");
  } else {
    bare_ = bare_views_new();
    window = bare_views_window(bare_);
    gtk_widget_show(window);
    feed_ = bare_feed_start(bare_);
    if (feed_ == nullptr) throw std::runtime_error("the bare feed cannot bind 0.0.0.0:8887");
    pane_view_ = GTK_WIDGET(bare_views_pane(bare_));
    grid_view_ = GTK_WIDGET(bare_views_grid(bare_));
  }
  pane_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(pane_view_));
  grid_ = gtk_tree_view_get_model(GTK_TREE_VIEW(grid_view_));
  RunLoopFor(300);
  if (!gtk_widget_get_mapped(window)) throw std::runtime_error("the main window was not mapped");
  // Connected only after the 300 ms loop above, so texts from start-up never reach the handlers.
  pane_handler_ = g_signal_connect_after(pane_, "insert-text", G_CALLBACK(OnInsertText), this);
  grid_handler_ = g_signal_connect_after(grid_, "row-inserted", G_CALLBACK(OnRowInserted), this);
  expose_handler_ = g_signal_connect(pane_view_, "expose-event", G_CALLBACK(OnExpose), this);
  grid_expose_handler_ =
      g_signal_connect(grid_view_, "expose-event", G_CALLBACK(OnGridExpose), this);
}

Session::~Session() {
  // The idle and the handlers hold a bare pointer to this session, and the handler ids need live
  // objects, so both go before the widgets do.
  if (idle_ != 0) g_source_remove(idle_);
  g_signal_handler_disconnect(pane_, pane_handler_);
  g_signal_handler_disconnect(grid_, grid_handler_);
  g_signal_handler_disconnect(pane_view_, expose_handler_);
  g_signal_handler_disconnect(grid_view_, grid_expose_handler_);
  app_.reset();
  if (feed_ != nullptr) bare_feed_stop(feed_);
  if (bare_ != nullptr) bare_views_free(bare_);
  RunLoopFor(20);
  std::filesystem::current_path(previous_dir_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Session::OnInsertText(GtkTextBuffer*, GtkTextIter*, gchar* text, gint length, gpointer self) {
  static_cast<Session*>(self)->Seen(std::string_view(text, static_cast<std::size_t>(length)));
}

void Session::OnRowInserted(GtkTreeModel* model, GtkTreePath*, GtkTreeIter* iter, gpointer self) {
  // The client ID column carries the mark.
  gchar* id = nullptr;
  // The get allocates a copy, hence the free below. A row inserted before its cells are filled
  // gives null here and is not counted.
  gtk_tree_model_get(model, iter, 5, &id, -1);
  if (id != nullptr) static_cast<Session*>(self)->Seen(id);
  g_free(id);
}

void Session::Seen(std::string_view text) {
  if (flood_ == nullptr) return;
  const int64_t now = NowNs();
  for (const Mark& mark : FindMarks(text)) {
    // A repeated mark counts once, and a number outside this run's range is skipped, which also
    // keeps the index in bounds.
    if (mark.seq < 0 || static_cast<std::size_t>(mark.seq) >= seen_.size() || seen_[mark.seq]) {
      continue;
    }
    seen_[mark.seq] = 1;
    ++applied_;
    // Arrivals 0, 2, 1, 3 count one out of order: 1 comes below the highest so far, 2, and 3
    // raises it again.
    if (mark.seq < highest_) {
      ++out_of_order_;
    } else {
      highest_ = mark.seq;
    }
    last_applied_ns_ = now;
    if (mark.sent_ns > 0) latencies_ms_.push_back(static_cast<double>(now - mark.sent_ns) / 1e6);
  }
  // Low priority lets pending input, layout and redraws go first, so the idle fires once the loop
  // has nothing better to do. At most one is pending; a later text queues a new one.
  if (idle_ == 0) idle_ = g_idle_add_full(G_PRIORITY_LOW, OnIdle, this, nullptr);
}

gboolean Session::OnIdle(gpointer data) {
  Session& self = *static_cast<Session*>(data);
  self.settled_ns_ = NowNs();
  self.settled_cpu_ns_ = ThreadCpuNs();
  self.idle_ = 0;
  return G_SOURCE_REMOVE;
}

gboolean Session::OnExpose(GtkWidget*, GdkEvent*, gpointer self) {
  // FALSE lets the widget's own drawing go on.
  ++static_cast<Session*>(self)->repaints_;
  return FALSE;
}

gboolean Session::OnGridExpose(GtkWidget*, GdkEvent* event, gpointer self) {
  // The rows' window only: the header buttons have windows of their own.
  auto& session = *static_cast<Session*>(self);
  if (event->expose.window == gtk_tree_view_get_bin_window(GTK_TREE_VIEW(session.grid_view_))) {
    ++session.grid_repaints_;
  }
  return FALSE;
}

gboolean Session::OnCheck(gpointer data) {
  Session& self = *static_cast<Session*>(data);
  const int64_t now = NowNs();
  if (now > self.deadline_ns_) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  // A pending idle means applied texts are still being laid out or painted, so the run may not end
  // yet.
  if (!self.flood_->done.load() || self.idle_ != 0) return G_SOURCE_CONTINUE;
  if (static_cast<std::size_t>(self.applied_) == self.seen_.size()) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  // Idle and still short of texts: give the kernel and the listener a second.
  const int64_t last = std::max(self.last_applied_ns_, self.flood_->last_ns.load());
  if (now - last > 1'000'000'000) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

Session::Result Session::Run(Flood& flood) {
  flood_ = &flood;
  // Texts without a mark (such as "#CONFIGCGRID:") are sent but not counted.
  int expected = 0;
  for (const std::string& text : flood.texts) {
    // Marks 0, 1 and 2 give three slots. Numbers should run from 0 without gaps, as an unused slot
    // is never filled and the run then ends only after the quiet second.
    for (const Mark& mark : FindMarks(text)) expected = std::max(expected, mark.seq + 1);
  }
  seen_.assign(static_cast<std::size_t>(expected), 0);
  applied_ = 0;
  highest_ = -1;
  out_of_order_ = 0;
  last_applied_ns_ = 0;
  settled_ns_ = 0;
  latencies_ms_.clear();
  repaints_ = 0;
  grid_repaints_ = 0;
  deadline_ns_ = NowNs() + 120'000'000'000;

  const uint64_t errors_before = RcvbufErrors();
  const int64_t cpu_before = ThreadCpuNs();
  GatewaySender sender;
  g_timeout_add(10, OnCheck, this);
  std::thread thread([&] { flood.Run(sender); });
  gtk_main();
  // After the deadline the loop can end with texts still being sent; the join keeps the flood and
  // the sender alive until the thread is through.
  thread.join();

  Result result;
  result.applied = applied_;
  result.out_of_order = out_of_order_;
  result.seconds =
      applied_ > 0 ? static_cast<double>(last_applied_ns_ - flood.first_ns.load()) / 1e9 : 0;
  // An idle time older than the last applied text belongs to an earlier burst, so it gives 0
  // instead of a settling time.
  result.settled = settled_ns_ >= last_applied_ns_ && applied_ > 0
                       ? static_cast<double>(settled_ns_ - flood.first_ns.load()) / 1e9
                       : 0;
  result.repaints = repaints_;
  result.grid_repaints = grid_repaints_;
  result.gui_cpu = static_cast<double>(settled_cpu_ns_ - cpu_before) / 1e9;
  result.rcvbuf_errors = RcvbufErrors() - errors_before;
  if (app_) result.superseded = app_->Form1().Listener().Superseded();
  result.latencies_ms = std::move(latencies_ms_);
  // The flood belongs to the caller; with null here, texts that arrive late are ignored.
  flood_ = nullptr;
  return result;
}

}  // namespace tessaloom::bench
