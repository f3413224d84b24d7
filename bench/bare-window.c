// SPDX-License-Identifier: GPL-2.0-or-later
/* The peer of the main window: a bare GTK 3 window that is shown and, once the display has
 * mapped it (its first map-event), ends the process.
 *   bare-window [TEXT]     (with TEXT, the window holds one label showing it) */
#include <gtk/gtk.h>
#include <stdlib.h>

static gboolean Mapped(GtkWidget* widget, GdkEvent* event, gpointer data) {
    gdk_display_flush(gtk_widget_get_display(widget));
    exit(0);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 280);
    g_signal_connect(window, "map-event", G_CALLBACK(Mapped), NULL);
    if (argc > 1) gtk_container_add(GTK_CONTAINER(window), gtk_label_new(argv[1]));
    gtk_widget_show_all(window);
    gtk_main();
    return 1;
}
