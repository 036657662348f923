/*
 * Words and shows the error box that RunHandler raises, captioned with a name kept in one shared
 * string. gtk_dialog_run blocks the caller in a nested main loop, so timers and other sources
 * still run while the box is open.
 */
#include "shell/handler_guard.h"

#include <unistd.h>

namespace tessaloom::shell {
namespace {

std::string& StoredProgramName() {
  static std::string name = "tessaloom";
  return name;
}

// GTK's own response ids are negative, so a positive one cannot clash with them.
constexpr int kAbortResponse = 1;

}  // namespace

void SetProgramName(std::string_view argv0) {
  std::string_view name = argv0;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  // "/opt/tessaloom.bin" gives "tessaloom"; a leading dot, as in ".hidden", is kept.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    name = name.substr(0, dot);
  }
  if (!name.empty()) StoredProgramName() = std::string(name);
}

const std::string& ProgramName() {
  return StoredProgramName();
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (text.empty() || text.back() != '.') text += '.';
  text +=
      "\n\nPress OK to ignore and risk data corruption.\n"
      "Press Abort to kill the program.";
  return text;
}

void ShowErrorBox(std::string_view message) {
  const std::string text = ErrorBoxText(message);
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), ProgramName().c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), GTK_STOCK_OK, GTK_RESPONSE_OK, "_Abort", kAbortResponse,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Closing the box by other means counts as OK. _exit skips exit handlers and static destructors.
  if (response == kAbortResponse) _exit(0);
}

}  // namespace tessaloom::shell
