/* The yardstick for start-up and memory: a GTK 2 program that opens one empty
 * window and runs the main loop, nothing else. With --label the window shows
 * one line of text, which is what brings in the font system. */
#include <gtk/gtk.h>
#include <string.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  /* The main window's size, so that only the program's own work differs. */
  gtk_window_set_default_size(GTK_WINDOW(window), 994, 683);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (argc > 1 && strcmp(argv[1], "--label") == 0) {
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("bare"));
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
