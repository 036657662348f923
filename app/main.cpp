#include <gtk/gtk.h>

#include "app/application.h"
#include "shell/handler_guard.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  tessaloom::shell::SetProgramName(argc > 0 ? argv[0] : "tessaloom");
  tessaloom::app::Application application;
  application.Run();
  return application.ExitStatus();
}
