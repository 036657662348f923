/*
 * Builds a main window and a second, smaller one directly from GTK calls and can fill the main
 * window's text pane and grid from UDP datagrams. bare_views_new makes the widgets;
 * bare_feed_start then opens the socket and starts a thread, Receive, which queues the texts and
 * schedules Deliver on the main loop. Deliver takes the whole queue as one batch and changes the
 * widgets, so the thread itself makes no widget calls. A mutex guards the queue and the pending
 * idle source. The feed borrows the views, so stop it before freeing them.
 */
#include "bench/bare_views.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

/* window and lcd are the two top-levels, destroyed by bare_views_free. pane and grid point into
   window's widget tree and die with it. */
struct BareViews {
  GtkWidget* window;
  GtkWidget* lcd;
  GtkTextView* pane;
  GtkTreeView* grid;
};

static PangoFontDescription* ViewFont(void) {
  return pango_font_description_from_string("Sans 12px");
}

static GtkWidget* Frame(const char* label, int width, int height, GtkShadowType shadow) {
  GtkWidget* frame = gtk_frame_new(label);
  gtk_frame_set_label_align(GTK_FRAME(frame), 0, 0.5f);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), shadow);
  gtk_widget_set_size_request(frame, width, height);
  return frame;
}

static GtkWidget* Check(const char* label, int width) {
  GtkWidget* check = gtk_check_button_new_with_label(label);
  gtk_widget_set_size_request(check, width, 29);
  return check;
}

static GtkWidget* Button(const char* label, int height) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_size_request(button, -1, height);
  return button;
}

static GtkWidget* Entry(const char* text, int width) {
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_size_request(entry, width, 33);
  if (text != NULL) gtk_entry_set_text(GTK_ENTRY(entry), text);
  return entry;
}

/* A caption above its entry, at the design's places in a GtkFixed. */
static GtkWidget* Field(GtkWidget* area, const char* caption, const char* text, int width, int x,
                        int y) {
  GtkWidget* label = gtk_label_new(caption);
  GtkWidget* entry = Entry(text, width);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_fixed_put(GTK_FIXED(area), label, x, y);
  /* The 24 leaves room for the caption: the row at y 72 has its entry from 96 to 129, clear of the
     next row's caption at 136. */
  gtk_fixed_put(GTK_FIXED(area), entry, x, y + 24);
  return entry;
}

static void Name(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

static GtkWidget* TextPane(const char* title, int height, GtkTextView** view_out) {
  GtkWidget* frame = Frame(title, -1, height, GTK_SHADOW_ETCHED_IN);
  GtkWidget* margins = gtk_alignment_new(0.5f, 0.5f, 1, 1);
  gtk_alignment_set_padding(GTK_ALIGNMENT(margins), 0, 0, 6, 6);
  GtkWidget* scroll = gtk_scrolled_window_new(NULL, NULL);
  /* As the program's panes: a line that cannot wrap scrolls sideways. */
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
  PangoFontDescription* font = ViewFont();
  gtk_widget_modify_font(view, font);
  /* The widget keeps a copy of the description, so this one can be freed. */
  pango_font_description_free(font);
  Name(view, title);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_container_add(GTK_CONTAINER(margins), scroll);
  gtk_container_add(GTK_CONTAINER(frame), margins);
  *view_out = GTK_TEXT_VIEW(view);
  return frame;
}

static GtkWidget* ClientGrid(GtkTreeView** grid_out) {
  static const char* const titles[6] = {"Callsign and Name", "Description", "Band and Channel",
                                        "Location",          "Country",     "Client-ID"};
  static const int widths[6] = {250, 300, 250, 200, 100, 150};
  GtkWidget* frame = Frame("Clients ", -1, -1, GTK_SHADOW_ETCHED_IN);
  GtkWidget* scroll = gtk_scrolled_window_new(NULL, NULL);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  GtkListStore* store = gtk_list_store_new(6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget* grid = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  /* The tree view holds its own reference, so the store now lives as long as the view shows it. */
  g_object_unref(store);
  GtkTreeView* tree = GTK_TREE_VIEW(grid);
  gtk_tree_view_set_headers_clickable(tree, FALSE);
  gtk_tree_view_set_enable_search(tree, FALSE);
  gtk_tree_view_set_grid_lines(tree, GTK_TREE_VIEW_GRID_LINES_BOTH);
  PangoFontDescription* font = ViewFont();
  gtk_widget_modify_font(grid, font);
  /* Column i shows store column i, so the order of the titles must match the order in which AddRow
     fills the cells. */
  for (int i = 0; i < 6; ++i) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes(titles[i], cell, "text", i, NULL);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, widths[i]);
    gtk_tree_view_column_set_alignment(column, 0.5f);
    /* Header titles are labels of their own, which take the font. */
    GtkWidget* title = gtk_label_new(titles[i]);
    gtk_widget_modify_font(title, font);
    /* The header's widget is an internal child of the tree view, which gtk_widget_show_all on the
       window's contents does not reach, so it is shown by itself. */
    gtk_widget_show(title);
    gtk_tree_view_column_set_widget(column, title);
    gtk_tree_view_append_column(tree, column);
  }
  pango_font_description_free(font);
  /* Comes after the loop because fixed height mode requires columns with fixed sizing. It spares
     the view measuring rows one by one, which counts with up to 10,000 of them. */
  gtk_tree_view_set_fixed_height_mode(tree, TRUE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(tree), GTK_SELECTION_BROWSE);
  Name(grid, "Clients");
  gtk_container_add(GTK_CONTAINER(scroll), grid);
  gtk_container_add(GTK_CONTAINER(frame), scroll);
  *grid_out = tree;
  return frame;
}

static GtkWidget* TopPanel(void) {
  GtkWidget* panel = gtk_hbox_new(FALSE, 0);
  gtk_widget_set_size_request(panel, -1, 40);
  gtk_container_set_border_width(GTK_CONTAINER(panel), 1);
  gtk_box_pack_start(GTK_BOX(panel), Check("Show Virtual LCD", 166), FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(panel), Check("Raspberry FRN Client Active", 250), FALSE, FALSE, 11);
  /* Packed from the right: Close Program stands at the edge, with Info and then Shutdown Raspberry
     to its left. */
  gtk_box_pack_end(GTK_BOX(panel), Button("Close Program", 38), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(panel), Button("Info", 38), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(panel), Button("Shutdown Raspberry", 38), FALSE, FALSE, 0);
  return panel;
}

static GtkWidget* OverviewPage(BareViews* views) {
  GtkWidget* page = gtk_vbox_new(FALSE, 0);
  GtkWidget* outer = gtk_vpaned_new();
  GtkWidget* inner = gtk_vpaned_new();
  /* Extra height goes to the grid: it and the inner pair are packed to resize, while the two text
     panes keep their heights until a divider is dragged. */
  gtk_paned_pack1(GTK_PANED(inner), ClientGrid(&views->grid), TRUE, TRUE);
  gtk_paned_pack2(GTK_PANED(inner), TextPane("Public Messages ", 163, &views->pane), FALSE, TRUE);
  GtkTextView* private_pane = NULL;
  gtk_paned_pack1(GTK_PANED(outer), inner, TRUE, TRUE);
  gtk_paned_pack2(GTK_PANED(outer), TextPane("Private Messages ", 164, &private_pane), FALSE, TRUE);
  gtk_box_pack_start(GTK_BOX(page), outer, TRUE, TRUE, 0);
  return page;
}

static GtkWidget* SettingsPage(void) {
  /* A GtkFixed moves nothing by itself, so a taller frame means moving those below it. On the
     left, 8 + 232 ends at 240 and the next frame starts at 248; that one ends at 312 before 328,
     then 416 before 424, then 536 before the button at 540. The left frames reach x 497, clear of
     the account frame at 504. */
  GtkWidget* page = gtk_fixed_new();

  GtkWidget* server = Frame("Sysmanager / Server ", 488, 232, GTK_SHADOW_ETCHED_IN);
  GtkWidget* area = gtk_fixed_new();
  Field(area, "Sysmanager", NULL, 384, 8, 8);
  Field(area, "Port", "10025", 64, 408, 8);
  Field(area, "Server", NULL, 384, 8, 72);
  Field(area, "Port", "10024", 64, 408, 72);
  Field(area, "Room", NULL, 384, 8, 136);
  gtk_container_add(GTK_CONTAINER(server), area);
  gtk_fixed_put(GTK_FIXED(page), server, 8, 8);

  GtkWidget* band = Frame("Band / Channel", 489, 64, GTK_SHADOW_ETCHED_IN);
  GtkWidget* items = gtk_hbox_new(TRUE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(items), 4);
  GtkWidget* first = gtk_radio_button_new_with_label(NULL, "PC Only");
  gtk_box_pack_start(GTK_BOX(items), first, TRUE, TRUE, 0);
  static const char* const others[] = {"Gateway", "Crosslink"};
  for (int i = 0; i < 2; ++i) {
    gtk_box_pack_start(
        GTK_BOX(items),
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first), others[i]), TRUE, TRUE,
        0);
  }
  GtkWidget* none = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(first));
  /* gtk_widget_show_all skips this member of the group, and a hidden child takes no share of the
     box, so the three visible buttons divide the width evenly. */
  gtk_widget_set_no_show_all(none, TRUE);
  gtk_box_pack_start(GTK_BOX(items), none, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(band), items);
  gtk_fixed_put(GTK_FIXED(page), band, 8, 248);

  GtkWidget* value = Frame(NULL, 489, 88, GTK_SHADOW_ETCHED_IN);
  GtkWidget* value_area = gtk_fixed_new();
  GtkWidget* value_entry = Entry("Band | Channel | Frequency", 384);
  gtk_widget_set_sensitive(value_entry, FALSE);
  gtk_fixed_put(GTK_FIXED(value_area), value_entry, 8, 8);
  GtkWidget* value_label = gtk_label_new("Band / Channel Value");
  gtk_label_set_mnemonic_widget(GTK_LABEL(value_label), value_entry);
  gtk_frame_set_label_widget(GTK_FRAME(value), value_label);
  gtk_container_add(GTK_CONTAINER(value), value_area);
  gtk_fixed_put(GTK_FIXED(page), value, 8, 328);

  GtkWidget* account = Frame("Account ", 473, 553, GTK_SHADOW_ETCHED_IN);
  GtkWidget* account_area = gtk_fixed_new();
  Field(account_area, "Name", "GW1Name", 448, 8, 8);
  Field(account_area, "Callsign", "GW1CallSign", 448, 8, 72);
  Field(account_area, "E-Mail", "GW1Mail", 448, 8, 136);
  GtkWidget* password = Field(account_area, "Password", "GW1Password", 448, 8, 200);
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(password), 0x25CF);
  Field(account_area, "Description", "GW1Description", 448, 8, 264);
  Field(account_area, "Country", "GW1Country", 448, 8, 328);
  Field(account_area, "City", "GW1City", 448, 8, 392);
  Field(account_area, "City - Part", "GW1CityPart", 448, 8, 456);
  gtk_container_add(GTK_CONTAINER(account), account_area);
  gtk_fixed_put(GTK_FIXED(page), account, 504, 8);

  GtkWidget* remote = Frame("Raspbberry Remote settings ", 489, 112, GTK_SHADOW_ETCHED_IN);
  GtkWidget* remote_area = gtk_fixed_new();
  GtkWidget* host = Entry("192.168.1.121", 384);
  GtkWidget* host_label = gtk_label_new("IP or Hostname ");
  gtk_label_set_mnemonic_widget(GTK_LABEL(host_label), host);
  gtk_fixed_put(GTK_FIXED(remote_area), host_label, 8, 0);
  gtk_fixed_put(GTK_FIXED(remote_area), host, 8, 32);
  gtk_container_add(GTK_CONTAINER(remote), remote_area);
  gtk_fixed_put(GTK_FIXED(page), remote, 8, 424);

  gtk_fixed_put(GTK_FIXED(page), gtk_button_new_with_label("Send to FRN Client"), 8, 540);
  return page;
}

static GtkWidget* StatusBar(void) {
  static const int widths[4] = {150, 200, 220, 400};
  GtkWidget* bar = gtk_hbox_new(FALSE, 0);
  gtk_widget_set_size_request(bar, -1, 36);
  for (int i = 0; i < 4; ++i) {
    GtkWidget* frame = Frame(NULL, widths[i], -1, GTK_SHADOW_IN);
    GtkWidget* label = gtk_label_new(i == 0 ? "Not connected" : "");
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5f);
    gtk_misc_set_padding(GTK_MISC(label), 2, 0);
    /* An ellipsized label does not ask for the width of its whole text, so a long message is
       shortened instead of widening its frame. */
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    gtk_container_add(GTK_CONTAINER(frame), label);
    gtk_box_pack_start(GTK_BOX(bar), frame, FALSE, TRUE, 0);
  }
  return bar;
}

static GtkWidget* LcdWindow(void) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Virtual LCD");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 375, 176);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkWidget* area = gtk_fixed_new();
  gtk_widget_set_size_request(area, 375, 176);
  /* A GtkFrame has no window of its own to paint, so the event box supplies one for the background
     colour. */
  GtkWidget* background = gtk_event_box_new();
  gtk_widget_set_size_request(background, 372, 169);
  GdkColor silver = {0, 0xC0C0, 0xC0C0, 0xC0C0};
  gtk_widget_modify_bg(background, GTK_STATE_NORMAL, &silver);
  GtkWidget* frame = gtk_frame_new("LCD ");
  GtkWidget* lines = gtk_fixed_new();
  for (int i = 0; i < 4; ++i) {
    GtkWidget* line = gtk_drawing_area_new();
    gtk_widget_set_size_request(line, 340, 30);
    /* The lines start at 8, 40, 72 and 104 and are 30 high, which leaves 2 between them and ends
       the last at 134. */
    gtk_fixed_put(GTK_FIXED(lines), line, 16, 8 + 32 * i);
  }
  gtk_container_add(GTK_CONTAINER(frame), lines);
  gtk_container_add(GTK_CONTAINER(background), frame);
  gtk_fixed_put(GTK_FIXED(area), background, 0, 8);
  gtk_container_add(GTK_CONTAINER(window), area);
  /* Shows the contents but not the window, which stays hidden until the caller shows it. */
  gtk_widget_show_all(area);
  return window;
}

BareViews* bare_views_new(void) {
  BareViews* views = g_new0(BareViews, 1);
  views->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(views->window);
  gtk_window_set_title(window, "bare");
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window, 994, 683);

  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), TopPanel(), FALSE, TRUE, 0);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), OverviewPage(views), gtk_label_new("Overview"));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), SettingsPage(),
                           gtk_label_new("Raspberry FRN Client"));
  gtk_box_pack_start(GTK_BOX(box), notebook, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), StatusBar(), FALSE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(views->window), box);
  gtk_widget_show_all(box);

  views->lcd = LcdWindow();
  return views;
}

/* A feed on these views must have been stopped, as Deliver would otherwise use the destroyed pane
   and grid. */
void bare_views_free(BareViews* views) {
  gtk_widget_destroy(views->lcd);
  gtk_widget_destroy(views->window);
  g_free(views);
}

GtkWidget* bare_views_window(BareViews* views) {
  return views->window;
}

GtkTextView* bare_views_pane(BareViews* views) {
  return views->pane;
}

GtkTreeView* bare_views_grid(BareViews* views) {
  return views->grid;
}

/* ---- Receiving ---- */

struct BareFeed {
  BareViews* views;
  int socket;
  /* An eventfd that bare_feed_stop writes to, so that Receive leaves its poll without a datagram. */
  int wake;
  GThread* thread;
  gint stop;
  /* Guards queue and idle, which both threads use until Receive is joined. */
  GMutex mutex;
  GPtrArray* queue; /* texts, oldest first */
  guint idle;
  gsize pane_bytes; /* what the pane holds, line breaks included */
  gboolean connected;
};

static const char kPaneKey[] = "#ADDPBLIC:";
static const char kRowKey[] = "#ADDCGRID:";
static const char kClearKey[] = "#CONFIGCGRID:";
static const char kConnectedKey[] = "#CONNECTED:";

/* Answers as the program does when its check box gets ticked, so that the
 * benchmarks can tell from outside when everything before was applied. */
static void Answer(BareFeed* feed, const char* text) {
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(8886);
  to.sin_addr.s_addr = htonl(0x7F000002);
  if (sendto(feed->socket, text, strlen(text), 0, (struct sockaddr*)&to, sizeof to) < 0) {
    /* lost as the program's would be */
  }
}

static gboolean StartsWith(const char* text, const char* key) {
  return strncmp(text, key, strlen(key)) == 0;
}

/* Appends one line and returns the bytes it added, which Deliver adds to pane_bytes: "abc" into an
   empty buffer gives 3, then "de" gives 3 more, its break included. */
static gsize AppendLine(GtkTextBuffer* buffer, const char* line) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  /* The buffer accepts only valid UTF-8. Replacing a bad byte can lengthen the text, so the bytes
     are counted on the result. */
  gchar* valid = g_utf8_make_valid(line, -1);
  /* One insert per line, its break first. */
  gchar* shown =
      gtk_text_buffer_get_char_count(buffer) > 0 ? g_strconcat("\n", valid, NULL) : g_strdup(valid);
  gtk_text_buffer_insert(buffer, &end, shown, -1);
  const gsize bytes = strlen(shown);
  g_free(shown);
  g_free(valid);
  return bytes;
}

static void AddRow(GtkTreeView* grid, const char* text) {
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(grid));
  const char* cells[6] = {"", "", "", "", "", ""};
  gchar** words = g_strsplit(text, "$", -1);
  int n = 0; /* the key is word 0, the cells follow */
  /* Empty words are skipped and take no column: "#ADDCGRID:$A1$$B2" puts A1 in column 0 and B2 in
     column 1. Stopping at seven words, the key and six cells, keeps the index inside the array. */
  for (gchar** word = words; *word != NULL && n < 7; ++word) {
    if (**word == '\0') continue;
    if (n > 0) cells[n - 1] = *word;
    ++n;
  }
  gchar* shown[6];
  for (int i = 0; i < 6; ++i) shown[i] = g_utf8_make_valid(cells[i], -1);
  /* Asked before the insert, which would make the count at least one. The first row gets selected;
     later ones leave the selection alone. */
  const gboolean first = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), NULL) == 0;
  GtkTreeIter row;
  /* Inserting with the values adds a filled row in one step, where an append and a set would
     notify the view twice. The store copies the strings, so they are freed below. */
  gtk_list_store_insert_with_values(store, &row, -1, 0, shown[0], 1, shown[1], 2, shown[2], 3,
                                    shown[3], 4, shown[4], 5, shown[5], -1);
  if (first) gtk_tree_selection_select_iter(gtk_tree_view_get_selection(grid), &row);
  /* The program's bound and its way of trimming: beyond 10,000 rows the
   * oldest go down to 9,000 at once. */
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  int rows = gtk_tree_model_iter_n_children(model, NULL);
  GtkTreeIter oldest;
  /* With 10,001 rows 1,001 are removed; the next 1,000 additions then trim nothing. */
  if (rows > 10000) {
    for (; rows > 9000 && gtk_tree_model_get_iter_first(model, &oldest); --rows) {
      gtk_list_store_remove(store, &oldest);
    }
  }
  for (int i = 0; i < 6; ++i) g_free(shown[i]);
  g_strfreev(words);
}

static gboolean Deliver(gpointer data) {
  BareFeed* feed = data;
  g_mutex_lock(&feed->mutex);
  /* Taking the queue and clearing idle under one lock means that a text arriving later finds idle
     0 and schedules another Deliver. The lock is released before the widgets are changed, so the
     receiver is not held up by them. */
  GPtrArray* batch = feed->queue;
  feed->queue = g_ptr_array_new_with_free_func(g_free);
  feed->idle = 0;
  g_mutex_unlock(&feed->mutex);

  GtkTextBuffer* buffer = gtk_text_view_get_buffer(feed->views->pane);
  GtkTextMark* cursor = gtk_text_buffer_get_insert(buffer);
  GtkTextIter end, at_cursor;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_get_iter_at_mark(buffer, &at_cursor, cursor);
  /* Tested before anything is appended. If the cursor stands at the end it moves along with the
     inserted text, and the pane scrolls to it; if the operator has put it elsewhere, the view
     stays where it is. */
  const gboolean follow = gtk_text_iter_equal(&end, &at_cursor);
  gboolean lines = FALSE;
  for (guint i = 0; i < batch->len; ++i) {
    const char* text = g_ptr_array_index(batch, i);
    if (StartsWith(text, kPaneKey)) {
      feed->pane_bytes += AppendLine(buffer, text + strlen(kPaneKey));
      lines = TRUE;
    } else if (StartsWith(text, kRowKey)) {
      AddRow(feed->views->grid, text);
    } else if (StartsWith(text, kClearKey)) {
      gtk_list_store_clear(GTK_LIST_STORE(gtk_tree_view_get_model(feed->views->grid)));
    } else if (StartsWith(text, kConnectedKey) && !feed->connected) {
      feed->connected = TRUE;
      Answer(feed, "#LOGIN:");
    }
  }
  /* The program's bounds, trimmed its way: the oldest lines go once per
   * batch while more than 100,000 lines or 4 MiB are left. */
  if (lines) {
    GtkTextIter start, cut;
    gtk_text_buffer_get_start_iter(buffer, &start);
    cut = start;
    int count = gtk_text_buffer_get_line_count(buffer);
    /* cut just walks over the lines to drop, and a single delete removes them afterwards: with
       100,003 short lines it passes three. The newest line stays even if it alone exceeds the byte
       bound, and the subtraction stops at 0 rather than wrapping. */
    while (count > 1 && (count > 100000 || feed->pane_bytes > (gsize)4 << 20)) {
      const gsize size = (gsize)gtk_text_iter_get_bytes_in_line(&cut);
      feed->pane_bytes = size < feed->pane_bytes ? feed->pane_bytes - size : 0;
      gtk_text_iter_forward_line(&cut);
      --count;
    }
    if (!gtk_text_iter_equal(&start, &cut)) gtk_text_buffer_delete(buffer, &start, &cut);
  }
  /* Once per batch, as the newest line is all the operator needs to see. */
  if (lines && follow) gtk_text_view_scroll_mark_onscreen(feed->views->pane, cursor);
  g_ptr_array_unref(batch);
  return G_SOURCE_REMOVE;
}

static gpointer Receive(gpointer data) {
  BareFeed* feed = data;
  /* Holds 8,192 bytes and the terminator; a longer datagram loses its rest. */
  char buffer[8193];
  while (!g_atomic_int_get(&feed->stop)) {
    /* Either descriptor ends the wait. The wake counter is not read back: stop is set before it is
       written, so the next test of the loop ends the thread. */
    struct pollfd fds[2] = {{feed->socket, POLLIN, 0}, {feed->wake, POLLIN, 0}};
    /* No timeout, as the listener: idle it sleeps until a datagram or the stop. */
    if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) continue;
    for (;;) {
      struct sockaddr_in from;
      socklen_t from_size = sizeof from;
      const ssize_t got = recvfrom(feed->socket, buffer, sizeof buffer - 1, MSG_DONTWAIT,
                                   (struct sockaddr*)&from, &from_size);
      if (got < 0) break;
      if (from.sin_addr.s_addr != htonl(0x7F000002)) continue; /* only the gateway */
      buffer[got] = '\0';
      g_mutex_lock(&feed->mutex);
      g_ptr_array_add(feed->queue, g_strndup(buffer, (gsize)got));
      /* One idle source serves a burst: 500 datagrams before the main loop gets round to it make
         one batch. Storing the id under the lock keeps Deliver from clearing idle before it is
         set. */
      if (feed->idle == 0) feed->idle = g_idle_add(Deliver, feed);
      g_mutex_unlock(&feed->mutex);
    }
  }
  return NULL;
}

/* Returns NULL, with nothing left open, if the socket cannot be made or bound, for instance when
   the port is taken. */
BareFeed* bare_feed_start(BareViews* views) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return NULL;
  int size = 4 * 1024 * 1024;
  /* The kernel caps this request at its system limit. The forced one passes the limit but needs a
     privilege; where it is refused, the first request's size remains. */
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  struct sockaddr_in any;
  memset(&any, 0, sizeof any);
  any.sin_family = AF_INET;
  any.sin_port = htons(8887);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sock, (struct sockaddr*)&any, sizeof any) != 0) {
    close(sock);
    return NULL;
  }
  BareFeed* feed = g_new0(BareFeed, 1);
  feed->views = views;
  feed->socket = sock;
  feed->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  g_mutex_init(&feed->mutex);
  feed->queue = g_ptr_array_new_with_free_func(g_free);
  /* Started last, because Receive uses the socket, wake, mutex and queue at once. */
  feed->thread = g_thread_new("bare-feed", Receive, feed);
  return feed;
}

/* Call it on the main loop's thread, so that no Deliver is running meanwhile. */
void bare_feed_stop(BareFeed* feed) {
  g_atomic_int_set(&feed->stop, 1);
  const guint64 one = 1;
  if (write(feed->wake, &one, sizeof one) < 0) {
    /* cannot fail: the counter is far from overflowing */
  }
  /* Once the thread is joined, nothing else adds to the queue or sets idle, so both are used below
     without the lock, and the descriptors can be closed without a poll on them. */
  g_thread_join(feed->thread);
  close(feed->socket);
  close(feed->wake);
  /* A Deliver still pending would run on the freed feed. Texts it had not yet taken are dropped
     with the queue. */
  if (feed->idle != 0) g_source_remove(feed->idle);
  g_ptr_array_unref(feed->queue);
  g_mutex_clear(&feed->mutex);
  g_free(feed);
}
