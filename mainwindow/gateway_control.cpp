// The operator's commands to the gateway and the two message boxes.
#include <algorithm>
#include <utility>

#include "mainwindow/form1.h"
#include "shell/handler_guard.h"

namespace tessaloom::mainwindow {
namespace {

using link::Key;

constexpr const char* kAboutText =
    "Private Beta Version 1.0\n"
    "\n"
    "This version uses the FRNClientConsole for ARM Linux.\n"
    "\n"
    "Please keep this beta to yourself and do not pass it on.\n"
    "\n"
    "Thank you for testing Tessaloom and for every report that makes it better.\n"
    "\n"
    "Please report problems on the Tessaloom issue tracker.\n"
    "\n"
    "Copyright \u00A9 the Tessaloom developers. All rights reserved.";

// Runs a modal message box and returns its response.
gint RunMessageBox(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                   const char* title, const char* text) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), title);
  if (buttons == GTK_BUTTONS_OK_CANCEL) {
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  }
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response;
}

}  // namespace

void TForm1::CheckBox1Change() {
  if (gtk_toggle_button_get_active(CheckBox1_)) {
    SendCommand(link::KeyText(Key::Login));
    return;
  }
  SendCommand(link::KeyText(Key::Logoff));
  ResetStatusBar();
  ResetClientGrid();
  ClearLcdLines();
}

void TForm1::SendConfiguration(std::function<void()> then) {
  if (sequence_.running) {
    // Each click gets its sequence, after the ones before it; past the bound
    // a click is ignored.
    if (sequence_.waiting.size() < kMaxWaitingSequences)
      sequence_.waiting.push_back(std::move(then));
    return;
  }
  sequence_.running = true;
  sequence_.next = 0;
  sequence_.then = std::move(then);
  ContinueConfiguration();
}

// Sends up to the next pause. The pauses are main-loop timeouts, so the window
// keeps answering; each one starts once the texts before it have actually
// left (a lookup may hold them), and each text reads the fields as they are
// when it is handed to the sender.
void TForm1::ContinueConfiguration() {
  const std::vector<std::string> texts = link::ConfigurationSequence(CurrentConfiguration());
  auto pauses_before = [](std::size_t index) {
    return std::ranges::find(link::kConfigurationPausesBefore, index) !=
           link::kConfigurationPausesBefore.end();
  };
  do {
    SendCommand(texts[sequence_.next]);
    if (sequence_.next == 0) {  // logged off: nothing shown is current any more
      ResetStatusBar();
      ResetClientGrid();
      ClearLcdLines();
    }
    ++sequence_.next;
  } while (sequence_.next < texts.size() && !pauses_before(sequence_.next));
  udp.WhenSent([this] { shell::RunHandler([this] { ConfigurationBatchSent(); }); });
}

void TForm1::ConfigurationBatchSent() {
  if (!sequence_.running) return;
  if (sequence_.next < link::kConfigurationLength) {
    sequence_.timer = g_timeout_add(
        static_cast<guint>(link::kConfigurationPause.count()),
        [](gpointer data) -> gboolean {
          auto* form = static_cast<TForm1*>(data);
          form->sequence_.timer = 0;
          shell::RunHandler([form] { form->ContinueConfiguration(); });
          return G_SOURCE_REMOVE;
        },
        this);
    return;
  }
  sequence_.running = false;
  std::function<void()> then = std::exchange(sequence_.then, {});
  if (closed_) {
    // The close saved already and waited only for this sequence.
    EndAfterClose();
    return;
  }
  if (then) shell::RunHandler(then);  // a failed save still lets the next click's sequence run
  if (!sequence_.running && !sequence_.waiting.empty()) {
    std::function<void()> next = std::move(sequence_.waiting.front());
    sequence_.waiting.pop_front();
    SendConfiguration(std::move(next));
  }
}

link::ConfigurationFields TForm1::CurrentConfiguration() const {
  link::ConfigurationFields fields;
  for (std::size_t i = 0; i < link::kSettingFieldCount; ++i) {
    fields.texts[i] = OutgoingField(static_cast<link::SettingField>(i));
  }
  fields.band_channel = BandChannelIndex();
  return fields;
}

void TForm1::Button4Click() {
  SendConfiguration([this] { SaveSettings(); });
}

void TForm1::Button3Click() {
  const gint response =
      RunMessageBox(window_, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL, "Warning",
                    "This will shutdown your Raspberry PI\n\nAre you sure?");
  if (response == GTK_RESPONSE_OK) SendCommand(link::KeyText(Key::Shutdown));
}

void TForm1::Button2Click() {
  RunMessageBox(window_, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "Information", kAboutText);
}

}  // namespace tessaloom::mainwindow
