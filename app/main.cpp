#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "app/application.h"
#include "shell/handler_guard.h"

namespace {

// --help and --version answer before any display is opened, and nothing is
// read or written then; GTK's own options (--display, --sync, ...) are parsed
// by the same context and take effect when the display opens.
bool ParseCommandLine(int* argc, char*** argv, int* exit_status) {
  gboolean version = FALSE;
  GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_summary(context,
                               "Remote control for an FRN radio gateway. The gateway host and the "
                               "window\npositions live in tessaloom.ini in the working directory.");
  g_option_context_add_main_entries(context, entries, nullptr);
  g_option_context_add_group(context, gtk_get_option_group(FALSE));
  GError* error = nullptr;
  const bool parsed = g_option_context_parse(context, argc, argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    std::fprintf(stderr, "tessaloom: %s\nTry 'tessaloom --help' for more information.\n",
                 error->message);
    g_error_free(error);
    *exit_status = 2;
    return false;
  }
  if (version) {
    std::printf("tessaloom %s\n", TESSALOOM_VERSION);
    *exit_status = 0;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails with EFBIG and the save reports it;
  // the signal's default would end the program with the edit unsaved.
  std::signal(SIGXFSZ, SIG_IGN);
  int exit_status = 0;
  if (!ParseCommandLine(&argc, &argv, &exit_status)) return exit_status;
  // Reading the font configuration is the longest part of start-up, and the
  // window cannot be laid out before it is over. The font map reads it on a
  // thread of its own from when it is made: made here, that runs beside the
  // toolkit's start and the building of the windows instead of after them.
  pango_cairo_font_map_get_default();
  gtk_init(&argc, &argv);
  tessaloom::shell::SetProgramName(argc > 0 ? argv[0] : "tessaloom");
  tessaloom::app::Application application;
  application.Run();
  return application.ExitStatus();
}
