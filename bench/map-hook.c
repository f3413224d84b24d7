// SPDX-License-Identifier: GPL-2.0-or-later
/* A GTK module for measuring (GTK_MODULES=/abs/path/map-hook.so): ends the process as soon as
 * the display has mapped the program's first top-level window (its first map-event), so that
 * "exec to window mapped" is one whole-process time. Loaded only by bench/run, into our
 * program and into the bare window alike; no build of the program carries it. */
#include <gtk/gtk.h>
#include <unistd.h>

static gboolean Mapped(GSignalInvocationHint* hint, guint count, const GValue* params, gpointer data) {
    GObject* object = g_value_get_object(&params[0]);
    if (!GTK_IS_WINDOW(object) || gtk_window_get_window_type(GTK_WINDOW(object)) != GTK_WINDOW_TOPLEVEL) return TRUE;
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(object)));
    _exit(0);
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
    guint signal = g_signal_lookup("map-event", GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(signal, 0, Mapped, NULL, NULL);
}
