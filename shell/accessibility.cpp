/*
 * Sends gathered texts to screen readers and patches GAIL's accessibles for tree views. Announce
 * only stores a text and arms a one-shot GLib timer; Flush, called by the main loop, sends what
 * has gathered by then, so an Announcer needs a running loop, and its unlocked members belong to
 * that loop's thread. The tree view part changes type structures, not one widget: empty table
 * slots are filled, and a cell class method is replaced by TextCellStates, which calls the saved
 * original first. The changes thus reach other tree views with the same accessible types.
 */
#include "shell/accessibility.h"

#include <algorithm>
#include <utility>

namespace tessaloom::shell {

Announcer::Announcer(GtkWidget* host, std::string several) : several_(std::move(several)) {
  notification_ = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
  atk_object_set_role(notification_, ATK_ROLE_NOTIFICATION);
  atk_object_set_parent(notification_, gtk_widget_get_accessible(host));
}

Announcer::~Announcer() {
  // The timer holds a raw pointer to this object; left armed, it would run Flush on freed memory.
  if (timer_ != 0) g_source_remove(timer_);
  g_object_unref(notification_);
}

void Announcer::Announce(std::string_view text, std::size_t count) {
  if (count == 0) return;
  latest_.assign(text);
  pending_ += count;
  Schedule();
}

void Announcer::Schedule() {
  if (timer_ != 0) return;
  const gint64 now = g_get_monotonic_time();
  gint64 wait = kGather;
  // `last_` counts microseconds, the timer milliseconds. If the last announcement was 200 ms ago,
  // 300 ms remain and win over kGather; after 600 ms the rest is -100 and kGather's 150 applies.
  if (last_ != 0) wait = std::max<gint64>(wait, (last_ + gint64{kPause} * 1000 - now) / 1000);
  timer_ = g_timeout_add(static_cast<guint>(wait), Flush, this);
}

gboolean Announcer::Flush(gpointer data) {
  auto* self = static_cast<Announcer*>(data);
  // Returning G_SOURCE_REMOVE ends this source. A stale id would keep Schedule from ever arming
  // another timer.
  self->timer_ = 0;
  self->last_ = g_get_monotonic_time();
  const std::string text = self->pending_ > 1 && !self->several_.empty()
                               ? std::to_string(self->pending_) + " " + self->several_
                               : self->latest_;
  self->pending_ = 0;
  atk_object_set_name(self->notification_, text.c_str());
  // A screen reader presents a notification as it appears.
  atk_object_notify_state_change(self->notification_, ATK_STATE_SHOWING, FALSE);
  atk_object_notify_state_change(self->notification_, ATK_STATE_SHOWING, TRUE);
  return G_SOURCE_REMOVE;
}

namespace {

gint OneCell(AtkTable* table, gint row, gint column) {
  return row >= 0 && column >= 0 && row < atk_table_get_n_rows(table) &&
                 column < atk_table_get_n_columns(table)
             ? 1
             : 0;
}

AtkStateSet* (*text_cell_states)(AtkObject*) = nullptr;

// The row under the cursor is the one the operator is on; all of it counts as
// on screen, so it is read whole.
AtkStateSet* TextCellStates(AtkObject* cell) {
  // The reference received here is passed on to the caller, so no path below releases it.
  AtkStateSet* states = text_cell_states(cell);
  AtkObject* parent = atk_object_get_parent(cell);
  if (!ATK_IS_TABLE(parent) || !GTK_IS_ACCESSIBLE(parent) ||
      !atk_state_set_contains_state(states, ATK_STATE_VISIBLE)) {
    return states;
  }
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(parent));
  if (!GTK_IS_TREE_VIEW(widget)) return states;
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(widget), &cursor, nullptr);
  if (cursor == nullptr) return states;
  // GAIL's cells have no AtkTableCell; their index is how the table places them.
  AtkTableIface* table = ATK_TABLE_GET_IFACE(parent);
  const gint row =
      table->get_row_at_index != nullptr
          ? table->get_row_at_index(ATK_TABLE(parent), atk_object_get_index_in_parent(cell))
          : -1;
  // A path of depth 1 is a top-level row, whose only index can be compared with the table's row
  // number.
  if (gtk_tree_path_get_depth(cursor) == 1 && gtk_tree_path_get_indices(cursor)[0] == row) {
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
  }
  gtk_tree_path_free(cursor);
  return states;
}

}  // namespace

void CompleteTreeViewAccessible(GtkTreeView* view) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(view));
  if (!ATK_IS_TABLE(accessible)) return;  // no GAIL loaded
  auto* table = static_cast<AtkTableIface*>(
      g_type_interface_peek(G_OBJECT_GET_CLASS(accessible), ATK_TYPE_TABLE));
  if (table != nullptr) {
    if (table->get_column_extent_at == nullptr) table->get_column_extent_at = OneCell;
    if (table->get_row_extent_at == nullptr) table->get_row_extent_at = OneCell;
  }
  // The type of a text cell's accessible, registered by GAIL on first use.
  AtkObjectFactory* factory =
      atk_registry_get_factory(atk_get_default_registry(), GTK_TYPE_CELL_RENDERER_TEXT);
  const GType text_cell = factory != nullptr ? atk_object_factory_get_accessible_type(factory) : 0;
  // A second pass would save TextCellStates as its own original and recurse without end.
  if (g_type_is_a(text_cell, ATK_TYPE_OBJECT) && text_cell_states == nullptr) {
    // Kept for the program's life: the class is patched once.
    auto* cell_class = static_cast<AtkObjectClass*>(g_type_class_ref(text_cell));
    text_cell_states = cell_class->ref_state_set;
    cell_class->ref_state_set = TextCellStates;
  }
}

}  // namespace tessaloom::shell
