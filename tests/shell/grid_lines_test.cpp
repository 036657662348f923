// The column lines drawn where repainted look exactly as the tree view's own.
#include "shell/grid_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kColumns = 5;

// Two views of one store side by side in one window: the toolkit draws all
// lines of the first, the second's column lines are ours.
class GridLinesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    store_ = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                G_TYPE_STRING, G_TYPE_STRING);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* box = gtk_hbox_new(TRUE, 8);
    for (GtkTreeView*& view : views_) {
      GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_ALWAYS,
                                     GTK_POLICY_ALWAYS);
      view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_)));
      const int widths[kColumns] = {61, 80, 47, 90, 70};
      for (int i = 0; i < kColumns; ++i) {
        GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
            "Title", gtk_cell_renderer_text_new(), "text", i, nullptr);
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, widths[i]);
        gtk_tree_view_append_column(view, column);
      }
      gtk_tree_view_set_fixed_height_mode(view, TRUE);
      gtk_tree_view_set_grid_lines(view, GTK_TREE_VIEW_GRID_LINES_BOTH);
      gtk_widget_set_size_request(scroll, 250, 260);  // narrower than the columns
      gtk_container_add(GTK_CONTAINER(scroll), GTK_WIDGET(view));
      gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    }
    tessaloom::shell::DrawColumnLinesWhereRepainted(views_[1]);
    // Or the comparison would be of the toolkit's lines with themselves.
    EXPECT_EQ(gtk_tree_view_get_grid_lines(views_[1]), GTK_TREE_VIEW_GRID_LINES_HORIZONTAL);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
    Settle();
  }

  void TearDown() override {
    gtk_widget_destroy(window_);
    g_object_unref(store_);
    Settle();
  }

  static void Settle() {
    for (int round = 0; round < 5; ++round) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      gdk_window_process_all_updates();
      gdk_flush();
      g_usleep(10'000);
    }
  }

  void Fill(int rows) {
    gtk_list_store_clear(store_);
    for (int i = 0; i < rows; ++i) {
      const std::string n = std::to_string(i);
      gtk_list_store_insert_with_values(store_, nullptr, -1, 0, ("r" + n).c_str(), 1, "desc", 2,
                                        "2m", 3, "Berlin", 4, n.c_str(), -1);
    }
    Settle();
  }

  // What the rows' window of `view` shows, after a repaint of `area` (of all
  // of it without one).
  static GdkPixbuf* Shot(GtkTreeView* view, const GdkRectangle* area = nullptr) {
    gdk_window_invalidate_rect(Rows(view), area, FALSE);
    Settle();
    // The part on screen: the rows' window is as wide as all columns, and
    // moved sideways as the view scrolls.
    GtkAdjustment* sideways = gtk_tree_view_get_hadjustment(view);
    const int x = static_cast<int>(gtk_adjustment_get_value(sideways));
    const int width = static_cast<int>(gtk_adjustment_get_page_size(sideways));
    return gdk_pixbuf_get_from_drawable(nullptr, Rows(view), nullptr, x, 0, 0, 0, width,
                                        gdk_window_get_height(Rows(view)));
  }

  // How many pixels differ; -1 when the two cannot be compared. Takes both.
  static int Differing(GdkPixbuf* first, GdkPixbuf* second) {
    int differing = -1;
    if (first != nullptr && second != nullptr &&
        gdk_pixbuf_get_width(first) == gdk_pixbuf_get_width(second) &&
        gdk_pixbuf_get_height(first) == gdk_pixbuf_get_height(second)) {
      differing = 0;
      const int stride = gdk_pixbuf_get_rowstride(first);
      const int channels = gdk_pixbuf_get_n_channels(first);
      const guchar* a = gdk_pixbuf_get_pixels(first);
      const guchar* b = gdk_pixbuf_get_pixels(second);
      for (int y = 0; y < gdk_pixbuf_get_height(first); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(first); ++x) {
          const int at = y * stride + x * channels;
          if (a[at] != b[at] || a[at + 1] != b[at + 1] || a[at + 2] != b[at + 2]) ++differing;
        }
      }
    }
    for (GdkPixbuf* shot : {first, second}) {
      if (shot != nullptr) g_object_unref(shot);
    }
    return differing;
  }

  // The toolkit's view against ours, after the same repaint.
  int DifferingPixels(const GdkRectangle* area = nullptr) {
    GdkPixbuf* toolkit = Shot(views_[0], area);
    return Differing(toolkit, Shot(views_[1], area));
  }

  // How many pixels the toolkit's own column lines take: so a comparison
  // that finds no difference is one in which there were lines to compare.
  int ColumnLinePixels() {
    GdkPixbuf* with_lines = Shot(views_[0]);
    gtk_tree_view_set_grid_lines(views_[0], GTK_TREE_VIEW_GRID_LINES_HORIZONTAL);
    GdkPixbuf* without = Shot(views_[0]);
    gtk_tree_view_set_grid_lines(views_[0], GTK_TREE_VIEW_GRID_LINES_BOTH);
    return Differing(with_lines, without);
  }

  static GdkWindow* Rows(GtkTreeView* view) { return gtk_tree_view_get_bin_window(view); }

  void ScrollTo(double down, double sideways) {
    for (GtkTreeView* view : views_) {
      gtk_adjustment_set_value(gtk_tree_view_get_vadjustment(view), down);
      gtk_adjustment_set_value(gtk_tree_view_get_hadjustment(view), sideways);
    }
    Settle();
  }

  void SelectRow(int row) {
    for (GtkTreeView* view : views_) {
      GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
      gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
      gtk_tree_path_free(path);
    }
    Settle();
  }

  GtkListStore* store_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkTreeView* views_[2] = {};
};

TEST_F(GridLinesTest, ColumnLinesLookAsTheViewDrawsThem) {
  const struct {
    const char* name;
    int rows;
    double down, sideways;
    int selected;  // -1: none
    bool hide_second_column;
  } cases[] = {
      {"rows ending above the bottom", 3, 0, 0, -1, false},
      {"a thousand rows", 1'000, 0, 0, 0, false},
      {"scrolled by an odd offset", 1'000, 1'001, 0, 57, false},
      {"scrolled to the end", 1'000, 1e9, 0, 999, false},
      {"scrolled sideways", 1'000, 17, 37, -1, false},
      {"a hidden column", 1'000, 333, 0, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (GtkTreeView* view : views_) {
      gtk_tree_view_column_set_visible(gtk_tree_view_get_column(view, 1), !c.hide_second_column);
    }
    Fill(c.rows);
    ScrollTo(c.down, c.sideways);
    if (c.selected >= 0) SelectRow(c.selected);
    EXPECT_GT(ColumnLinePixels(), 0);
    EXPECT_EQ(DifferingPixels(), 0) << "the whole view repainted";
    // A repaint of a few rows that begins and ends between the dots.
    for (const GdkRectangle area : {GdkRectangle{0, 7, 300, 13}, GdkRectangle{30, 50, 200, 1}}) {
      EXPECT_EQ(DifferingPixels(&area), 0) << "repainted from y " << area.y;
    }
  }
}

TEST_F(GridLinesTest, EmptyViewShowsNoColumnLines) {
  Fill(0);
  EXPECT_EQ(DifferingPixels(), 0);
}

}  // namespace
