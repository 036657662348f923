/* Yardsticks for start-up and memory. Without arguments a GTK 2 program that
 * opens one empty window and runs the main loop, nothing else; with --label
 * the window shows one line of text, which is what brings in the font system;
 * with --populated it builds the main window's and the LCD window's widgets
 * by hand (bare_views.c) and shows the main one, as the program does; with
 * --feed it also receives the gateway's pane lines and grid rows into them
 * and answers "#CONNECTED:", the floor for the floods against a child. */
#include <gtk/gtk.h>
#include <string.h>

#include "bench/bare_views.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* mode = argc > 1 ? argv[1] : "";
  GtkWidget* window = NULL;
  if (strcmp(mode, "--populated") == 0 || strcmp(mode, "--feed") == 0) {
    BareViews* views = bare_views_new();
    window = bare_views_window(views);
    if (strcmp(mode, "--feed") == 0 && bare_feed_start(views) == NULL) return 1;
  } else {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    /* The main window's size, so that only the program's own work differs. */
    gtk_window_set_default_size(GTK_WINDOW(window), 994, 683);
    if (strcmp(mode, "--label") == 0) {
      gtk_container_add(GTK_CONTAINER(window), gtk_label_new("bare"));
    }
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
