// The client grid, status bar, message panes and the Virtual LCD window.
#include "tests/support/app_fixture.h"

namespace tessaloom::testing {
namespace {

class ViewsTest : public RunningAppTest {
 protected:
  std::vector<std::string> Panels() {
    std::vector<std::string> panels;
    for (int i = 0; i < 4; ++i)
      panels.push_back(LabelText(("StatusPanel" + std::to_string(i)).c_str()));
    return panels;
  }
  std::vector<std::string> LedLines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 4; ++i) lines.push_back(Lcd().LineText(i));
    return lines;
  }
  void ShowLcd(bool show) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Form().Control("VirtLCDShow")), show);
    Pump(50ms);
  }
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

TEST_F(ViewsTest, GridListsClientsInOrderWithDuplicatesAndSelectsTheFirst) {
  Deliver({"#ADDCGRID:$old$old$old", "#CONFIGCGRID:", "#ADDCGRID:$2m$Home$DL1ABC Max$Berlin$DE$7",
           "#ADDCGRID:$2m$Home$DL1ABC Max$Berlin$DE$7", "#ADDCGRID:$70cm$Portable$F4XYZ"});
  EXPECT_EQ(GridRows(), (Rows{{"DL1ABC Max", "Home", "2m", "Berlin", "DE", "7"},
                              {"DL1ABC Max", "Home", "2m", "Berlin", "DE", "7"},
                              {"F4XYZ", "Portable", "70cm", "", "", ""}}));
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_EQ(GridTitles().size(), 6u);
}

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
    gboolean editable = TRUE;
    g_object_get(cells->data, "editable", &editable, nullptr);
    EXPECT_FALSE(editable);
    g_list_free(cells);
  }
}

TEST_F(ViewsTest, StatusBarStartsNotConnectedAndTakesPanelTexts) {
  EXPECT_EQ(Panels(), (Lines{"Not connected", "", "", ""}));
  Deliver({"#ADDSBAR1:Online", "#ADDSBAR4:Ready", "#ADDSBAR2:Room Test"});
  EXPECT_EQ(Panels(), (Lines{"Online", "Room Test", "", "Ready"}));
}

TEST_F(ViewsTest, EndAllResetsEveryView) {
  Deliver({"#CONNECTED:", "#ADDCGRID:$a$b$c", "#ADDSBAR3:x", "#LCD1:Hello"});
  ShowLcd(true);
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
  Deliver({"#ADDPBLIC:one", "#ADDPBLIC:two #ENDALL:", "#ADDPBLIC:three"});
  EXPECT_EQ(PaneText("publicMessages"), "one\ntwo #ENDALL:\nthree");
  EXPECT_EQ(PaneText("privateMessages"), "");
  Deliver({"#ADDPRIVATE:", "#ADDPRIVATE:after an empty line"});
  EXPECT_EQ(PaneText("privateMessages"), "\nafter an empty line");
  EXPECT_TRUE(Ticked("CheckBox1") == false) << "the chat text's key is never acted on";
}

TEST_F(ViewsTest, PaneFollowsNewLinesOnlyWhileTheCursorIsAtTheEnd) {
  GtkTextView* view = GTK_TEXT_VIEW(Form().Control("publicMessages"));
  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(
      GTK_SCROLLED_WINDOW(Form().Control("publicMessagesScroll")));
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("#ADDPBLIC:line " + std::to_string(i));
  Deliver(many);
  Pump(200ms);
  const double bottom = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
  EXPECT_GT(bottom, 0);
  EXPECT_NEAR(gtk_adjustment_get_value(scroll), bottom, 1.0) << "follows while at the end";

  // The operator puts the cursor at the start: the pane stays where it is.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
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

TEST_F(ViewsTest, LcdLinesAreConvertedAndStoredWhileHidden) {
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
  EXPECT_EQ(LedLines(),
            (Lines{std::string(20, ' '), "abc", std::string(20, ' '), std::string(20, ' ')}));
  Deliver("#LCD1:live");
  EXPECT_EQ(Lcd().LineText(1), "live");

  Form().ClearLcdLines();
  EXPECT_EQ(LedLines(), (Lines{"", "", "", ""}));
  ShowLcd(false);
  EXPECT_FALSE(Lcd().Showing());
  ShowLcd(true);
  EXPECT_EQ(LedLines(), (Lines{"live", "abc", std::string(20, ' '), std::string(20, ' ')}));
}

TEST_F(ViewsTest, LcdWindowReturnsToItsSavedPositionEachTime) {
  Stop();
  dir_.Write("tessaloom.ini", "[GENERAL]\nFRNCIP=127.0.0.2\n[POSITION]\nLCDTOP=120\nLCDLEFT=240\n");
  Start(std::nullopt);
  ShowLcd(true);
  int x = 0, y = 0;
  gtk_window_get_position(Lcd().Window(), &x, &y);
  EXPECT_EQ(std::pair(x, y), std::pair(240, 120));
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
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(Lcd().Window()))));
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
  GList* icons = gtk_window_get_icon_list(window);
  std::vector<int> sizes;
  for (GList* i = icons; i; i = i->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)));
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64}));
  ShowLcd(true);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(std::pair(width, height), std::pair(375, 176));
}

}  // namespace
}  // namespace tessaloom::testing
