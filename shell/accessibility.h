// What a screen reader needs beyond the toolkit's own accessible objects:
// spoken announcements, and the table facts GAIL leaves out for tree views.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaloom::shell {

// Speaks short texts through an accessible notification placed inside a
// widget (a screen reader presents a notification appearing there, wherever
// the focus is). Texts are coalesced: what arrives within a short pause goes
// out as one announcement, at most one every kPause, so a flood raises a
// handful. Costs nothing visible; without an assistive technology listening
// the events go nowhere.
class Announcer {
 public:
  static constexpr guint kGather = 150;  // ms from the first text to its announcement
  static constexpr guint kPause = 500;   // ms at least between two announcements

  // `several` words a burst: "<count> <several>"; without it the newest text
  // stands for the burst.
  Announcer(GtkWidget* host, std::string several = {});
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  void Announce(std::string_view text, std::size_t count = 1);

 private:
  static gboolean Flush(gpointer self);
  void Schedule();

  AtkObject* notification_ = nullptr;
  std::string several_;
  std::string latest_;
  std::size_t pending_ = 0;
  guint timer_ = 0;
  gint64 last_ = 0;  // monotonic µs of the last announcement
};

// Completes the accessible table of a tree view: each cell spans one row and
// one column (GAIL answers 0, so a screen reader finds no column header for a
// cell), and the cells of the selected row count as showing, so the whole row
// is read, also the columns scrolled out of sight. Does nothing without GAIL.
void CompleteTreeViewAccessible(GtkTreeView* view);

}  // namespace tessaloom::shell
