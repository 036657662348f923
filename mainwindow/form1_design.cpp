#include "mainwindow/form1_design.h"

#include "shell/resolution.h"

#include <array>
#include <cstddef>
#include <string>

namespace tessaloom::mainwindow {
namespace {

constexpr int kEntryHeight = 33;

struct ColumnDesign {
  const char* title;
  int width;
};
constexpr std::array<ColumnDesign, 6> kClientColumns = {{{"Callsign and Name", 250},
                                                         {"Description", 300},
                                                         {"Band and Channel", 250},
                                                         {"Location", 200},
                                                         {"Country", 100},
                                                         {"Client-ID", 150}}};

struct PaneDesign {
  const char* frame_id;
  const char* title;  // the frame's caption without its trailing blank
  int height;
  const char* margins_id;
  const char* scroll_id;
  const char* view_id;
};
constexpr PaneDesign kPublicPane = {"RadioGroup2",        "Public Messages",      163,
                                    "RadioGroup2Margins", "publicMessagesScroll", "publicMessages"};
constexpr PaneDesign kPrivatePane = {
    "RadioGroup1",        "Private Messages",      164,
    "RadioGroup1Margins", "privateMessagesScroll", "privateMessages"};

// A caption above its entry inside a group box.
struct FieldDesign {
  const char* caption_id;
  const char* caption;
  const char* entry_id;
  const char* text;    // shown until the gateway sends its own
  const char* spoken;  // for caption and entry where the caption is ambiguous, or null
  int x;
  int caption_y;
  int entry_y;
  int width;
};

constexpr FieldDesign kServerFields[] = {
    {"Label9", "Sysmanager", "gw1SysManager", "", nullptr, 8, 8, 32, 384},
    {"Label11", "Port", "gw1SysmanagerPort", "10025", "Sysmanager port", 408, 8, 32, 64},
    {"Label10", "Server", "gw1Server", "", nullptr, 8, 72, 96, 384},
    {"Label12", "Port", "gw1ServerPort", "10024", "Server port", 408, 72, 96, 64},
    {"Label13", "Room", "gw1Room", "", nullptr, 8, 136, 160, 384},
};
constexpr FieldDesign kAccountFields[] = {
    {"Label3", "Name", "GW1Name", "GW1Name", nullptr, 8, 8, 32, 448},
    {"Callsign", "Callsign", "GW1CallSign", "GW1CallSign", nullptr, 8, 72, 96, 448},
    {"Label22", "E-Mail", "GW1Mail", "GW1Mail", nullptr, 8, 136, 160, 448},
    {"Label4", "Password", "GW1Password", "GW1Password", nullptr, 8, 200, 224, 448},
    {"Label5", "Description", "GW1Description", "GW1Description", nullptr, 8, 264, 288, 448},
    {"Callsign1", "Country", "GW1Country", "GW1Country", nullptr, 8, 328, 352, 448},
    {"Label23", "City", "GW1City", "GW1City", nullptr, 8, 392, 416, 448},
    {"Label6", "City - Part", "GW1CityPart", "GW1CityPart", nullptr, 8, 456, 480, 448},
};
constexpr FieldDesign kRemoteField = {
    "Label1", "IP or Hostname ", "frnIP", "192.168.1.121", nullptr, 8, 0, 32, 384};

struct Labelled {
  const char* id;
  const char* label;
};
// The last item holds the group while none of the three is chosen; never shown.
constexpr Labelled kBandItems[] = {{"gw1bandChannelItem0", "PC Only"},
                                   {"gw1bandChannelItem1", "Gateway"},
                                   {"gw1bandChannelItem2", "Crosslink"},
                                   {"gw1bandChannelNone", nullptr}};

struct PanelDesign {
  const char* frame_id;
  const char* label_id;
  int width;
};
constexpr PanelDesign kPanels[] = {{"StatusPanel0Frame", "StatusPanel0", 150},
                                   {"StatusPanel1Frame", "StatusPanel1", 200},
                                   {"StatusPanel2Frame", "StatusPanel2", 220},
                                   {"StatusPanel3Frame", "StatusPanel3", 400}};

void Speak(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

void Put(GtkWidget* area, GtkWidget* widget, int x, int y) {
  gtk_fixed_put(GTK_FIXED(area), widget, x, y);
}

GtkWidget* Pack(GtkWidget* box, GtkWidget* child, bool expand, bool fill, int padding = 0) {
  gtk_box_pack_start(GTK_BOX(box), child, expand, fill, static_cast<guint>(padding));
  return child;
}

class Builder {
 public:
  // The grid and the panes show their text at 12 px on a 96 dpi screen, as
  // many more as the screen is denser.
  explicit Builder(shell::WidgetNames& names)
      : names_(names),
        view_font_(pango_font_description_from_string(
            ("Sans " + std::to_string(shell::ScaledPixels(12)) + "px").c_str())) {}
  ~Builder() { pango_font_description_free(view_font_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Before the widget lays out any text, so that it does so once.
  GtkWidget* WithViewFont(GtkWidget* widget) {
    gtk_widget_modify_font(widget, view_font_);
    return widget;
  }

  // Names `widget` `id`, gives it the design's size, shows it and returns it.
  GtkWidget* Add(const char* id, GtkWidget* widget, int width = -1, int height = -1) {
    names_.Add(id, widget);
    if (width != -1 || height != -1) gtk_widget_set_size_request(widget, width, height);
    gtk_widget_show(widget);
    return widget;
  }
  static GtkWidget* Show(GtkWidget* widget) {
    gtk_widget_show(widget);
    return widget;
  }
  GtkWidget* Find(const char* id) const { return names_.Find(id); }
  // Names `widget` `id` and leaves it hidden.
  void Keep(const char* id, GtkWidget* widget) { names_.Add(id, widget); }
  GtkWidget* Frame(const char* id, const char* label, int width, int height,
                   GtkShadowType shadow = GTK_SHADOW_ETCHED_IN) {
    GtkWidget* frame = gtk_frame_new(label);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), shadow);
    return Add(id, frame, width, height);
  }
  // Inside a group box: a fixed area that holds its controls where the design places them.
  GtkWidget* Area(GtkWidget* frame, const char* id) {
    GtkWidget* area = Add(id, gtk_fixed_new());
    gtk_container_add(GTK_CONTAINER(frame), area);
    return area;
  }
  GtkWidget* Entry(const char* id, const char* text, int width) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), text);
    return Add(id, entry, width, kEntryHeight);
  }
  GtkWidget* Caption(const char* id, const char* text, GtkWidget* target) {
    GtkWidget* caption = gtk_label_new(text);
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), target);
    return Add(id, caption);
  }
  GtkWidget* Field(GtkWidget* area, const FieldDesign& field) {
    GtkWidget* entry = Entry(field.entry_id, field.text, field.width);
    GtkWidget* caption = Caption(field.caption_id, field.caption, entry);
    if (field.spoken) {
      Speak(caption, field.spoken);
      Speak(entry, field.spoken);
    }
    Put(area, caption, field.x, field.caption_y);
    Put(area, entry, field.x, field.entry_y);
    return entry;
  }
  GtkWidget* Scrolled(const char* id, GtkWidget* view) {
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // A line that cannot wrap (a run of tabs, one long word) scrolls
    // sideways: without the scrollbar a pane would ask for the line's whole
    // width, and the window would grow to it.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_widget_set_can_focus(scrolled, TRUE);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    return Add(id, scrolled);
  }

 private:
  shell::WidgetNames& names_;
  PangoFontDescription* view_font_;
};

GtkWidget* TopPanel(Builder& b) {
  GtkWidget* panel = b.Add("Panel1", gtk_hbox_new(FALSE, 0), -1, 40);
  gtk_container_set_border_width(GTK_CONTAINER(panel), 1);
  Pack(panel, b.Add("VirtLCDShow", gtk_check_button_new_with_label("Show Virtual LCD"), 166, 29),
       false, false, 3);
  Pack(panel,
       b.Add("CheckBox1", gtk_check_button_new_with_label("Raspberry FRN Client Active"), 250, 29),
       false, false, 11);
  const Labelled buttons[] = {
      {"Button1", "Close Program"}, {"Button2", "Info"}, {"Button3", "Shutdown Raspberry"}};
  for (const Labelled& button : buttons) {  // from the right edge leftwards
    GtkWidget* widget = b.Add(button.id, gtk_button_new_with_label(button.label), -1, 38);
    gtk_box_pack_end(GTK_BOX(panel), widget, FALSE, FALSE, 0);
  }
  return panel;
}

GtkWidget* ClientGrid(Builder& b, GtkListStore* store) {
  GtkWidget* grid = b.WithViewFont(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
  GtkTreeView* view = GTK_TREE_VIEW(grid);
  gtk_tree_view_set_enable_search(view, FALSE);
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
  gtk_tree_view_set_grid_lines(view, GTK_TREE_VIEW_GRID_LINES_BOTH);
  Speak(grid, "Clients");
  for (std::size_t i = 0; i < kClientColumns.size(); ++i) {
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, kClientColumns[i].width);
    gtk_tree_view_column_set_title(column, kClientColumns[i].title);
    // The titles sit on header buttons, which do not take the grid's font.
    gtk_tree_view_column_set_widget(column,
                                    b.Show(b.WithViewFont(gtk_label_new(kClientColumns[i].title))));
    gtk_tree_view_column_set_alignment(column, 0.5F);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, cell, FALSE);
    gtk_tree_view_column_add_attribute(column, cell, "text", static_cast<int>(i));
    gtk_tree_view_append_column(view, column);
  }
  b.Add("gw1clientGrid", grid);
  GtkWidget* frame = b.Frame("GroupBox8", "Clients ", -1, -1);
  gtk_container_add(GTK_CONTAINER(frame), b.Scrolled("gw1clientGridScroll", grid));
  return frame;
}

GtkWidget* MessagePane(Builder& b, const PaneDesign& pane) {
  GtkWidget* view = b.WithViewFont(gtk_text_view_new());
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
  Speak(view, pane.title);
  b.Add(pane.view_id, view);
  GtkWidget* margins = b.Add(pane.margins_id, gtk_alignment_new(0.5F, 0.5F, 1.0F, 1.0F));
  gtk_alignment_set_padding(GTK_ALIGNMENT(margins), 0, 0, 6, 6);
  gtk_container_add(GTK_CONTAINER(margins), b.Scrolled(pane.scroll_id, view));
  const std::string caption = std::string(pane.title) + " ";
  GtkWidget* frame = b.Frame(pane.frame_id, caption.c_str(), -1, pane.height);
  gtk_container_add(GTK_CONTAINER(frame), margins);
  return frame;
}

GtkWidget* OverviewPage(Builder& b, GtkListStore* store) {
  GtkWidget* upper = b.Add("Splitter1", gtk_vpaned_new());
  gtk_paned_pack1(GTK_PANED(upper), ClientGrid(b, store), TRUE, TRUE);
  gtk_paned_pack2(GTK_PANED(upper), MessagePane(b, kPublicPane), FALSE, TRUE);
  GtkWidget* lower = b.Add("Splitter2", gtk_vpaned_new());
  gtk_paned_pack1(GTK_PANED(lower), upper, TRUE, TRUE);
  gtk_paned_pack2(GTK_PANED(lower), MessagePane(b, kPrivatePane), FALSE, TRUE);
  GtkWidget* page = b.Add("TabSheet1", gtk_vbox_new(FALSE, 0));
  gtk_container_add(GTK_CONTAINER(page), lower);
  return page;
}

GtkWidget* BandChannelGroup(Builder& b) {
  GtkWidget* frame = b.Frame("gw1bandChannelGroup", "Band / Channel", 489, 64);
  GtkWidget* items = b.Add("gw1bandChannelItems", gtk_hbox_new(TRUE, 0));
  gtk_container_set_border_width(GTK_CONTAINER(items), 4);
  gtk_container_add(GTK_CONTAINER(frame), items);
  GtkWidget* first = nullptr;
  for (const Labelled& item : kBandItems) {
    GtkRadioButton* group = first ? GTK_RADIO_BUTTON(first) : nullptr;
    GtkWidget* radio = item.label ? gtk_radio_button_new_with_label_from_widget(group, item.label)
                                  : gtk_radio_button_new_from_widget(group);
    if (!first) first = radio;
    Pack(items, radio, true, true);
    if (item.label) {
      b.Add(item.id, radio);
    } else {
      gtk_widget_set_no_show_all(radio, TRUE);
      b.Keep(item.id, radio);
    }
  }
  return frame;
}

GtkWidget* BandTextGroup(Builder& b) {
  GtkWidget* frame = b.Frame("GroupBox10", nullptr, 489, 88);
  GtkWidget* area = b.Area(frame, "GroupBox10Area");
  GtkWidget* text = b.Entry("gw1BCText", "Band | Channel | Frequency", 384);
  gtk_widget_set_sensitive(text, FALSE);
  Put(area, text, 8, 8);
  gtk_frame_set_label_widget(GTK_FRAME(frame),
                             b.Caption("GroupBox10Label", "Band / Channel Value", text));
  return frame;
}

GtkWidget* SettingsPage(Builder& b) {
  GtkWidget* page = b.Add("TabSheet2", gtk_fixed_new());
  GtkWidget* server = b.Frame("GroupBox3", "Sysmanager / Server ", 488, 232);
  GtkWidget* server_area = b.Area(server, "GroupBox3Area");
  for (const FieldDesign& field : kServerFields) b.Field(server_area, field);
  Put(page, server, 8, 8);
  Put(page, BandChannelGroup(b), 8, 248);
  Put(page, BandTextGroup(b), 8, 328);

  GtkWidget* account = b.Frame("GroupBox2", "Account ", 473, 553);
  GtkWidget* account_area = b.Area(account, "GroupBox2Area");
  for (const FieldDesign& field : kAccountFields) b.Field(account_area, field);
  GtkEntry* password = GTK_ENTRY(b.Find("GW1Password"));
  gtk_entry_set_visibility(password, FALSE);
  gtk_entry_set_invisible_char(password, 0x25CF);  // ●
  Put(page, account, 504, 8);

  GtkWidget* remote = b.Frame("GroupBox1", "Raspbberry Remote settings ", 489, 112);
  b.Field(b.Area(remote, "GroupBox1Area"), kRemoteField);
  Put(page, remote, 8, 424);
  Put(page, b.Add("Button4", gtk_button_new_with_label("Send to FRN Client")), 8, 540);
  return page;
}

GtkWidget* StatusBar(Builder& b) {
  GtkWidget* bar = b.Add("StatusBar", gtk_hbox_new(FALSE, 0), -1, 36);
  for (const PanelDesign& panel : kPanels) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0F, 0.5F);
    gtk_misc_set_padding(GTK_MISC(label), 2, 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    GtkWidget* frame = b.Frame(panel.frame_id, nullptr, panel.width, -1, GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(frame), b.Add(panel.label_id, label));
    Pack(bar, frame, false, true);
  }
  return bar;
}

GtkWidget* Tab(Builder& b, const char* id, const char* text) {
  return b.Add(id, gtk_label_new(text));
}

}  // namespace

Form1Design::Form1Design() {
  Builder b(widgets);
  client_store = gtk_list_store_new(6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                    G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget* form = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  widgets.Add("Form1", form);
  window = GTK_WINDOW(form);
  gtk_window_set_title(window, "Tessaloom");
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window, 994, 683);

  GtkWidget* box = b.Add("Form1Box", gtk_vbox_new(FALSE, 0));
  gtk_container_add(GTK_CONTAINER(form), box);
  Pack(box, TopPanel(b), false, true);
  GtkWidget* pages = b.Add("PageControl1", gtk_notebook_new());
  gtk_notebook_append_page(GTK_NOTEBOOK(pages), OverviewPage(b, client_store),
                           Tab(b, "TabSheet1Label", "Overview"));
  gtk_notebook_append_page(GTK_NOTEBOOK(pages), SettingsPage(b),
                           Tab(b, "TabSheet2Label", "Raspberry FRN Client"));
  Pack(box, pages, true, true);
  gtk_box_pack_end(GTK_BOX(box), StatusBar(b), FALSE, TRUE, 0);
  // The grid holds the store from here on, and the window the grid.
  g_object_unref(client_store);
}

}  // namespace tessaloom::mainwindow
