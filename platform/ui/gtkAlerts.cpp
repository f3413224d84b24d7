// SPDX-License-Identifier: GPL-2.0-or-later
// The alerts of the gtk backend: modal message dialogs with the icon of their kind, named by
// their title, run with a loop of their own (gtk_dialog_run).
#include <string>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

GtkWidget* gAlert = nullptr;
bool gAlertOnScreen = false;

gboolean OnAlertMapped(GtkWidget*, GdkEvent*, gpointer) {
    gAlertOnScreen = true;
    ScriptWake();
    return FALSE;
}

const char* AlertIconName(AlertType type) {
    switch (type) {
        case kAlertStopAlert: return "dialog-error";
        case kAlertNoteAlert: return "dialog-information";
        case kAlertCautionAlert: return "dialog-warning";
        default: return nullptr;
    }
}

}  // namespace

void ShowAlert(const AlertView& alert) {
    // An alert of the start-up, before the event loop, runs the script from its own loop.
    if (ScriptWanted()) StartScript();
    Flush();  // the main window is up before an alert stands in front of it
    GtkMessageType type = GTK_MESSAGE_OTHER;
    if (alert.type == kAlertStopAlert) type = GTK_MESSAGE_ERROR;
    if (alert.type == kAlertNoteAlert) type = GTK_MESSAGE_INFO;
    if (alert.type == kAlertCautionAlert) type = GTK_MESSAGE_WARNING;
    GtkWidget* parent = MainGtkWindow();
    if (parent != nullptr && !gtk_widget_get_visible(parent)) parent = nullptr;
    // The texts are data, never markup or a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent != nullptr ? GTK_WINDOW(parent) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, GTK_BUTTONS_NONE, "%s",
        DisplayText(alert.message).c_str());
    if (alert.hasExplanation && !alert.explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 DisplayText(alert.explanation).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), DisplayText(alert.title).c_str());
    // A screen reader names the alert by its title, as the eye reads it (GTK names it by kind).
    atk_object_set_name(gtk_widget_get_accessible(dialog), DisplayText(alert.title).c_str());
    // GTK 3 message dialogs show no icon of their own any more; the kind's icon is set here.
    if (const char* icon = AlertIconName(alert.type)) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        gtk_widget_show(image);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    std::string button = DisplayText(alert.button.empty() ? std::string("OK") : alert.button);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_grab_focus(ok);
    g_signal_connect(dialog, "map-event", G_CALLBACK(OnAlertMapped), nullptr);
    GtkWidget* outer = gAlert;
    bool outerOnScreen = gAlertOnScreen;
    gAlert = dialog;
    gAlertOnScreen = false;
    gtk_dialog_run(GTK_DIALOG(dialog));
    gAlert = outer;
    gAlertOnScreen = outerOnScreen;
    gtk_widget_destroy(dialog);
    ScriptWake();
}

GtkWidget* CurrentAlert() { return gAlert; }
bool AlertOnScreen() { return gAlert != nullptr && gAlertOnScreen; }

}  // namespace capx::ui::gtk
