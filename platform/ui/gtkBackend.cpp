// The gtk backend: each window of the model is a GTK 3 window whose controls sit at the nib's
// frames; the popup shows its items with their icons, alerts are modal message dialogs, the
// main window carries the menu bar, and the event loop is gtk_main. What the user does in GTK
// goes through the same user actions as every backend (ClickControl, ChoosePopupItem,
// ChooseMenuCommand, the close box).
#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

const GtkHost* gHost = nullptr;
GtkWidget* gAlert = nullptr;
GtkAccelGroup* gAccel = nullptr;

const int kPopupIconSize = 16;

GtkWidget* MainGtkWindow() {
    auto it = Windows().find(Host().mainWindow());
    return it != Windows().end() ? it->second.window : nullptr;
}

// ---- Controls

// The frame is the widget's whole size: GtkFixed gives a child its natural size, so a text
// that would make it wider is cut instead.
void KeepToFrame(GtkLabel* label) {
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(label, 1);
}

void UpdatePopupItems(ControlRef ref, const Control& c, ControlView& view) {
    g_signal_handler_block(view.widget, view.handler);
    gtk_list_store_clear(view.items);
    if (Menu* menu = Host().getMenu(c.menu)) {
        for (const MenuItem& item : menu->items) {
            GdkPixbuf* icon = IconPixbuf(Host().iconFileOf(item.iconHandle), kPopupIconSize);
            GtkTreeIter iter;
            gtk_list_store_append(view.items, &iter);
            gtk_list_store_set(view.items, &iter, kItemIcon, icon, kItemText, DisplayText(item.text).c_str(),
                               kItemSeparator, (item.attributes & kMenuItemAttrSeparator) != 0, kItemSensitive,
                               (item.attributes & kMenuItemAttrDisabled) == 0, -1);
            if (icon != nullptr) g_object_unref(icon);
        }
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(view.widget), c.value - 1);
    g_signal_handler_unblock(view.widget, view.handler);
}

void UpdateIcon(const Control& c, ControlView& view) {
    std::string file = Host().iconFileOf(c.icon);
    if (view.iconHandle == c.icon && view.iconFile == file) return;
    view.iconHandle = c.icon;
    view.iconFile = file;
    int size = c.frame.width < c.frame.height ? c.frame.width : c.frame.height;
    GdkPixbuf* pixbuf = IconPixbuf(file, size);
    if (pixbuf != nullptr) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(view.widget), pixbuf);
        g_object_unref(pixbuf);
    } else {
        gtk_image_clear(GTK_IMAGE(view.widget));
    }
}

// Shows what the model holds for the control.
void UpdateControl(ControlRef ref) {
    Control* c = Host().getControl(ref);
    auto it = Controls().find(ref);
    if (it == Controls().end()) return;
    ControlView& view = it->second;
    if (c == nullptr) {
        gtk_widget_hide(view.widget);
        return;
    }
    gtk_widget_set_visible(view.widget, c->visible);
    gtk_widget_set_sensitive(view.widget, c->active);
    switch (c->kind) {
        case kControlKindPushButton:
            // A button's title is never cut: a button too narrow for it grows to its right.
            gtk_button_set_label(GTK_BUTTON(view.widget), DisplayText(c->text).c_str());
            break;
        case kControlKindStaticText:
            gtk_label_set_text(GTK_LABEL(view.widget), DisplayText(c->text).c_str());
            break;
        case kControlKindIcon:
            UpdateIcon(*c, view);
            break;
        case kControlKindPartitionLayout:
            UpdateLayoutView(view.widget);
            break;
        case kControlKindPopupButton: {
            // The items are rebuilt when the menu changes; here only the value is shown.
            g_signal_handler_block(view.widget, view.handler);
            gtk_combo_box_set_active(GTK_COMBO_BOX(view.widget), c->value - 1);
            g_signal_handler_unblock(view.widget, view.handler);
            break;
        }
        default:
            break;
    }
}

void OnClicked(GtkButton* button, gpointer data) {
    ControlRef ref = static_cast<ControlRef>(GPOINTER_TO_UINT(data));
    // An insensitive GTK button still emits "clicked" when told to: only an active control
    // gets a hit (ClickControl refuses the others too).
    Control* c = Host().getControl(ref);
    if (c == nullptr || !c->active || !c->visible) return;
    Host().clickControl(ref);
}

void OnPopupChanged(GtkComboBox* combo, gpointer data) {
    ControlRef ref = static_cast<ControlRef>(GPOINTER_TO_UINT(data));
    int index = gtk_combo_box_get_active(combo);
    OSStatus err = index >= 0 ? Host().choosePopupItem(ref, index + 1) : static_cast<OSStatus>(paramErr);
    // A choice the model refused (or one it changed) shows the model's value again.
    if (err != noErr) UpdateControl(ref);
}

gboolean IsSeparatorRow(GtkTreeModel* model, GtkTreeIter* iter, gpointer) {
    gboolean separator = FALSE;
    gtk_tree_model_get(model, iter, kItemSeparator, &separator, -1);
    return separator;
}

GtkWidget* MakePopup(ControlRef ref, ControlView& view) {
    view.items = gtk_list_store_new(kItemColumns, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
    GtkWidget* combo = gtk_combo_box_new_with_model(GTK_TREE_MODEL(view.items));
    g_object_unref(view.items);  // the combo box holds it
    gtk_combo_box_set_row_separator_func(GTK_COMBO_BOX(combo), IsSeparatorRow, nullptr, nullptr);
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), icon, FALSE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(combo), icon, "pixbuf", kItemIcon, "sensitive", kItemSensitive,
                                   nullptr);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", 1, nullptr);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), text, TRUE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(combo), text, "text", kItemText, "sensitive", kItemSensitive,
                                   nullptr);
    view.handler = g_signal_connect(combo, "changed", G_CALLBACK(OnPopupChanged), GUINT_TO_POINTER(ref));
    return combo;
}

void MakeControl(WindowView& window, ControlRef ref) {
    Control* c = Host().getControl(ref);
    if (c == nullptr || Controls().count(ref) != 0) return;
    ControlView view;
    switch (c->kind) {
        case kControlKindPushButton:
            view.widget = gtk_button_new_with_label("");
            view.handler = g_signal_connect(view.widget, "clicked", G_CALLBACK(OnClicked), GUINT_TO_POINTER(ref));
            break;
        case kControlKindStaticText: {
            view.widget = gtk_label_new("");
            GtkLabel* label = GTK_LABEL(view.widget);
            gtk_label_set_xalign(label, 0.0f);
            gtk_label_set_yalign(label, 0.0f);
            // A one-line frame cuts a long text; a taller one wraps it. Either stays in its frame.
            if (c->frame.height >= 36) {
                gtk_label_set_line_wrap(label, TRUE);
                gtk_label_set_max_width_chars(label, 1);
            } else {
                KeepToFrame(label);
            }
            break;
        }
        case kControlKindIcon:
            view.widget = gtk_image_new();
            break;
        case kControlKindPopupButton:
            view.widget = MakePopup(ref, view);
            break;
        case kControlKindPartitionLayout:
            view.widget = MakeLayoutView(ref);
            break;
        default:
            return;
    }
    gtk_widget_set_size_request(view.widget, c->frame.width, c->frame.height);
    gtk_fixed_put(GTK_FIXED(window.fixed), view.widget, c->frame.x, c->frame.y);
    Controls()[ref] = view;
    if (c->kind == kControlKindPopupButton) UpdatePopupItems(ref, *c, Controls()[ref]);
    UpdateControl(ref);
}

// ---- The menu bar

void OnMenuItem(GtkMenuItem*, gpointer data) { Host().chooseMenuCommand(static_cast<MenuCommand>(GPOINTER_TO_UINT(data))); }

void FillMenuBar(WindowView& view) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(view.menuBar));
    for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    for (MenuRef ref : Host().theModel().menuBar) {
        Menu* menu = Host().getMenu(ref);
        if (menu == nullptr) continue;
        GtkWidget* top = gtk_menu_item_new_with_label(DisplayText(menu->title).c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), gAccel);
        for (const MenuItem& item : menu->items) {
            GtkWidget* entry;
            if ((item.attributes & kMenuItemAttrSeparator) != 0) {
                entry = gtk_separator_menu_item_new();
            } else {
                entry = gtk_menu_item_new_with_label(DisplayText(item.text).c_str());
                gtk_widget_set_sensitive(entry, (item.attributes & kMenuItemAttrDisabled) == 0);
                g_object_set_data(G_OBJECT(entry), kCommandKey, GUINT_TO_POINTER(item.command));
                g_signal_connect(entry, "activate", G_CALLBACK(OnMenuItem), GUINT_TO_POINTER(item.command));
                // The Command-key shortcut of the original is Control on this desktop.
                if (item.key.size() == 1) {
                    guint key = gdk_unicode_to_keyval(g_ascii_tolower(item.key[0]));
                    gtk_widget_add_accelerator(entry, "activate", gAccel, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(view.menuBar), top);
    }
    gtk_widget_show_all(view.menuBar);
}

// ---- Windows

// The close box is the model's: its handlers decide whether the window goes.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Host().sendWindowClose(static_cast<WindowRef>(GPOINTER_TO_UINT(data)));
    return TRUE;
}

void UpdateWindow(WindowRef ref) {
    auto it = Windows().find(ref);
    if (it == Windows().end()) return;
    WindowView& view = it->second;
    Window* w = Host().getWindow(ref);
    if (w == nullptr || !w->visible) {
        gtk_widget_hide(view.window);
        return;
    }
    gtk_window_set_title(GTK_WINDOW(view.window), DisplayText(w->title).c_str());
    if (!gtk_widget_get_visible(view.window) || w->order != view.order) {
        view.order = w->order;
        gtk_window_present(GTK_WINDOW(view.window));
    }
}

void ShowAlert(const AlertView& alert) {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    if (alert.type == kAlertStopAlert) type = GTK_MESSAGE_ERROR;
    if (alert.type == kAlertNoteAlert) type = GTK_MESSAGE_INFO;
    if (alert.type == kAlertCautionAlert) type = GTK_MESSAGE_WARNING;
    GtkWidget* parent = MainGtkWindow();
    if (parent != nullptr && !gtk_widget_get_visible(parent)) parent = nullptr;
    // The texts are data, never markup or a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                               type, GTK_BUTTONS_OK, "%s", DisplayText(alert.message).c_str());
    if (alert.hasExplanation && !alert.explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 DisplayText(alert.explanation).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), DisplayText(alert.title).c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* outer = gAlert;
    gAlert = dialog;
    gtk_dialog_run(GTK_DIALOG(dialog));
    gAlert = outer;
    gtk_widget_destroy(dialog);
}

// ---- The backend's entries

void WindowChanged(WindowRef window) {
    if (EnsureWindow(window) != nullptr) UpdateWindow(window);
}

void ControlChanged(ControlRef control) {
    if (Controls().count(control) == 0) {
        Control* c = Host().getControl(control);
        if (c == nullptr) return;
        WindowView* view = EnsureWindow(c->owner);  // makes the control with its window
        if (view == nullptr) return;
        MakeControl(*view, control);
    }
    UpdateControl(control);
}

void MenuChanged(MenuRef menu) {
    for (auto& [ref, view] : Controls()) {
        Control* c = Host().getControl(ref);
        if (c != nullptr && c->kind == kControlKindPopupButton && c->menu == menu) UpdatePopupItems(ref, *c, view);
    }
    for (MenuRef bar : Host().theModel().menuBar)
        if (bar == menu) {
            for (auto& [ref, view] : Windows())
                if (view.menuBar != nullptr) FillMenuBar(view);
            break;
        }
}

void MenuBarChanged() {
    for (auto& [ref, view] : Windows())
        if (view.menuBar != nullptr) FillMenuBar(view);
}

void RunEventLoop() {
    if (ScriptWanted()) StartScript();
    if (!Host().theModel().quitRequested) gtk_main();
}

void QuitEventLoop() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

void ProcessToFront() {
    if (GtkWidget* main = MainGtkWindow())
        if (gtk_widget_get_visible(main)) gtk_window_present(GTK_WINDOW(main));
}

}  // namespace

const GtkHost& Host() { return *gHost; }

std::map<WindowRef, WindowView>& Windows() {
    static std::map<WindowRef, WindowView> windows;
    return windows;
}

std::map<ControlRef, ControlView>& Controls() {
    static std::map<ControlRef, ControlView> controls;
    return controls;
}

GtkWidget* CurrentAlert() { return gAlert; }

std::string DisplayText(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

WindowView* EnsureWindow(WindowRef ref) {
    auto it = Windows().find(ref);
    if (it != Windows().end()) return &it->second;
    Window* w = Host().getWindow(ref);
    if (w == nullptr || w->isAlert) return nullptr;
    WindowView view;
    view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(view.window), DisplayText(w->title).c_str());
    gtk_window_set_resizable(GTK_WINDOW(view.window), FALSE);
    gtk_window_set_position(GTK_WINDOW(view.window), GTK_WIN_POS_CENTER);
    g_signal_connect(view.window, "delete-event", G_CALLBACK(OnDelete), GUINT_TO_POINTER(ref));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(view.window), box);
    if (ref == Host().mainWindow()) {
        view.menuBar = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(box), view.menuBar, FALSE, FALSE, 0);
        gtk_window_add_accel_group(GTK_WINDOW(view.window), gAccel);
    }
    view.fixed = gtk_fixed_new();
    gtk_widget_set_size_request(view.fixed, w->width, w->height);
    gtk_box_pack_start(GTK_BOX(box), view.fixed, TRUE, TRUE, 0);
    gtk_widget_show(box);
    gtk_widget_show(view.fixed);
    std::vector<ControlRef> controls = w->controls;  // making controls may call back into the model
    WindowView& stored = Windows()[ref] = view;
    if (stored.menuBar != nullptr) FillMenuBar(stored);
    for (ControlRef c : controls) MakeControl(stored, c);
    return &Windows()[ref];
}

}  // namespace capx::ui::gtk

extern "C" __attribute__((visibility("default"))) const capx::ui::Backend* CapxGtkBackend(
    const capx::ui::GtkHost* host, char* why, size_t whySize) {
    using namespace capx::ui::gtk;
    if (host == nullptr || host->version != capx::ui::kGtkHostVersion) {
        snprintf(why, whySize, "the module does not match the program");
        return nullptr;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = getenv("DISPLAY");
        snprintf(why, whySize, "no display could be opened%s%s", display != nullptr ? " at " : "",
                 display != nullptr ? display : "");
        return nullptr;
    }
    gHost = host;
    gAccel = gtk_accel_group_new();
    static const capx::ui::Backend backend = {"gtk",         ShowAlert,     RunEventLoop,   QuitEventLoop,
                                              WindowChanged, ControlChanged, MenuChanged,   MenuBarChanged,
                                              ProcessToFront};
    return &backend;
}
