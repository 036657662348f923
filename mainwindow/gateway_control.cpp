// The operator's commands to the gateway and the two message boxes.
#include <chrono>
#include <thread>

#include "mainwindow/form1.h"

namespace tessaloom::mainwindow {
namespace {

using link::Key;

constexpr auto kSequencePause = std::chrono::milliseconds(200);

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

void TForm1::SendConfiguration() {
  SendCommand(link::KeyText(Key::Logoff));
  ResetStatusBar();
  ResetClientGrid();
  ClearLcdLines();
  std::this_thread::sleep_for(kSequencePause);
  ProcessPendingEvents();

  SendCommand(link::KeyText(Key::Reconnect));
  for (Key key : link::kConfigurationOrder) {
    if (key == Key::BandCh) {
      SendCommand(link::Compose(key, std::to_string(BandChannelIndex())));
    } else {
      SendCommand(link::Compose(key, OutgoingField(*link::TextFieldOf(key))));
    }
  }
  std::this_thread::sleep_for(kSequencePause);
  ProcessPendingEvents();
  SendCommand(link::KeyText(Key::AddNewData));
}

void TForm1::Button4Click() {
  SendConfiguration();
  SaveSettings();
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
