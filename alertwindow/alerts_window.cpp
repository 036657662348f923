/*
 * Binds the controls of the Alerts form to the settings held by DesktopAlerts. Show fills the
 * controls while the window is hidden; after that, each change runs SwitchToggled, which reads the
 * whole form back and applies it. Closing hides the window and then writes the settings if
 * something changed. filling_ keeps the first step from setting off the second.
 */
#include "alertwindow/alerts_window.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>

#include "alertwindow/desktop_alerts.h"
#include "shell/design.h"
#include "shell/handler_guard.h"

namespace tessaloom::alertwindow {
namespace {

using alerts::Event;
using alerts::kEventCount;

struct RowIds {
  const char* caption;
  const char* notify;
  const char* sound;
  const char* test;
  const char* spoken;  // the row's event, for the switches' accessible names
};
// The rows stand in the order of Event's values: Fill and Read use the index for events[i], and
// TestClick casts it to an Event. A row moved here alone would switch and test the wrong event.
constexpr RowIds kRows[kEventCount] = {
    {"PrivateLabel", "PrivateNotify", "PrivateSound", "PrivateTest", "private message"},
    {"WatchWordLabel", "WatchWordNotify", "WatchWordSound", "WatchWordTest",
     "watch word in a public message"},
    {"StationLabel", "StationNotify", "StationSound", "StationTest",
     "watched station joins or leaves"},
    {"ClientLabel", "ClientNotify", "ClientSound", "ClientTest",
     "FRN client goes away or comes back"},
};

void TestClicked(GtkWidget* button, gpointer owner) {
  shell::RunHandler([&] { static_cast<AlertsWindow*>(owner)->TestClick(button); });
}

gboolean KeyPressed(GtkWidget*, GdkEventKey* event, gpointer owner) {
  // Other keys return FALSE and go on to GTK's own handling, so typing in the watch list still
  // works.
  if (event->keyval != GDK_Escape) return FALSE;
  shell::RunHandler([&] { static_cast<AlertsWindow*>(owner)->FormKeyPress(event); });
  return TRUE;
}

const shell::HandlerEntry kHandlers[] = {
    {"SwitchToggled", G_CALLBACK((shell::OnSignal<AlertsWindow, &AlertsWindow::SwitchToggled>))},
    {"TestClick", G_CALLBACK(TestClicked)},
    {"CloseClick", G_CALLBACK((shell::OnSignal<AlertsWindow, &AlertsWindow::CloseClick>))},
    {"FormClose", G_CALLBACK((shell::OnEventStop<AlertsWindow, &AlertsWindow::FormClose>))},
    {"FormKeyPress", G_CALLBACK(KeyPressed)},
};

void Name(GtkWidget* widget, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

void ShowAlertsWindow(GtkWidget*, gpointer alerts) {
  shell::RunHandler([alerts] { static_cast<DesktopAlerts*>(alerts)->ShowWindow(); });
}

}  // namespace

AlertsWindow::AlertsWindow(DesktopAlerts& alerts, GtkWindow* parent) : alerts_(alerts) {
  builder_ = shell::LoadDesign("/org/tessaloom/alerts.ui", kHandlers, this);
  window_ = GTK_WINDOW(Control("AlertsForm"));
  gtk_window_set_transient_for(window_, parent);
  GdkPixbuf* icon = shell::LoadIcon(48);
  gtk_window_set_icon(window_, icon);
  // The window holds its own reference to the icon, so the one from loading is given back.
  g_object_unref(icon);
  for (std::size_t i = 0; i < kEventCount; ++i) {
    rows_[i] = {GTK_TOGGLE_BUTTON(Control(kRows[i].notify)),
                GTK_TOGGLE_BUTTON(Control(kRows[i].sound)), Control(kRows[i].test)};
    // Four rows of "Notify", "Sound" and "Test": a screen reader says which row.
    const std::string event = kRows[i].spoken;
    Name(GTK_WIDGET(rows_[i].notify), "Notify: " + event);
    // The caption labels the Notify switch (its mnemonic goes there), and a
    // screen reader speaks a control by its label: say what the switch does.
    Name(Control(kRows[i].caption), "Notify: " + event);
    Name(GTK_WIDGET(rows_[i].sound), "Sound: " + event);
    Name(rows_[i].test, "Test: " + event);
  }
  watch_list_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Control("WatchList")));
  // The text buffer is not a widget of the form, so its signal is connected by hand. It shares the
  // switches' handler, so edits to the list apply as they are typed.
  g_signal_connect(watch_list_, "changed",
                   G_CALLBACK((shell::OnSignal<AlertsWindow, &AlertsWindow::SwitchToggled>)), this);
  Name(Control("WatchList"), "Watch list");
  Name(Control("LogDays"), "Remove log files older than, in days");
  gtk_label_set_text(GTK_LABEL(Control("LogFolder")),
                     ("Files: " + alerts_.LogDirectory() + "/").c_str());
  gtk_widget_grab_default(Control("CloseButton"));
}

AlertsWindow::~AlertsWindow() {
  // Removes the handler that was connected with this object as its data, so a later change to the
  // buffer cannot call into a destroyed window.
  g_signal_handlers_disconnect_matched(watch_list_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       this);
  // GTK itself holds a reference to a top-level window, so releasing the builder would not be
  // enough to make it go away.
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(builder_);
}

GtkWidget* AlertsWindow::Control(const char* id) const {
  return shell::DesignWidget(builder_, id);
}

void AlertsWindow::Show() {
  // A window that is already open is only brought to the front; its controls and the focus stay as
  // the operator left them.
  if (!Showing()) {
    Fill();
    gtk_widget_grab_focus(GTK_WIDGET(rows_[0].notify));
  }
  gtk_window_present(window_);
}

bool AlertsWindow::Showing() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

void AlertsWindow::ShowLogFailure(const std::string& text) {
  GtkWidget* label = Control("LogFailure");
  gtk_label_set_text(GTK_LABEL(label), ("The log could not be written: " + text).c_str());
  gtk_widget_show(label);
}

void AlertsWindow::Fill() {
  // Setting a control emits the same signals as a click. Without this flag the first switch to
  // change would have the half-filled form read back and applied over the settings still being
  // copied from.
  filling_ = true;
  const alerts::AlertSettings& s = alerts_.Settings();
  for (std::size_t i = 0; i < kEventCount; ++i) {
    gtk_toggle_button_set_active(rows_[i].notify, s.events[i].notify);
    gtk_toggle_button_set_active(rows_[i].sound, s.events[i].sound);
  }
  const std::string list = alerts::WatchListText(s.watch_list);
  gtk_text_buffer_set_text(watch_list_, list.c_str(), static_cast<gint>(list.size()));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Control("LogOn")), s.log);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(Control("LogDays")), s.log_days);
  filling_ = false;
  changed_ = false;
}

alerts::AlertSettings AlertsWindow::Read() const {
  // Starts from the settings in force, so anything without a control in this window keeps its
  // value.
  alerts::AlertSettings s = alerts_.Settings();
  for (std::size_t i = 0; i < kEventCount; ++i) {
    s.events[i] = {gtk_toggle_button_get_active(rows_[i].notify) != FALSE,
                   gtk_toggle_button_get_active(rows_[i].sound) != FALSE};
  }
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(watch_list_, &start, &end);
  gchar* text = gtk_text_buffer_get_text(watch_list_, &start, &end, FALSE);
  s.watch_list = alerts::ParseWatchList(text);
  // GTK hands out a newly allocated copy of the text, which the caller has to free.
  g_free(text);
  s.log = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control("LogOn"))) != FALSE;
  s.log_days = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Control("LogDays")));
  return s;
}

void AlertsWindow::SwitchToggled() {
  if (filling_) return;
  // Takes effect at once but is not stored; changed_ leaves the writing to Save, so the file is
  // not rewritten for each letter typed in the watch list.
  alerts_.ApplySettings(Read());
  changed_ = true;
}

void AlertsWindow::TestClick(GtkWidget* button) {
  for (std::size_t i = 0; i < kEventCount; ++i) {
    if (rows_[i].test == button) alerts_.Test(static_cast<Event>(i));
  }
}

void AlertsWindow::Save() {
  // Opening and closing the window without a change does not touch the settings file.
  if (!changed_) return;
  alerts_.ChangeSettings(Read());  // throws when the file cannot be written
  changed_ = false;
}

void AlertsWindow::CloseClick() {
  // Hidden before saving, so the window closes even if Save throws. It is not destroyed: the
  // pointers in rows_ stay valid for the next Show.
  gtk_widget_hide(GTK_WIDGET(window_));
  Save();
}

void AlertsWindow::FormClose() {
  CloseClick();
}

void AlertsWindow::FormKeyPress(GdkEventKey*) {
  CloseClick();
}

GtkWidget* NewAlertsButton(DesktopAlerts& alerts) {
  // No taller than the tabs beside it, so the pages below keep their place.
  static const bool styled = [] {
    // Parsed once per process, as the initialiser of a static. The border values are left, right,
    // top and bottom, so {4, 4, 0, 0} keeps the space beside the text and drops it above and
    // below.
    gtk_rc_parse_string(
        "style \"tessaloom-tab-row-button\" {\n"
        "  GtkButton::inner-border = {4, 4, 0, 0}\n"
        "  GtkButton::default-border = {0, 0, 0, 0}\n"
        "  GtkButton::focus-padding = 0\n"
        "  ythickness = 0\n"
        "}\n"
        "widget \"*.AlertsButton\" style \"tessaloom-tab-row-button\"\n");
    return true;
  }();
  (void)styled;
  GtkWidget* button = gtk_button_new_with_mnemonic("_Alerts\u2026");
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // A click leaves the keyboard focus where it was in the main window.
  gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
  gtk_widget_set_tooltip_text(button, "Notifications, sounds, the watch list and the log");
  // The style above finds the button by this name, so the two have to be changed together.
  gtk_widget_set_name(button, "AlertsButton");
  // The button keeps only the address of `alerts`, which therefore has to outlive it.
  g_signal_connect(button, "clicked", G_CALLBACK(ShowAlertsWindow), &alerts);
  gtk_widget_show(button);
  return button;
}

}  // namespace tessaloom::alertwindow
