// The real program in this process, its main window shown under the X server,
// or the fair floor (bare_views.c) in its place, watched only through what
// their widgets report: the public pane's buffer and the client grid's store
// emit a signal for every line or row they take.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "bench/bare_views.h"
#include "bench/harness.h"

namespace tessaloom::bench {

class Session {
 public:
  enum class Target { kProgram, kBare };
  // A fresh working directory whose settings name 127.0.0.2 as the gateway,
  // then the program (or the bare views with their feed), shown and left to
  // settle.
  explicit Session(Target target = Target::kProgram);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  struct Result {
    int applied = 0;        // distinct sequence numbers seen
    int out_of_order = 0;   // seen after a higher one
    double seconds = 0;     // first send to last applied
    double settled = 0;     // first send to the main loop going idle after it
    double gui_cpu = 0;     // the main thread's CPU time from the start to going idle
    int repaints = 0;       // expose events of the public pane
    int grid_repaints = 0;  // and of the client grid
    uint64_t rcvbuf_errors = 0;
    uint64_t superseded = 0;           // dropped from the program's queue to make room
    std::vector<double> latencies_ms;  // for texts that carry their send time
  };

  // Sends `flood` from the gateway's address while the main loop runs as in
  // the program, until every text was applied and the loop went idle, or the
  // loop went idle and nothing came for a second.
  Result Run(Flood& flood);

 private:
  static void OnInsertText(GtkTextBuffer*, GtkTextIter*, gchar* text, gint length, gpointer self);
  static void OnRowInserted(GtkTreeModel* model, GtkTreePath*, GtkTreeIter* iter, gpointer self);
  static gboolean OnCheck(gpointer self);
  static gboolean OnExpose(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnGridExpose(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnIdle(gpointer self);
  void Seen(std::string_view text);

  std::string previous_dir_;
  std::string dir_;
  std::unique_ptr<app::Application> app_;
  BareViews* bare_ = nullptr;
  BareFeed* feed_ = nullptr;
  GtkTextBuffer* pane_ = nullptr;
  GtkTreeModel* grid_ = nullptr;
  gulong pane_handler_ = 0;
  gulong grid_handler_ = 0;
  GtkWidget* pane_view_ = nullptr;
  gulong expose_handler_ = 0;
  GtkWidget* grid_view_ = nullptr;
  gulong grid_expose_handler_ = 0;
  int repaints_ = 0;
  int grid_repaints_ = 0;

  // State of the run in progress.
  Flood* flood_ = nullptr;
  std::vector<char> seen_;
  int applied_ = 0;
  int highest_ = -1;
  int out_of_order_ = 0;
  int64_t last_applied_ns_ = 0;
  // A lowest-priority idle runs only once the program has nothing else to do:
  // every queued datagram applied, every redraw and layout done.
  guint idle_ = 0;
  int64_t settled_ns_ = 0;
  int64_t settled_cpu_ns_ = 0;
  int64_t deadline_ns_ = 0;
  std::vector<double> latencies_ms_;
};

// Runs the main loop for `ms` milliseconds.
void RunLoopFor(int ms);

}  // namespace tessaloom::bench
