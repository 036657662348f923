// The one place where a failure that leaves an event handler is caught: it
// never unwinds through the toolkit's C frames, and the operator is asked
// whether to go on (OK) or end the program (Abort).
#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <string>
#include <string_view>

namespace tessaloom::shell {

// The error box's caption: the program's file name without folder or extension.
void SetProgramName(std::string_view argv0);
const std::string& ProgramName();

// The box's text for a failure message.
std::string ErrorBoxText(std::string_view message);

// Shows the modal OK/Abort box; Abort ends the process with status 0.
void ShowErrorBox(std::string_view message);

template <class F>
void RunHandler(F&& handler) noexcept {
  try {
    try {
      handler();
    } catch (const std::exception& e) {
      ShowErrorBox(e.what());
    } catch (...) {
      ShowErrorBox("Unknown failure");
    }
  } catch (...) {
    // The box itself failed; there is nothing left to tell the operator with.
  }
}

// Signal trampolines for the design's handler table. Each calls a member of
// the window object passed as user data, inside RunHandler.
template <class Owner, void (Owner::*Method)()>
void OnSignal(GtkWidget*, gpointer owner) {
  RunHandler([owner] { (static_cast<Owner*>(owner)->*Method)(); });
}

// For event signals whose handlers let the event propagate.
template <class Owner, void (Owner::*Method)()>
gboolean OnEvent(GtkWidget*, GdkEvent*, gpointer owner) {
  RunHandler([owner] { (static_cast<Owner*>(owner)->*Method)(); });
  return FALSE;
}

// For event signals whose handlers take the event over (a delete-event that
// must not destroy the window).
template <class Owner, void (Owner::*Method)()>
gboolean OnEventStop(GtkWidget*, GdkEvent*, gpointer owner) {
  RunHandler([owner] { (static_cast<Owner*>(owner)->*Method)(); });
  return TRUE;
}

}  // namespace tessaloom::shell
