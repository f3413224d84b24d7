// SPDX-License-Identifier: GPL-2.0-or-later
// The controls of the gtk backend's windows: a push button, a static text, an icon, the drive
// popup (a combo box whose store follows the model's menu row by row) and the partition layout
// view (gtkPartitionBar.cpp), each made from the model's control and brought up to date with it.
// What the user does with them reaches the model from the main loop.
#include <set>
#include <string>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

const int kPopupIconSize = 16;

// ---- Keyboard and assistive technologies

// The mnemonics of the main window's menu bar titles and then of each window's push buttons,
// in the window's order: each control's title as GTK shows it.
std::string ButtonMnemonicText(ControlRef ref) {
    Control* c = Host().getControl(ref);
    if (c == nullptr) return std::string();
    Window* w = Host().getWindow(c->owner);
    std::set<gunichar> taken;
    if (c->owner == Host().mainWindow())
        for (MenuRef m : Host().theModel().menuBar)
            if (Menu* menu = Host().getMenu(m)) WithMnemonic(DisplayText(menu->title), &taken);
    if (w != nullptr)
        for (ControlRef other : w->controls) {
            Control* o = Host().getControl(other);
            if (o == nullptr || o->kind != kControlKindPushButton) continue;
            std::string shown = WithMnemonic(DisplayText(o->text), &taken);
            if (other == ref) return shown;
        }
    return WithMnemonic(DisplayText(c->text), &taken);
}

// What an icon shows, from the name of its file: the application's icons, the unknown device,
// a drive's icon of its kind; another file by its name.
std::string IconName(const std::string& file) {
    if (file.empty()) return Host().localized("No picture");
    std::string base = file.substr(file.rfind('/') + 1);
    std::string stem = base.substr(0, base.rfind('.'));
    static const std::pair<const char*, const char*> kKnown[] = {{"AppIcon", "Capacity Extender"},
                                                                 {"AppLogo", "Capacity Extender"},
                                                                 {"unknownDevice", "Unknown device"},
                                                                 {"Internal", "Internal drive"},
                                                                 {"External", "External drive"},
                                                                 {"Removable", "Removable drive"},
                                                                 {"NonRAID", "Drive"},
                                                                 {"RAID", "RAID drive"}};
    for (const auto& [name, text] : kKnown)
        if (stem == name) return Host().localized(text);
    return DisplayText(stem);
}

void UpdateIcon(const Control& c, ControlView& view) {
    std::string file = Host().iconFileOf(c.icon);
    if (view.iconHandle == c.icon && view.iconFile == file) return;
    view.iconHandle = c.icon;
    view.iconFile = file;
    atk_object_set_name(gtk_widget_get_accessible(view.widget), IconName(file).c_str());
    int size = c.frame.width < c.frame.height ? c.frame.width : c.frame.height;
    GdkPixbuf* pixbuf = IconPixbuf(file, size);
    if (pixbuf != nullptr) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(view.widget), pixbuf);
        g_object_unref(pixbuf);
    } else {
        gtk_image_clear(GTK_IMAGE(view.widget));
    }
}

// What the user did with a control reaches the model from the main loop, after the signal's
// emitter has returned: an assistive technology's action arrives as a D-Bus call, and an alert
// that the action brings up runs a loop of its own, in which that connection could answer
// nothing more until the call had returned.
struct PendingAction {
    ControlRef ref;
    int item;  // a popup's item (1-based), or 0 for a click
};
std::vector<PendingAction> gPendingActions;
guint gActionSource = 0;

gboolean RunPendingActions(gpointer) {
    gActionSource = 0;
    std::vector<PendingAction> actions;
    actions.swap(gPendingActions);
    for (const PendingAction& a : actions) {
        if (a.item == 0) {
            // An insensitive GTK button still emits "clicked" when told to: only an active
            // control gets a hit (ClickControl refuses the others too).
            Control* c = Host().getControl(a.ref);
            if (c == nullptr || !c->active || !c->visible) continue;
            Host().clickControl(a.ref);
        } else {
            OSStatus err = a.item > 0 ? Host().choosePopupItem(a.ref, a.item) : static_cast<OSStatus>(paramErr);
            // A choice the model refused (or one it changed) shows the model's value again.
            if (err != noErr) UpdateControl(a.ref);
        }
    }
    ScriptWake();
    return G_SOURCE_REMOVE;
}

void Defer(PendingAction action) {
    gPendingActions.push_back(action);
    if (gActionSource == 0) gActionSource = g_idle_add_full(G_PRIORITY_DEFAULT, RunPendingActions, nullptr, nullptr);
}

void OnClicked(GtkButton*, gpointer data) { Defer({static_cast<ControlRef>(GPOINTER_TO_UINT(data)), 0}); }

void OnPopupChanged(GtkComboBox* combo, gpointer data) {
    int index = gtk_combo_box_get_active(combo);
    Defer({static_cast<ControlRef>(GPOINTER_TO_UINT(data)), index >= 0 ? index + 1 : -1});
}

// The popup's cells, kept on the combo box.
const char* const kIconCellKey = "capx-icon-cell";
const char* const kTextCellKey = "capx-text-cell";
const char* const kDimsRowsKey = "capx-dims-rows";

// From now on the popup's cells take each row's state from the store.
void DimDisabledRows(GtkWidget* combo) {
    if (g_object_get_data(G_OBJECT(combo), kDimsRowsKey) != nullptr) return;
    g_object_set_data(G_OBJECT(combo), kDimsRowsKey, GINT_TO_POINTER(1));
    for (const char* key : {kIconCellKey, kTextCellKey})
        if (auto* cell = static_cast<GtkCellRenderer*>(g_object_get_data(G_OBJECT(combo), key)))
            gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(combo), cell, "sensitive", kItemSensitive);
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
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(combo), icon, "pixbuf", kItemIcon, nullptr);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), text, TRUE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(combo), text, "text", kItemText, nullptr);
    // Rows are drawn dimmed from the store's column once one is disabled (SyncPopupItems):
    // until then the cells are not told each row's state whenever a row is measured or drawn.
    g_object_set_data(G_OBJECT(combo), kIconCellKey, icon);
    g_object_set_data(G_OBJECT(combo), kTextCellKey, text);
    view.handler = g_signal_connect(combo, "changed", G_CALLBACK(OnPopupChanged), GUINT_TO_POINTER(ref));
    return combo;
}

}  // namespace

// Brings the popup's store to the menu: rows that differ are set, new ones appended, rows
// past the menu's end removed. Appending a drive touches one row.
void SyncPopupItems(const Control& c, ControlView& view) {
    Menu* menu = Host().getMenu(c.menu);
    static const std::vector<MenuItem> kNone;
    const std::vector<MenuItem>& items = menu != nullptr ? menu->items : kNone;
    g_signal_handler_block(view.widget, view.handler);
    GtkTreeModel* model = GTK_TREE_MODEL(view.items);
    GtkTreeIter iter;
    bool valid = gtk_tree_model_get_iter_first(model, &iter);
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        ShownItem wanted{DisplayText(item.text), item.iconHandle, item.attributes};
        bool append = i >= view.shown.size();
        if (append || !(view.shown[i] == wanted)) {
            GdkPixbuf* icon = IconPixbuf(Host().iconFileOf(item.iconHandle), kPopupIconSize);
            gboolean separator = (item.attributes & kMenuItemAttrSeparator) != 0;
            gboolean sensitive = (item.attributes & kMenuItemAttrDisabled) == 0;
            if (!sensitive) DimDisabledRows(view.widget);
            if (append) {
                // A new row comes with its values: the popup's menu makes its item once, where
                // an empty row and then its values would have it made and then changed.
                gtk_list_store_insert_with_values(view.items, &iter, -1, kItemIcon, icon, kItemText,
                                                  wanted.text.c_str(), kItemSeparator, separator, kItemSensitive,
                                                  sensitive, -1);
                ++view.rowsAdded;
                view.shown.push_back(wanted);
            } else {
                gtk_list_store_set(view.items, &iter, kItemIcon, icon, kItemText, wanted.text.c_str(), kItemSeparator,
                                   separator, kItemSensitive, sensitive, -1);
                view.shown[i] = wanted;
            }
            if (icon != nullptr) g_object_unref(icon);
        }
        valid = gtk_tree_model_iter_next(model, &iter);
    }
    while (valid) valid = gtk_list_store_remove(view.items, &iter);
    view.shown.resize(items.size());
    view.itemsDue = false;
    gtk_combo_box_set_active(GTK_COMBO_BOX(view.widget), c.value - 1);
    g_signal_handler_unblock(view.widget, view.handler);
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
    if (gtk_widget_get_visible(view.widget) != static_cast<gboolean>(c->visible)) {
        gtk_widget_set_visible(view.widget, c->visible);
        LayoutDue(c->owner);
    }
    gtk_widget_set_sensitive(view.widget, c->active);
    std::string text = DisplayText(c->text);
    switch (c->kind) {
        case kControlKindPushButton: {
            std::string shown = ButtonMnemonicText(ref);
            const gchar* now = gtk_button_get_label(GTK_BUTTON(view.widget));
            if (now == nullptr || shown != now) {
                gtk_button_set_label(GTK_BUTTON(view.widget), shown.c_str());
                LayoutDue(c->owner);
            }
            break;
        }
        case kControlKindStaticText:
            if (text != gtk_label_get_text(GTK_LABEL(view.widget))) {
                gtk_label_set_text(GTK_LABEL(view.widget), text.c_str());
                LayoutDue(c->owner);
            }
            break;
        case kControlKindIcon: UpdateIcon(*c, view); break;
        case kControlKindPartitionLayout:
            UpdateLayoutView(view.widget);
            if (view.note != c->note) {
                view.note = c->note;
                LayoutDue(c->owner);
            }
            break;
        case kControlKindPopupButton: {
            // The items follow the menu at the flush; here only the value is shown.
            if (view.itemsDue) break;
            g_signal_handler_block(view.widget, view.handler);
            gtk_combo_box_set_active(GTK_COMBO_BOX(view.widget), c->value - 1);
            g_signal_handler_unblock(view.widget, view.handler);
            break;
        }
        default: break;
    }
}

void MakeControl(WindowView& window, ControlRef ref) {
    Control* c = Host().getControl(ref);
    if (c == nullptr || Controls().count(ref) != 0) return;
    ControlView view;
    switch (c->kind) {
        case kControlKindPushButton: {
            view.widget = gtk_button_new_with_mnemonic("");
            view.handler = g_signal_connect(view.widget, "clicked", G_CALLBACK(OnClicked), GUINT_TO_POINTER(ref));
            // The main window's buttons: extending is what the window is for, reverting takes
            // a partition away.
            GtkStyleContext* style = gtk_widget_get_style_context(view.widget);
            if (c->owner == Host().mainWindow() && c->id.id == 1)
                gtk_style_context_add_class(style, "suggested-action");
            if (c->owner == Host().mainWindow() && c->id.id == 2)
                gtk_style_context_add_class(style, "destructive-action");
            break;
        }
        case kControlKindStaticText: {
            view.widget = gtk_label_new("");
            GtkLabel* label = GTK_LABEL(view.widget);
            gtk_label_set_xalign(label, c->justification > 0 ? 0.5f : c->justification < 0 ? 1.0f : 0.0f);
            gtk_label_set_justify(label, c->justification > 0   ? GTK_JUSTIFY_CENTER
                                         : c->justification < 0 ? GTK_JUSTIFY_RIGHT
                                                                : GTK_JUSTIFY_LEFT);
            gtk_label_set_yalign(label, 0.0f);
            // A tall frame wraps its lines; a one-line text too long for the screen ends in an ellipsis.
            if (c->frame.height >= kWrappingHeight)
                gtk_label_set_line_wrap(label, TRUE);
            else
                gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
            break;
        }
        case kControlKindIcon: view.widget = gtk_image_new(); break;
        case kControlKindPopupButton: view.widget = MakePopup(ref, view); break;
        case kControlKindPartitionLayout: view.widget = MakeLayoutView(ref); break;
        default: return;
    }
    // At its frame until the window's next layout (gtkWindows.cpp).
    view.x = c->frame.x;
    view.y = c->frame.y;
    view.width = c->frame.width;
    view.height = c->frame.height;
    gtk_fixed_put(GTK_FIXED(window.fixed), view.widget, c->frame.x, c->frame.y);
    view.itemsDue = c->kind == kControlKindPopupButton;
    Controls()[ref] = view;
    WindowRef owner = c->owner;
    UpdateControl(ref);
    LayoutDue(owner);
}

bool ActionsPending() { return gActionSource != 0; }

}  // namespace capx::ui::gtk
