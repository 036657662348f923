#include "mainwindow/form1.h"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <utility>

#include "alertwindow/desktop_alerts.h"
#include "lcdwindow/lcdtext.h"
#include "link/utf8.h"
#include "settings/settings_file.h"
#include "shell/design.h"
#include "shell/grid_lines.h"
#include "shell/handler_guard.h"
#include "shell/resolution.h"

namespace tessaloom::mainwindow {
namespace {

using link::SettingField;

template <void (TForm1::*Method)()>
void Connect(GtkWidget* widget, const char* signal, TForm1* form) {
  g_signal_connect(widget, signal, G_CALLBACK((shell::OnSignal<TForm1, Method>)), form);
}

// The settings fields' controls, one for each text field.
struct FieldControl {
  SettingField field;
  const char* id;
};
constexpr FieldControl kFieldControls[] = {
    {SettingField::SysManager, "gw1SysManager"},
    {SettingField::SysPort, "gw1SysmanagerPort"},
    {SettingField::Server, "gw1Server"},
    {SettingField::ServerPort, "gw1ServerPort"},
    {SettingField::Room, "gw1Room"},
    {SettingField::BandChText, "gw1BCText"},
    {SettingField::Name, "GW1Name"},
    {SettingField::CallSign, "GW1CallSign"},
    {SettingField::Mail, "GW1Mail"},
    {SettingField::Password, "GW1Password"},
    {SettingField::Description, "GW1Description"},
    {SettingField::Country, "GW1Country"},
    {SettingField::City, "GW1City"},
    {SettingField::CityPart, "GW1CityPart"},
};
static_assert(std::size(kFieldControls) == link::kSettingFieldCount,
              "every text setting needs its control");
constexpr bool ControlsInFieldOrder() {
  for (std::size_t i = 0; i < std::size(kFieldControls); ++i) {
    if (static_cast<std::size_t>(kFieldControls[i].field) != i) return false;
  }
  return true;
}
static_assert(ControlsInFieldOrder());

constexpr const char* kBandItemIds[4] = {"gw1bandChannelItem0", "gw1bandChannelItem1",
                                         "gw1bandChannelItem2", "gw1bandChannelNone"};

// Tab order of the second page and its group boxes.
constexpr const char* kPageFocus[] = {"GroupBox3", "gw1bandChannelGroup", "GroupBox10",
                                      "GroupBox2", "GroupBox1",           "Button4"};
constexpr const char* kGroupBox3Focus[] = {"gw1SysManager", "gw1Server", "gw1SysmanagerPort",
                                           "gw1ServerPort", "gw1Room"};
constexpr const char* kGroupBox2Focus[] = {"GW1CallSign", "GW1Name",    "GW1Mail",
                                           "GW1Password", "GW1Country", "GW1Description",
                                           "GW1City",     "GW1CityPart"};

constexpr int kClientColumns = 6;

std::string EntryText(GtkWidget* entry) {
  return gtk_entry_get_text(GTK_ENTRY(entry));
}

// While the hidden extra item holds the band group, every visible item
// refuses the focus and Tab would skip the group; it lands on the first item
// instead, which stays unselected.
gboolean EnterBandGroup(GtkWidget* items, GtkDirectionType direction, gpointer band_items) {
  const auto& buttons = *static_cast<std::array<GtkToggleButton*, 4>*>(band_items);
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  if (!gtk_toggle_button_get_active(buttons[3])) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(items)));
  if (focus && gtk_widget_is_ancestor(focus, items)) return FALSE;  // leaving the group
  gtk_widget_grab_focus(GTK_WIDGET(buttons[0]));
  return TRUE;
}

}  // namespace

void ProcessPendingEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

TForm1::TForm1() {
  g_signal_connect(Control("Form1"), "delete-event",
                   G_CALLBACK((shell::OnEventStop<TForm1, &TForm1::FormCloseQuery>)), this);
  g_signal_connect(Control("Form1"), "configure-event",
                   G_CALLBACK((shell::OnEvent<TForm1, &TForm1::FormResize>)), this);
  Connect<&TForm1::VirtLCDShowChange>(Control("VirtLCDShow"), "toggled", this);
  Connect<&TForm1::CheckBox1Change>(Control("CheckBox1"), "toggled", this);
  Connect<&TForm1::Button1Click>(Control("Button1"), "clicked", this);
  Connect<&TForm1::Button2Click>(Control("Button2"), "clicked", this);
  Connect<&TForm1::Button3Click>(Control("Button3"), "clicked", this);
  Connect<&TForm1::frnIPChange>(Control("frnIP"), "changed", this);
  Connect<&TForm1::Button4Click>(Control("Button4"), "clicked", this);
  // The receiving thread drops anybody else's datagrams before they take room
  // in the queue, or their lines would supersede the gateway's.
  myUDP.SetSources(gateway_host_.Addresses());
  gateway_host_.SetChangeHandler([this] {
    myUDP.SetSources(gateway_host_.Addresses());
    // A start-up "#GETALL:" that found no address goes out once there is one.
    if (!greeting_lost_ || gateway_host_.Addresses().empty()) return;
    greeting_lost_ = false;
    shell::RunHandler([this] { SendCommand(link::KeyText(link::Key::GetAll)); });
  });
  udp.SetLostHandler([this](const std::string& text) {
    if (text == link::KeyText(link::Key::GetAll)) greeting_lost_ = true;
  });
  myUDP.SetBounds(bounds_);
  SetupDesign();
  alerts_ = std::make_unique<alertwindow::DesktopAlerts>(window_);
  alerts_->SetGateway(EntryText(frnIP_));
  // The way to the Alerts window sits at the end of the tab row, outside both pages.
  // Held by an alignment: a notebook's accessible lists only its pages, so a
  // screen reader would take a button placed there directly for a dead one.
  GtkWidget* holder = gtk_alignment_new(0.5F, 0.5F, 1.0F, 1.0F);
  gtk_container_add(GTK_CONTAINER(holder), alertwindow::NewAlertsButton(*alerts_));
  gtk_widget_show(holder);
  gtk_notebook_set_action_widget(GTK_NOTEBOOK(Control("PageControl1")), holder, GTK_PACK_END);
  myUDP.SetHandler([this](link::UdpListener::Slice& slice) { ApplyDatagrams(slice); });
  shell::RunHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
  if (sequence_.timer != 0) g_source_remove(sequence_.timer);  // the rest is lost
  if (frame_.timer != 0) g_source_remove(frame_.timer);
  EndFrame();
  if (close_wait_ != 0) g_source_remove(close_wait_);
  if (snap_back_ != 0) g_source_remove(snap_back_);
  myUDP.Deactivate();
  alerts_.reset();
  g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  for (Pane* pane : {&publicMessages_, &privateMessages_}) {
    if (pane->scroll_timer != 0) g_source_remove(pane->scroll_timer);
    g_signal_handlers_disconnect_matched(pane->buffer, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         pane);
    g_signal_handlers_disconnect_matched(pane->widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         pane);
  }
  gtk_widget_destroy(GTK_WIDGET(window_));
}

GtkWidget* TForm1::Control(const char* name) const {
  return design_.widgets.Find(name);
}

void TForm1::SetupDesign() {
  window_ = design_.window;
  frnIP_ = Control("frnIP");
  CheckBox1_ = GTK_TOGGLE_BUTTON(Control("CheckBox1"));
  VirtLCDShow_ = GTK_TOGGLE_BUTTON(Control("VirtLCDShow"));
  gw1clientGrid_ = GTK_TREE_VIEW(Control("gw1clientGrid"));
  ClientStore_ = design_.client_store;
  SetupPane(publicMessages_, "publicMessages");
  SetupPane(privateMessages_, "privateMessages");
  for (int i = 0; i < 4; ++i) {
    panels_[i] = GTK_LABEL(Control(("StatusPanel" + std::to_string(i)).c_str()));
    band_items_[i] = GTK_TOGGLE_BUTTON(Control(kBandItemIds[i]));
  }
  for (std::size_t i = 0; i < link::kSettingFieldCount; ++i) {
    fields_[i] = Control(kFieldControls[i].id);
  }

  GdkPixbuf* icon = shell::LoadIcon(48);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);

  g_signal_connect(window_, "configure-event",
                   G_CALLBACK((shell::OnEvent<TForm1, &TForm1::RememberPosition>)), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&TForm1::OnWindowState), this);

  shell::FitDesignToResolution(GTK_WIDGET(window_));

  auto chain = [this](GtkWidget* container, std::span<const char* const> ids) {
    GList* list = nullptr;
    for (const char* id : ids) list = g_list_append(list, Control(id));
    gtk_container_set_focus_chain(GTK_CONTAINER(container), list);
    g_list_free(list);
  };
  chain(Control("TabSheet2"), kPageFocus);
  chain(gtk_bin_get_child(GTK_BIN(Control("GroupBox3"))), kGroupBox3Focus);
  chain(gtk_bin_get_child(GTK_BIN(Control("GroupBox2"))), kGroupBox2Focus);
  g_signal_connect(Control("gw1bandChannelItems"), "focus", G_CALLBACK(EnterBandGroup),
                   &band_items_);

  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(gw1clientGrid_), GTK_SELECTION_BROWSE);
  shell::CompleteTreeViewAccessible(gw1clientGrid_);
  // Beyond the bound every block of rows dropped repaints the whole grid.
  shell::DrawColumnLinesWhereRepainted(gw1clientGrid_);
  // The four panels are the window's status bar, which a screen reader reads on request.
  GtkWidget* status_bar = Control("StatusBar");
  atk_object_set_role(gtk_widget_get_accessible(status_bar), ATK_ROLE_STATUSBAR);
  // Both speak from the status bar, where a screen reader reads a notification
  // as plain text, without naming its kind first: a chat line sounds like one.
  connection_announcer_ = std::make_unique<shell::Announcer>(status_bar);
  public_announcer_ = std::make_unique<shell::Announcer>(status_bar, "new public messages");
  // Setting frnIP to the text it already has fires no change, so start from the design's host.
  gateway_host_.SetHost(EntryText(frnIP_));
  known_.frnip = EntryText(frnIP_);
}

// ---- Start-up, size and closing ----

void TForm1::FormCreate() {
  LcdLines.fill(std::string(20, ' '));
  ResetStatusBar();
  ResetClientGrid();
  // A busy port is reported, but the settings are still loaded: closing
  // would otherwise overwrite the operator's saved host and positions.
  shell::RunHandler([this] { myUDP.Activate(); });
  LoadSettings();
  ProcessPendingEvents();
}

void TForm1::FormResize() {
  // Moves raise configure events too; only a new size counts. A window
  // manager that refuses the size answers with the same one, which ends here.
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (width == seen_width_ && height == seen_height_) return;
  seen_width_ = width;
  seen_height_ = height;
  if (width >= kMinWidth && height >= kMinHeight) {
    if (snap_back_ != 0) g_source_remove(std::exchange(snap_back_, 0));
    return;
  }
  // A maximised window's size is the manager's; the minimum hint keeps it.
  if (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window_))) & kManagerSized) return;
  // Answered only once the size has been still for a moment and no button
  // is held, so a drag under way never takes turns with the snap-back.
  if (snap_back_ != 0) g_source_remove(snap_back_);
  snap_back_ = g_timeout_add(
      kSnapBackDelayMs,
      [](gpointer data) -> gboolean {
        auto* form = static_cast<TForm1*>(data);
        GdkModifierType held{};
        gdk_window_get_pointer(gdk_get_default_root_window(), nullptr, nullptr, &held);
        if (held & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))
          return G_SOURCE_CONTINUE;
        form->snap_back_ = 0;
        shell::RunHandler([form] { form->SnapBack(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void TForm1::SnapBack() {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (width >= kMinWidth && height >= kMinHeight) return;
  // The toolkit sends no request equal to the last one it sent, and that was
  // the minimum already; so the wish is kept and the X window resized directly.
  gtk_window_resize(window_, kMinWidth, kMinHeight);
  gdk_window_resize(gtk_widget_get_window(GTK_WIDGET(window_)), kMinWidth, kMinHeight);
}

// Maximised or full screen, the manager sets the size and refuses any other;
// the minimum goes to it as a hint then, so a small screen still gives at
// least the minimum. Otherwise there is no hint: the manager lets a smaller
// size through, and the snap-back sets both sizes, as the design wants.
gboolean TForm1::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* form = static_cast<TForm1*>(data);
  const bool managed = (event->new_window_state & kManagerSized) != 0;
  if (managed == form->minimum_hinted_) return FALSE;
  form->minimum_hinted_ = managed;
  GdkGeometry minimum{};
  minimum.min_width = kMinWidth;
  minimum.min_height = kMinHeight;
  gtk_window_set_geometry_hints(form->window_, nullptr, managed ? &minimum : nullptr,
                                managed ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
  return FALSE;
}

void TForm1::FormCloseQuery() {
  if (closed_) return;
  myUDP.Deactivate();
  // A failed save throws: the close is abandoned and the error box says why.
  SaveSettings();
  closed_ = true;
  gtk_widget_hide(GTK_WIDGET(window_));
  WaitForSequenceThenEnd();
}

bool TForm1::CloseUnconditionally() {
  if (closed_) {
    EndNow();
    return true;
  }
  myUDP.Deactivate();
  bool saved = true;
  try {
    SaveSettings();
  } catch (...) {
    saved = false;
  }
  closed_ = true;
  gtk_widget_hide(GTK_WIDGET(window_));
  WaitForSequenceThenEnd();
  return saved;
}

// A configuration under way goes out whole, so the gateway is not left
// logged off with its new settings unapplied; a lookup that hangs holds the
// end only so long.
void TForm1::WaitForSequenceThenEnd() {
  if (!sequence_.running) return EndAfterClose();
  if (close_wait_ != 0) return;
  close_wait_ = g_timeout_add(
      kCloseWaitMs,
      [](gpointer data) -> gboolean {
        auto* form = static_cast<TForm1*>(data);
        form->close_wait_ = 0;
        form->EndNow();
        return G_SOURCE_REMOVE;
      },
      this);
}

void TForm1::EndAfterClose() {
  if (close_wait_ != 0) g_source_remove(std::exchange(close_wait_, 0));
  if (gtk_main_level() > 0) gtk_main_quit();
}

void TForm1::EndNow() {
  if (sequence_.timer != 0) g_source_remove(std::exchange(sequence_.timer, 0));
  sequence_.running = false;
  sequence_.waiting.clear();
  sequence_.then = {};
  udp.WhenSent({});
  EndAfterClose();
}

void TForm1::RememberPosition() {
  gtk_window_get_position(window_, &known_.left, &known_.top);
}

void TForm1::Button1Click() {
  FormCloseQuery();
}

void TForm1::frnIPChange() {
  known_.frnip = HostToStore();
  const std::string host = EntryText(frnIP_);
  // What was found for any text before the edit counts no more; texts that
  // wait for a lookup go to the host the field names now.
  resolver_.Forget();
  udp.Retarget(host);
  gateway_host_.SetHost(host);
  alerts_->SetGateway(host);
}

// ---- Settings file ----

void TForm1::LoadSettings() {
  const settings::StoredSettings stored = settings::LoadStoredSettings();
  gtk_entry_set_text(GTK_ENTRY(frnIP_), stored_host_.Remember(stored.frnip).c_str());
  // TOP and LEFT stay in the file, but the main window opens centred, as its
  // design asks; only the LCD window goes back to its saved place.
  LcdTop = stored.lcd_top;
  LcdLeft = stored.lcd_left;
  // Until the window has been placed, the position read is the one to keep.
  known_.top = stored.top;
  known_.left = stored.left;
  alerts_->LoadSettings();
}

void TForm1::SaveSettings() {
  settings::StoredSettings stored;
  stored.frnip = HostToStore();
  gtk_window_get_position(window_, &stored.left, &stored.top);
  stored.lcd_top = LCDForm ? LCDForm->Top() : lcd::TLCDForm::kDesignTop;
  stored.lcd_left = LCDForm ? LCDForm->Left() : lcd::TLCDForm::kDesignLeft;
  settings::SaveStoredSettings(stored);
}

std::string TForm1::HostToStore() const {
  return stored_host_.Outgoing(EntryText(frnIP_));
}

settings::StoredSettings TForm1::LastKnownSettings() const {
  settings::StoredSettings stored = known_;
  stored.lcd_top = LCDForm ? LCDForm->Top() : lcd::TLCDForm::kDesignTop;
  stored.lcd_left = LCDForm ? LCDForm->Left() : lcd::TLCDForm::kDesignLeft;
  return stored;
}

// ---- The gateway link ----

void TForm1::SendCommand(std::string_view text) {
  udp.Send(EntryText(frnIP_), text);
}

void TForm1::ApplyDatagrams(link::UdpListener::Slice& slice) {
  applying_ = true;
  // The day's log is written once the slice is over, not woken per line.
  alerts_->Log().Hold();
  link::UdpListener::Datagram datagram;
  bool applied = false;
  while (slice.Next(datagram)) {
    if (!gateway_host_.Contains(datagram.source)) continue;
    line_superseded_ = datagram.superseded;
    ProcessMessage(datagram.text);
    applied = true;
  }
  line_superseded_ = false;
  applying_ = false;
  alerts_->Log().Release();
  InsertPending(publicMessages_);
  InsertPending(privateMessages_);
  SettlePane(publicMessages_);
  SettlePane(privateMessages_);
  if (applied) RepaintOncePerFrame();
}

namespace {

// One display refresh. A text view scrolled repaints at once, and GDK
// repaints after every slice what a slice changed, so a flood would repaint
// several times per frame.
constexpr gint64 kFrameUs = 16'000;
// While a flood keeps the queue full, each frame lays out the long lines
// that have just come at the pane's end, only for later ones to replace
// them: that was half the time the gateway's next message waited after a
// flood of 8 KB lines. Ten frames a second still show it moving.
constexpr gint64 kBehindFrameUs = 100'000;
// Before the repaint (G_PRIORITY_HIGH_IDLE + 20), and so before the slices,
// which would otherwise hold a frame's end back for as long as a flood lasts.
constexpr int kFramePriority = G_PRIORITY_HIGH_IDLE + 15;

}  // namespace

gint64 TForm1::FrameUs() const {
  return myUDP.Behind() ? kBehindFrameUs : kFrameUs;
}

void TForm1::RepaintOncePerFrame() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!window) return;
  if (frame_.timer == 0) {
    frame_.timer = g_timeout_add_full(kFramePriority, kFrameUs / 1000, OnFrameEnd, this, nullptr);
    frame_.painted_us = g_get_monotonic_time();
    return;
  }
  frame_.changed = true;
  if (frame_.frozen) return;
  frame_.frozen = GDK_WINDOW(g_object_ref(window));
  gdk_window_freeze_updates(frame_.frozen);
}

void TForm1::EndFrame() {
  if (!frame_.frozen) return;
  gdk_window_thaw_updates(frame_.frozen);
  g_object_unref(frame_.frozen);
  frame_.frozen = nullptr;
}

gboolean TForm1::OnFrameEnd(gpointer self) {
  auto& form = *static_cast<TForm1*>(self);
  const gint64 now = g_get_monotonic_time();
  // While a flood is on, frames pass by until a longer one is over.
  if (form.frame_.frozen && form.myUDP.Behind() && now - form.frame_.painted_us < kBehindFrameUs) {
    return G_SOURCE_CONTINUE;
  }
  form.frame_.painted_us = now;
  form.EndFrame();
  // Frames go on while the messages do; the next change after a quiet one
  // shows at once again.
  if (std::exchange(form.frame_.changed, false)) return G_SOURCE_CONTINUE;
  form.frame_.timer = 0;
  return G_SOURCE_REMOVE;
}

void TForm1::ProcessMessage(std::string_view text) {
  // A message that fails ends quietly; the next one is handled as usual.
  try {
    link::ProcessMessage(text, *this);
    alerts_->OnMessage(text);
  } catch (...) {
  }
}

void TForm1::SetSettingText(SettingField field, std::string_view value) {
  const std::string shown = received_.Remember(field, value);
  gtk_entry_set_text(GTK_ENTRY(fields_[static_cast<std::size_t>(field)]), shown.c_str());
}

void TForm1::SetBandChannelIndex(int index) {
  gtk_toggle_button_set_active(band_items_[index < 0 ? 3 : index], TRUE);
}

int TForm1::BandChannelIndex() const {
  for (int i = 0; i < 3; ++i) {
    if (gtk_toggle_button_get_active(band_items_[i])) return i;
  }
  return -1;
}

void TForm1::SetClientActive(bool active) {
  // The change handler runs only when the state really changes.
  if (gtk_toggle_button_get_active(CheckBox1_) != active) {
    gtk_toggle_button_set_active(CheckBox1_, active);
  }
}

std::string TForm1::OutgoingField(SettingField field) const {
  return received_.Outgoing(field, EntryText(fields_[static_cast<std::size_t>(field)]));
}

// ---- Client grid ----

void TForm1::ResetClientGrid() {
  gtk_list_store_clear(ClientStore_);
}

void TForm1::AddClientRow(const link::ClientRecord& record) {
  const std::string cells[kClientColumns] = {
      link::ToDisplayUtf8(record.callsign_name), link::ToDisplayUtf8(record.description),
      link::ToDisplayUtf8(record.band_channel),  link::ToDisplayUtf8(record.location),
      link::ToDisplayUtf8(record.country),       link::ToDisplayUtf8(record.client_id)};
  const bool first = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(ClientStore_), nullptr) == 0;
  GtkTreeIter row;
  gtk_list_store_insert_with_values(ClientStore_, &row, -1, 0, cells[0].c_str(), 1,
                                    cells[1].c_str(), 2, cells[2].c_str(), 3, cells[3].c_str(), 4,
                                    cells[4].c_str(), 5, cells[5].c_str(), -1);
  if (first) gtk_tree_selection_select_iter(gtk_tree_view_get_selection(gw1clientGrid_), &row);
  GtkTreeModel* model = GTK_TREE_MODEL(ClientStore_);
  std::size_t drop = link::RowsToDrop(
      static_cast<std::size_t>(gtk_tree_model_iter_n_children(model, nullptr)), bounds_.grid_rows);
  GtkTreeIter oldest;
  for (; drop > 0 && gtk_tree_model_get_iter_first(model, &oldest); --drop) {
    gtk_list_store_remove(ClientStore_, &oldest);
  }
}

// ---- Status bar and message panes ----

void TForm1::ResetStatusBar() {
  SetStatusPanel(0, "Not connected");
  for (int i = 1; i < 4; ++i) gtk_label_set_text(panels_[i], "");
}

void TForm1::SetStatusPanel(int index, std::string_view text) {
  if (index < 0 || index > 3) return;
  const std::string shown = link::CutAfterChars(link::ToDisplayUtf8(text), bounds_.panel_chars);
  // Spoken once the operator can have seen the window, not at start-up.
  if (index == 0 && shown != gtk_label_get_text(panels_[0]) &&
      gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    connection_announcer_->Announce(shown);
  }
  gtk_label_set_text(panels_[index], shown.c_str());
}

void TForm1::AppendPrivateMessage(std::string_view line) {
  AppendLine(privateMessages_, line);
}

void TForm1::AppendPublicMessage(std::string_view line) {
  AppendLine(publicMessages_, line);
}

namespace {

// The bytes between two places of a buffer, without copying the text.
std::size_t BytesBetween(const GtkTextIter* from, const GtkTextIter* to) {
  GtkTextIter a = *from, b = *to;
  gtk_text_iter_order(&a, &b);
  const int last = gtk_text_iter_get_line(&b);
  if (gtk_text_iter_get_line(&a) == last) {
    return static_cast<std::size_t>(gtk_text_iter_get_line_index(&b) -
                                    gtk_text_iter_get_line_index(&a));
  }
  std::size_t bytes = static_cast<std::size_t>(gtk_text_iter_get_bytes_in_line(&a) -
                                               gtk_text_iter_get_line_index(&a));
  gtk_text_iter_forward_line(&a);
  while (gtk_text_iter_get_line(&a) < last) {
    bytes += static_cast<std::size_t>(gtk_text_iter_get_bytes_in_line(&a));
    gtk_text_iter_forward_line(&a);
  }
  return bytes + static_cast<std::size_t>(gtk_text_iter_get_line_index(&b));
}

bool CursorAtEnd(GtkTextBuffer* buffer) {
  GtkTextIter end, cursor;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
  return gtk_text_iter_equal(&cursor, &end);
}

void OnPaneInsert(GtkTextBuffer*, GtkTextIter*, gchar*, gint length, gpointer data) {
  static_cast<std::size_t*>(data)[0] += static_cast<std::size_t>(length);
}

void OnPaneDelete(GtkTextBuffer*, GtkTextIter* start, GtkTextIter* end, gpointer data) {
  static_cast<std::size_t*>(data)[0] -= BytesBetween(start, end);
}

// Lines that came while the pane was off screen (the other page, or the
// window hidden) are shown as soon as it is back, when the cursor follows.
void OnPaneMapped(GtkWidget* widget, gpointer) {
  GtkTextView* view = GTK_TEXT_VIEW(widget);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  if (CursorAtEnd(buffer))
    gtk_text_view_scroll_mark_onscreen(view, gtk_text_buffer_get_insert(buffer));
}

// Shows the end, where the cursor stays while it follows (the cursor mark
// has right gravity, so it is past the new lines already). Placing it again
// would only make the view lay out that line at once (for the input
// method's spot); only a selection that grew with the new lines is given up.
void ScrollToEnd(GtkWidget* widget, GtkTextBuffer* buffer) {
  if (gtk_text_buffer_get_has_selection(buffer)) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
  }
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(widget), gtk_text_buffer_get_insert(buffer));
}

}  // namespace

void TForm1::SetupPane(Pane& pane, const char* id) {
  pane.widget = Control(id);
  pane.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(pane.widget));
  g_signal_connect(pane.buffer, "insert-text", G_CALLBACK(OnPaneInsert), &pane.bytes);
  g_signal_connect(pane.buffer, "delete-range", G_CALLBACK(OnPaneDelete), &pane.bytes);
  g_signal_connect_after(pane.widget, "map", G_CALLBACK(OnPaneMapped), &pane);
}

namespace {

// A slice's lines go into a pane in inserts of about this size: each insert
// costs a signal emission, the buffer's and the view's bookkeeping and a
// re-layout of the last line, whatever its size, while one insert is never
// so long that it holds up the next repaint.
constexpr std::size_t kInsertBytes = 16 << 10;

GQuark HasLinesKey() {
  static const GQuark key = g_quark_from_static_string("tessaloom-has-lines");
  return key;
}

}  // namespace

void TForm1::AppendLine(Pane& pane, std::string_view line) {
  if (line_superseded_) {
    // Inserted, laid out and trimmed again unseen: after a flood that was
    // what kept the gateway's next messages waiting.
    if (&pane == &publicMessages_) ++pane.arrived;
    return;
  }
  GtkTextBuffer* buffer = pane.buffer;
  // Nothing moves the cursor within a slice, and the cursor at the end
  // stays there as lines come, so the slice's first line tells for all.
  if (!pane.changed) pane.follow = CursorAtEnd(buffer);
  pane.changed = true;

  // Each line after the first starts with its line break, so the pane holds
  // exactly the lines received; the buffer remembers whether one came yet.
  if (pane.pending_lines > 0 || g_object_get_qdata(G_OBJECT(buffer), HasLinesKey()) != nullptr ||
      gtk_text_buffer_get_char_count(buffer) > 0) {
    pane.pending += '\n';
  }
  const std::size_t start = pane.pending.size();
  link::AppendDisplayUtf8(pane.pending, line);
  ++pane.pending_lines;
  if (&pane == &publicMessages_) {
    ++pane.arrived;
    pane.last.assign(pane.pending, start);
  }
  if (!applying_) {
    InsertPending(pane);
    SettlePane(pane);
  } else if (pane.pending.size() >= kInsertBytes) {
    InsertPending(pane);
  }
}

void TForm1::InsertPending(Pane& pane) {
  if (pane.pending_lines == 0) return;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(pane.buffer, &end);
  gtk_text_buffer_insert(pane.buffer, &end, pane.pending.data(),
                         static_cast<gint>(pane.pending.size()));
  g_object_set_qdata(G_OBJECT(pane.buffer), HasLinesKey(), GINT_TO_POINTER(1));
  pane.pending.clear();
  pane.pending_lines = 0;
}

void TForm1::SettlePane(Pane& pane) {
  if (!pane.changed) return;
  const bool follow = pane.follow;
  pane.changed = pane.follow = false;
  // Read out as a chat window would: what arrives where the operator is reading.
  if (pane.arrived > 0 && follow && gtk_widget_has_focus(pane.widget) &&
      gtk_window_is_active(window_)) {
    public_announcer_->Announce(pane.last, pane.arrived);
  }
  pane.arrived = 0;
  GtkTextBuffer* buffer = pane.buffer;

  GtkTextIter start, cut;
  gtk_text_buffer_get_start_iter(buffer, &start);
  cut = start;
  const std::size_t drop = link::LinesToDrop(
      static_cast<std::size_t>(gtk_text_buffer_get_line_count(buffer)), pane.bytes,
      bounds_.pane_lines, bounds_.pane_bytes, [&cut] {
        const auto size = static_cast<std::size_t>(gtk_text_iter_get_bytes_in_line(&cut));
        gtk_text_iter_forward_line(&cut);
        return size;
      });
  bool lost_place = false;
  if (drop > 0) {
    // Marks in the kept text keep their place, and so does the view. A
    // cursor whose line goes would land on the oldest line, the next to go
    // with whatever the operator types there; it follows the end instead.
    GtkTextIter cursor;
    gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
    lost_place = gtk_text_iter_compare(&cursor, &cut) < 0;
    gtk_text_buffer_delete(buffer, &start, &cut);
  }
  if (lost_place) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
  }

  if (!(follow || lost_place) || !gtk_widget_get_mapped(pane.widget) || pane.scroll_timer != 0)
    return;
  const gint64 since = g_get_monotonic_time() - pane.last_scroll_us;
  const gint64 frame = FrameUs();
  if (since >= frame) {
    pane.last_scroll_us = g_get_monotonic_time();
    ScrollToEnd(pane.widget, buffer);
    return;
  }
  pane.scroll_timer = g_timeout_add_full(
      kFramePriority, static_cast<guint>((frame - since + 999) / 1000),
      [](gpointer data) {
        auto& waiting = *static_cast<Pane*>(data);
        waiting.scroll_timer = 0;
        waiting.last_scroll_us = g_get_monotonic_time();
        // The operator may have moved the cursor meanwhile: then it stays.
        if (gtk_widget_get_mapped(waiting.widget) && CursorAtEnd(waiting.buffer)) {
          ScrollToEnd(waiting.widget, waiting.buffer);
        }
        return G_SOURCE_REMOVE;
      },
      &pane, nullptr);
}

// ---- Virtual LCD ----

void TForm1::SetLcdLine(int line, std::string_view text) {
  if (line < 1 || line > 4) return;
  std::string converted = lcd::ConvertLcdText(text);
  LcdLines[line - 1] = converted;
  if (LCDForm && LCDForm->Showing()) LCDForm->SetLineText(line, converted);
}

void TForm1::ClearLcdLines() {
  if (!LCDForm) return;
  for (int line = 1; line <= 4; ++line) LCDForm->SetLineText(line, "");
}

void TForm1::RefreshLcd() {
  auto ticked = [this] { return gtk_toggle_button_get_active(VirtLCDShow_) != FALSE; };
  if (ticked()) ClearLcdLines();
  for (int line = 1; line <= 4; ++line) {
    if (ticked()) SetLcdLine(line, LcdLines[line - 1]);
  }
}

void TForm1::VirtLCDShowChange() {
  if (!LCDForm) return;
  if (gtk_toggle_button_get_active(VirtLCDShow_)) {
    RefreshLcd();
    LCDForm->MoveTo(LcdLeft, LcdTop);
    LCDForm->ShowOnTop();
    RefreshLcd();
  } else {
    LCDForm->Hide();
  }
}

void TForm1::SetVirtLcdShow(bool ticked) {
  gtk_toggle_button_set_active(VirtLCDShow_, ticked);
}

}  // namespace tessaloom::mainwindow
