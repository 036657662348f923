// The client grid, status bar, message panes and the Virtual LCD window.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <functional>

#include "tests/support/app_fixture.h"

namespace tessaloom::testing {
namespace {

// Feeds gateway texts to the running program and checks what the operator then sees in its
// widgets. Most tests hand "#KEY:text" strings to Deliver and read the result back through the
// fixture's helpers or straight from GTK; the pane and LCD tests also act as the operator by
// moving the cursor, typing, hiding windows or ticking the box. GTK lays out and paints from its
// main loop, so checks on scrolling, painting or windows pump that loop first, for a fixed time or
// until a condition holds. Tests that loop over cases keep one program running, so what a case
// leaves in a view is the next one's starting point.
class ViewsTest : public RunningAppTest {
 protected:
  // Panel widgets count from 0 while the gateway's keys count from 1, so "#ADDSBAR1:" shows up at
  // index 0 here and "#ADDSBAR4:" at index 3.
  std::vector<std::string> Panels() {
    std::vector<std::string> panels;
    for (int i = 0; i < 4; ++i)
      panels.push_back(LabelText(("StatusPanel" + std::to_string(i)).c_str()));
    return panels;
  }
  // Reads what the LCD window displays, which can differ from the lines the main form stores
  // (Form().LcdLine); several tests depend on that difference. Line numbers run from 1 to 4.
  std::vector<std::string> LedLines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 4; ++i) lines.push_back(Lcd().LineText(i));
    return lines;
  }
  // Goes through the tick box, as the operator would. GTK emits "toggled" only when the state
  // changes, so asking for the state it already has does nothing; the pump lets the window appear
  // or vanish before the caller looks.
  void ShowLcd(bool show) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Form().Control("VirtLCDShow")), show);
    Pump(50ms);
  }
  // Gives the index of the selected row from the top, or -1 when nothing is selected. The grid is
  // a flat list, so the first index of the path is the row; the path is a copy that has to be
  // freed here.
  int SelectedRow() {
    GtkTreeView* grid = GTK_TREE_VIEW(Form().Control("gw1clientGrid"));
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(grid), &model, &iter))
      return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
  }
};

using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// "#CONFIGCGRID:" empties the grid, so the "old" row sent before it must not show. The first and
// third fields swap places on the way to the columns: "2m$Home$DL1ABC Max" becomes "DL1ABC Max",
// "Home", "2m". Fields left out, as in the F4XYZ row, give empty cells, and equal rows are not
// merged.
TEST_F(ViewsTest, GridListsClientsInOrderWithDuplicatesAndSelectsTheFirst) {
  Deliver({"#ADDCGRID:$old$old$old", "#CONFIGCGRID:", "#ADDCGRID:$2m$Home$DL1ABC Max$Berlin$DE$7",
           "#ADDCGRID:$2m$Home$DL1ABC Max$Berlin$DE$7", "#ADDCGRID:$70cm$Portable$F4XYZ"});
  EXPECT_EQ(GridRows(), (Rows{{"DL1ABC Max", "Home", "2m", "Berlin", "DE", "7"},
                              {"DL1ABC Max", "Home", "2m", "Berlin", "DE", "7"},
                              {"F4XYZ", "Portable", "70cm", "", "", ""}}));
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_EQ(GridTitles().size(), 6u);
}

// Fixed height mode lets GTK skip measuring each row, which matters with thousands of them, and it
// requires every column to have fixed sizing.
TEST_F(ViewsTest, GridIsDisplayOnlyWithFixedResizableColumns) {
  GtkTreeView* grid = GTK_TREE_VIEW(Form().Control("gw1clientGrid"));
  EXPECT_TRUE(gtk_tree_view_get_fixed_height_mode(grid));
  const int widths[] = {250, 300, 250, 200, 100, 150};
  for (int i = 0; i < 6; ++i) {
    GtkTreeViewColumn* column = gtk_tree_view_get_column(grid, i);
    EXPECT_EQ(gtk_tree_view_column_get_fixed_width(column), widths[i]);
    EXPECT_TRUE(gtk_tree_view_column_get_resizable(column));
    EXPECT_FLOAT_EQ(gtk_tree_view_column_get_alignment(column), 0.5f);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    // Starts as TRUE so that the check passes only if the renderer really reports FALSE.
    gboolean editable = TRUE;
    g_object_get(cells->data, "editable", &editable, nullptr);
    EXPECT_FALSE(editable);
    // The list belongs to the caller but the renderers in it belong to the column, so only the
    // list is freed.
    g_list_free(cells);
  }
}

TEST_F(ViewsTest, StatusBarStartsNotConnectedAndTakesPanelTexts) {
  EXPECT_EQ(Panels(), (Lines{"Not connected", "", "", ""}));
  // Sent out of order and without panel 3, to show that each key changes its own panel and leaves
  // the others alone.
  Deliver({"#ADDSBAR1:Online", "#ADDSBAR4:Ready", "#ADDSBAR2:Room Test"});
  EXPECT_EQ(Panels(), (Lines{"Online", "Room Test", "", "Ready"}));
}

TEST_F(ViewsTest, EndAllResetsEveryView) {
  Deliver({"#CONNECTED:", "#ADDCGRID:$a$b$c", "#ADDSBAR3:x", "#LCD1:Hello"});
  ShowLcd(true);
  // Takes away what the program sent on "#CONNECTED:", so that the next text received is the
  // answer to "#ENDALL:".
  gateway_->Drain();
  Deliver("#ENDALL:");
  EXPECT_EQ(Panels(), (Lines{"No FRN Client Active", "", "", ""}));
  EXPECT_TRUE(GridRows().empty());
  EXPECT_EQ(LedLines(), (Lines{"", "", "", ""}));
  EXPECT_FALSE(Ticked("CheckBox1"));
  EXPECT_EQ(gateway_->Receive()->text, "#LOGOFF:");
  EXPECT_EQ(Form().LcdLine(1), "Hello") << "the stored lines stay";
}

TEST_F(ViewsTest, PanesCollectLinesOldestFirst) {
  // Only the key at the start of a text counts, so "#ENDALL:" in the middle of a chat line is
  // plain text.
  Deliver({"#ADDPBLIC:one", "#ADDPBLIC:two #ENDALL:", "#ADDPBLIC:three"});
  EXPECT_EQ(PaneText("publicMessages"), "one\ntwo #ENDALL:\nthree");
  EXPECT_EQ(PaneText("privateMessages"), "");
  // An empty message is still a line of its own. The second one therefore follows a line break,
  // although the pane held no characters before it.
  Deliver({"#ADDPRIVATE:", "#ADDPRIVATE:after an empty line"});
  EXPECT_EQ(PaneText("privateMessages"), "\nafter an empty line");
  EXPECT_TRUE(Ticked("CheckBox1") == false) << "the chat text's key is never acted on";
}

TEST_F(ViewsTest, PaneFollowsNewLinesOnlyWhileTheCursorIsAtTheEnd) {
  GtkTextView* view = GTK_TEXT_VIEW(Form().Control("publicMessages"));
  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(
      GTK_SCROLLED_WINDOW(Form().Control("publicMessagesScroll")));
  std::vector<std::string> many;
  // Enough lines to overflow the pane; without a scroll range the checks below would hold whatever
  // the pane did, hence the check that the bottom is above 0.
  for (int i = 0; i < 200; ++i) many.push_back("#ADDPBLIC:line " + std::to_string(i));
  Deliver(many);
  // The text view works out line heights in idle time, so the scroll range is final only after
  // some pumping.
  Pump(200ms);
  // The largest value an adjustment can take is its upper end less one page, not the upper end
  // itself.
  const double bottom = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
  EXPECT_GT(bottom, 0);
  EXPECT_NEAR(gtk_adjustment_get_value(scroll), bottom, 1.0) << "follows while at the end";

  // The operator puts the cursor at the start: the pane stays where it is.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  // The cursor is what decides whether the pane follows; the scroll position is set to 0 as well
  // so that any following would show as a change.
  gtk_text_buffer_place_cursor(buffer, &start);
  gtk_adjustment_set_value(scroll, 0);
  Pump(50ms);
  Deliver({"#ADDPBLIC:more", "#ADDPBLIC:and more"});
  Pump(200ms);
  EXPECT_EQ(gtk_adjustment_get_value(scroll), 0);
  GtkTextIter cursor;
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
  EXPECT_EQ(gtk_text_iter_get_offset(&cursor), 0);
}

// Bursts are painted once per frame while they last; once one ends the
// window is painted again at once, never left frozen.
TEST_F(ViewsTest, WindowIsPaintedAgainAfterEveryBurst) {
  // Counts the expose events of one widget. The callback returns FALSE so that the widget's own
  // drawing still runs after it.
  struct Exposes {
    int count = 0;
    static gboolean Count(GtkWidget*, GdkEvent*, gpointer data) {
      ++static_cast<Exposes*>(data)->count;
      return FALSE;
    }
  } pane, grid;
  GtkWidget* pane_widget = Form().Control("publicMessages");
  GtkWidget* grid_widget = Form().Control("gw1clientGrid");
  const gulong pane_handler =
      g_signal_connect(pane_widget, "expose-event", G_CALLBACK(Exposes::Count), &pane);
  const gulong grid_handler =
      g_signal_connect(grid_widget, "expose-event", G_CALLBACK(Exposes::Count), &grid);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> texts = {"#CONFIGCGRID:"};
    for (int i = 0; i < 2000; ++i) {
      texts.push_back("#ADDPBLIC:line " + std::to_string(i));
      if (i < 20) texts.push_back("#ADDCGRID:$b$d$c" + std::to_string(i));
    }
    // A burst of 2000 chat lines and 20 grid rows in one delivery touches both views at the same
    // time.
    Deliver(texts);
    Pump(50ms);
    // Counted after the burst, so paints made during it do not satisfy the check; only a paint
    // that follows the redraw requested below does.
    const int pane_before = pane.count, grid_before = grid.count;
    gtk_widget_queue_draw(GTK_WIDGET(Form().Window()));
    EXPECT_TRUE(PumpUntil([&] { return pane.count > pane_before && grid.count > grid_before; }, 3s))
        << "not painted after the burst: pane " << pane.count - pane_before << ", grid "
        << grid.count - grid_before;
  }
  // The handlers point at counters on this function's stack, so they must be gone before it
  // returns.
  g_signal_handler_disconnect(pane_widget, pane_handler);
  g_signal_handler_disconnect(grid_widget, grid_handler);
}

// The newest lines stay, within a line and a byte bound, whoever edited the pane.
TEST_F(ViewsTest, PanesKeepTheNewestLinesWithinTheirBounds) {
  // Small bounds let short inputs reach each of them: 50 lines or 1000 bytes, whichever is hit
  // first.
  Form().SetViewBounds({.pane_lines = 50, .pane_bytes = 1000});
  // Each line starts with its number and is padded with dots to exactly `size` bytes, so the byte
  // sums are exact and a wrong line is easy to spot.
  auto numbered = [](int count, std::size_t size) {
    Lines lines;
    for (int i = 0; i < count; ++i) {
      std::string line = std::to_string(i);
      lines.push_back(line + std::string(size - line.size(), '.'));
    }
    return lines;
  };
  // Puts breaks between lines and none after the last, which is the form the pane's text has.
  auto joined = [](const Lines& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
    return text;
  };
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Form().Control("publicMessages")));
  // With the line break each line takes 100 bytes, so 10 of the 30 fit into 1000 bytes, well below
  // the 50-line bound.
  const Lines bytes_bound = numbered(30, 99);  // 99 bytes and a line break each
  // At 6 bytes a line, 50 lines take only 300 bytes, so here the line bound decides and the last
  // 50 of 80 stay.
  const Lines lines_bound = numbered(80, 5);
  // The last line alone exceeds the byte bound. The newest line is never dropped or cut, so it
  // stays whole while "a" and "b" go.
  const Lines overlong = {"a", "b", std::string(3000, 'x')};
  const struct {
    const char* name;
    bool operator_empties_first;
    Lines sent;
    Lines kept;
  } cases[] = {
      {"byte bound first", false, bytes_bound, Lines(bytes_bound.end() - 10, bytes_bound.end())},
      {"line bound first", false, lines_bound, Lines(lines_bound.end() - 50, lines_bound.end())},
      {"a line above the byte bound stays alone", false, overlong, {overlong.back()}},
      // The operator's empty line stays, as any line.
      {"after the operator emptied the pane", true, {"p", "q", "r"}, {"", "p", "q", "r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the pane, types and empties it again through the interactive calls, which act as
    // user edits. The program's next line then comes after a break, unlike the first line in a
    // fresh pane, which is why an empty line leads the expected text.
    if (c.operator_empties_first) {
      GtkTextIter start, end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      gtk_text_buffer_delete_interactive(buffer, &start, &end, TRUE);
      gtk_text_buffer_insert_interactive_at_cursor(buffer, "typed", -1, TRUE);
      // Inserting text invalidates iterators, so the bounds are fetched anew before the second
      // delete.
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      gtk_text_buffer_delete_interactive(buffer, &start, &end, TRUE);
    }
    std::vector<std::string> texts;
    for (const std::string& line : c.sent) texts.push_back("#ADDPBLIC:" + line);
    Deliver(texts);
    EXPECT_EQ(PaneText("publicMessages"), joined(c.kept));
  }
  EXPECT_EQ(PaneText("privateMessages"), "");
}

// Beyond its bound the grid drops a tenth of it at once, oldest first, so
// that its top changes once per block of rows and not with every new one.
TEST_F(ViewsTest, GridKeepsTheNewestClientsDroppingTheOldestInBlocks) {
  // The check runs with each row: one above the bound drops the excess and a tenth of the bound.
  // With a bound of 100, row 101 drops 1 + 10 rows and leaves 90, starting at c11. Ten more rows
  // fill it to 100 (111 sent), and the 112th drops 11 again, so c22 leads. With 10,000, row 10,001
  // leaves 9,000 and four more make 9,004.
  const struct {
    std::size_t bound;
    int sent;
    std::size_t kept;
    std::string first;
  } cases[] = {
      {10'000, 10'000, 10'000, "c0"}, {10'000, 10'005, 9'004, "c1001"}, {100, 101, 90, "c11"},
      {100, 112, 90, "c22"},          {100, 111, 100, "c11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + " rows into " + std::to_string(c.bound));
    Form().SetViewBounds({.grid_rows = c.bound});
    std::vector<std::string> texts = {"#CONFIGCGRID:"};
    // The name is the third field sent but the first column shown, so the row's number is read
    // from column 0 below.
    for (int i = 0; i < c.sent; ++i) texts.push_back("#ADDCGRID:$b$d$c" + std::to_string(i));
    Deliver(texts);
    const Rows rows = GridRows();
    ASSERT_EQ(rows.size(), c.kept);
    EXPECT_EQ(rows.front()[0], c.first);
    EXPECT_EQ(rows.back()[0], "c" + std::to_string(c.sent - 1));
  }
}

// The operator types into a pane while its oldest lines go: what is typed in
// the kept text stays, the cursor and the view keep their place in it, and a
// cursor whose line went follows the end again.
TEST_F(ViewsTest, TypingInAPaneSurvivesItsOldestLinesGoing) {
  Form().SetViewBounds({.pane_lines = 40});
  GtkTextView* view = GTK_TEXT_VIEW(Form().Control("publicMessages"));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(
      GTK_SCROLLED_WINDOW(Form().Control("publicMessagesScroll")));
  // Runs on across all deliveries, so every line in the test has its own number and the last one
  // sent is always `sent - 1`.
  int sent = 0;
  auto deliver = [&](int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back("#ADDPBLIC:line " + std::to_string(sent++));
    Deliver(texts);
    Pump(50ms);
  };
  // The iterator is taken by value, so the caller's stays where it is.
  auto line_text = [&](GtkTextIter at) {
    gtk_text_iter_set_line_offset(&at, 0);
    GtkTextIter end = at;
    // From the end of a line this GTK call moves on to the end of the next one, so an empty line
    // must not make it.
    if (!gtk_text_iter_ends_line(&end)) gtk_text_iter_forward_to_line_end(&end);
    gchar* text = gtk_text_iter_get_text(&at, &end);
    std::string line = text;
    g_free(text);
    return line;
  };
  auto cursor = [&] {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
    return at;
  };
  // The visible rectangle is in buffer coordinates, as the line lookup expects, so its y gives the
  // line at the pane's top edge.
  auto top_line = [&] {
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    GtkTextIter at;
    gtk_text_view_get_line_at_y(view, &at, visible.y, nullptr);
    return line_text(at);
  };
  // The delivered "line N" texts contain no "z", so every one counted was typed.
  auto marks = [&] {
    const std::string text = PaneText("publicMessages");
    return std::count(text.begin(), text.end(), 'z');
  };
  // A real key press through the X server into the focused pane.
  auto type_mark = [&] {
    const auto before = marks();
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(Form().Window()));
    ASSERT_TRUE(
        gdk_test_simulate_key(window, -1, -1, GDK_KEY_z, GdkModifierType(0), GDK_KEY_PRESS));
    ASSERT_TRUE(
        gdk_test_simulate_key(window, -1, -1, GDK_KEY_z, GdkModifierType(0), GDK_KEY_RELEASE));
    // The key travels through the X server and comes back as an event, so the pane is pumped until
    // the character has arrived.
    ASSERT_TRUE(PumpUntil([&] { return marks() > before; }, 2s));
  };

  deliver(40);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  GtkTextIter place;
  gtk_text_buffer_get_iter_at_line(buffer, &place, 30);
  gtk_text_iter_forward_to_line_end(&place);
  gtk_text_buffer_place_cursor(buffer, &place);
  gtk_text_buffer_get_iter_at_line(buffer, &place, 25);
  gtk_text_view_scroll_to_iter(view, &place, 0, TRUE, 0, 0);
  Pump(100ms);
  ASSERT_EQ(top_line(), "line 25");

  // Lines 0 to 14 go; the cursor's line and the view's first line stay.
  std::string typed_line = "line 30";
  for (int round = 0; round < 3; ++round) {
    type_mark();
    typed_line += 'z';
    deliver(5);
    GtkTextIter at = cursor();
    EXPECT_EQ(line_text(at), typed_line);
    EXPECT_TRUE(gtk_text_iter_ends_line(&at));
    EXPECT_EQ(top_line(), "line 25");
  }
  EXPECT_EQ(marks(), 3);

  // The cursor's line goes: from then on what is typed lands at the end,
  // which the pane follows.
  deliver(20);
  EXPECT_EQ(marks(), 0);
  for (int round = 0; round < 4; ++round) {
    type_mark();
    deliver(5);
    Pump(50ms);
    EXPECT_EQ(marks(), round + 1) << "what was typed stays";
    EXPECT_NEAR(gtk_adjustment_get_value(scroll),
                gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll), 1.0);
  }
  // The cursor moves on with the end: it stands on the newest, unmarked line and not on the one
  // last typed into.
  EXPECT_EQ(line_text(cursor()), "line " + std::to_string(sent - 1));
}

// Lines that come while a pane is off screen are shown when it comes back,
// unless the operator put the cursor elsewhere.
TEST_F(ViewsTest, PaneBackOnScreenShowsItsNewestLineWhileFollowing) {
  GtkNotebook* pages = GTK_NOTEBOOK(Form().Control("PageControl1"));
  GtkWidget* window = GTK_WIDGET(Form().Window());
  // Two ways for the pane to leave the screen: its notebook page is switched away, or the whole
  // window is hidden.
  const struct {
    const char* name;
    std::function<void()> hide, show;
  } ways[] = {
      {"other page", [&] { gtk_notebook_set_current_page(pages, 1); },
       [&] { gtk_notebook_set_current_page(pages, 0); }},
      {"window hidden", [&] { gtk_widget_hide(window); }, [&] { gtk_widget_show(window); }},
  };
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Form().Control("publicMessages")));
  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(
      GTK_SCROLLED_WINDOW(Form().Control("publicMessagesScroll")));
  auto at_bottom = [&] {
    return gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll) -
               gtk_adjustment_get_value(scroll) <
           1.0;
  };
  int sent = 0;
  for (const auto& way : ways) {
    // Following comes first because it needs the cursor at the end, where a fresh pane has it.
    for (bool follow : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (follow ? ", following" : ", cursor at the start"));
      if (!follow) {
        GtkTextIter start;
        gtk_text_buffer_get_start_iter(buffer, &start);
        gtk_text_buffer_place_cursor(buffer, &start);
        gtk_adjustment_set_value(scroll, 0);
      }
      way.hide();
      Pump(50ms);
      std::vector<std::string> texts;
      for (int i = 0; i < 100; ++i) texts.push_back("#ADDPBLIC:line " + std::to_string(sent++));
      Deliver(texts);
      way.show();
      if (follow) {
        // The scroll to the end may come some time after the pane is back, so this waits for it.
        // The other branch expects no change, which can only be checked after a fixed time.
        EXPECT_TRUE(PumpUntil(at_bottom)) << gtk_adjustment_get_value(scroll);
      } else {
        Pump(200ms);
        EXPECT_EQ(gtk_adjustment_get_value(scroll), 0);
      }
      // Puts the cursor back at the end so that the next way starts out following again.
      if (!follow) {
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_place_cursor(buffer, &end);
      }
    }
  }
}

TEST_F(ViewsTest, LcdLinesAreConvertedAndStoredWhileHidden) {
  // Umlauts and sharp s are spelled out ("ü" to "ue", "ß" to "ss") and lines are cut to 20. The
  // cut counts bytes: 19 digits and a two-byte "é" make 21, so only the first byte of the "é"
  // stays.
  Deliver({"#LCD1:Grüße aus Köln", "#LCD3:ABCDEFGHIJKLMNOPQRSTUVWXY", "#LCD2:abc",
           "#LCD4:1234567890123456789\xC3\xA9"});
  EXPECT_EQ(Form().LcdLine(1), "Gruesse aus Koeln");
  EXPECT_EQ(Form().LcdLine(3), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(Form().LcdLine(4), "1234567890123456789\xC3");
  EXPECT_FALSE(Lcd().Showing());
  EXPECT_NE(Lcd().LineText(2), "abc") << "a hidden window is not updated";
}

TEST_F(ViewsTest, TickingShowsTheStoredLinesAtTheSavedPlace) {
  Deliver("#LCD2:abc");
  ShowLcd(true);
  ASSERT_TRUE(Lcd().Showing());
  // Lines never received show as 20 spaces, the full width of the display, while "abc" is not
  // padded.
  EXPECT_EQ(LedLines(),
            (Lines{std::string(20, ' '), "abc", std::string(20, ' '), std::string(20, ' ')}));
  Deliver("#LCD1:live");
  EXPECT_EQ(Lcd().LineText(1), "live");

  // Blanks the window but keeps the stored lines, so showing it again brings back "live" and
  // "abc".
  Form().ClearLcdLines();
  EXPECT_EQ(LedLines(), (Lines{"", "", "", ""}));
  ShowLcd(false);
  EXPECT_FALSE(Lcd().Showing());
  ShowLcd(true);
  EXPECT_EQ(LedLines(), (Lines{"live", "abc", std::string(20, ' '), std::string(20, ' ')}));
}

TEST_F(ViewsTest, LcdWindowReturnsToItsSavedPositionEachTime) {
  Stop();
  // Written while no program runs, so that the one started next reads it. LCDLEFT is the x and
  // LCDTOP the y of the pair compared below.
  dir_.Write("tessaloom.ini", "[GENERAL]\nFRNCIP=127.0.0.2\n[POSITION]\nLCDTOP=120\nLCDLEFT=240\n");
  Start(std::nullopt);
  ShowLcd(true);
  int x = 0, y = 0;
  gtk_window_get_position(Lcd().Window(), &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(240, 120));
  // Moved away while shown: the next showing must go back to the saved place and not to where the
  // window was last.
  gtk_window_move(Lcd().Window(), 500, 400);
  Pump(100ms);
  ShowLcd(false);
  ShowLcd(true);
  gtk_window_get_position(Lcd().Window(), &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(240, 120));
}

TEST_F(ViewsTest, ClosingTheLcdWindowUnticksTheBox) {
  ShowLcd(true);
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // The event owns a reference to its window and gdk_event_free releases it, so one is added here;
  // without it the window would lose a reference it still needs.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(Lcd().Window()))));
  // Dispatches the event as if the window manager had asked to close the window.
  gtk_main_do_event(event);
  gdk_event_free(event);
  Pump(50ms);
  EXPECT_FALSE(Lcd().Showing());
  EXPECT_FALSE(Ticked("VirtLCDShow"));
}

TEST_F(ViewsTest, LcdWindowHasItsDesign) {
  GtkWindow* window = Lcd().Window();
  EXPECT_STREQ(gtk_window_get_title(window), "Virtual LCD");
  EXPECT_FALSE(gtk_window_get_resizable(window));
  // The embedded pixels are those of the installed icons, which are PNGs.
  auto pixels = [](GdkPixbuf* pixbuf) {
    std::vector<std::string> rows;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Copies only the bytes that hold pixels. Rows may be padded up to the stride, and padding can
    // differ between two equal images.
    const int width = gdk_pixbuf_get_width(pixbuf) * gdk_pixbuf_get_n_channels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
      rows.emplace_back(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(pixbuf)) + y * stride,
                        static_cast<std::size_t>(width));
    }
    return rows;
  };
  GList* icons = gtk_window_get_icon_list(window);
  std::vector<int> sizes;
  for (GList* i = icons; i; i = i->next) {
    GdkPixbuf* icon = GDK_PIXBUF(i->data);
    const int size = gdk_pixbuf_get_width(icon);
    sizes.push_back(size);
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    GdkPixbuf* png = gdk_pixbuf_new_from_file(
        (TESSALOOM_ICON_DIR "/hicolor/" + dim + "/apps/tessaloom.png").c_str(), nullptr);
    ASSERT_NE(png, nullptr);
    // Compared inside EXPECT_TRUE, so a mismatch reports the icon's size and not its raw bytes.
    EXPECT_TRUE(pixels(icon) == pixels(png)) << size;
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    g_object_unref(png);
  }
  // Only the list is the caller's; the icons in it stay owned by the window.
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64}));
  GdkPixbuf* main_icon = gtk_window_get_icon(Form().Window());
  ASSERT_NE(main_icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(main_icon), 48);
  ShowLcd(true);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(std::pair(width, height), std::pair(375, 176));
}

}  // namespace
}  // namespace tessaloom::testing
