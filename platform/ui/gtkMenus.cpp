// SPDX-License-Identifier: GPL-2.0-or-later
// The main window's menu bar in the gtk backend: the model's menus with mnemonics, and their
// Command-key shortcuts as Control-key accelerators.
#include <set>
#include <string>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

void OnMenuItem(GtkMenuItem*, gpointer data) {
    Host().chooseMenuCommand(static_cast<MenuCommand>(GPOINTER_TO_UINT(data)));
}

}  // namespace

// The text with a mnemonic (GTK's "_" before the letter), with its own underscores doubled:
// the first letter that starts a word and is not taken yet, else any letter or digit not taken.
// The letter chosen is added to taken; a text whose letters are all taken gets none.
std::string WithMnemonic(const std::string& text, std::set<gunichar>* taken) {
    struct Letter {
        size_t offset;
        gunichar lower;
        bool startsWord;
    };
    std::vector<Letter> letters;
    bool wordStart = true;
    for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        gunichar ch = g_utf8_get_char(p);
        bool alnum = g_unichar_isalnum(ch);
        if (alnum) letters.push_back({static_cast<size_t>(p - text.c_str()), g_unichar_tolower(ch), wordStart});
        wordStart = !alnum;
    }
    size_t at = std::string::npos;
    for (int pass = 0; pass < 2 && at == std::string::npos; ++pass)
        for (const Letter& l : letters)
            if ((pass == 1 || l.startsWord) && taken->count(l.lower) == 0) {
                at = l.offset;
                taken->insert(l.lower);
                break;
            }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == at) out += '_';
        out += text[i];
        if (text[i] == '_') out += '_';
    }
    return out;
}

GtkAccelGroup* MenuAccelerators() {
    static GtkAccelGroup* accelerators = gtk_accel_group_new();
    return accelerators;
}

void FillMenuBar(WindowView& view) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(view.menuBar));
    for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    // Each title has a mnemonic among the menu bar's, each item one among its menu's.
    std::set<gunichar> titles;
    for (MenuRef ref : Host().theModel().menuBar) {
        Menu* menu = Host().getMenu(ref);
        if (menu == nullptr) continue;
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(WithMnemonic(DisplayText(menu->title), &titles).c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), MenuAccelerators());
        std::set<gunichar> items;
        for (const MenuItem& item : menu->items) {
            GtkWidget* entry;
            if ((item.attributes & kMenuItemAttrSeparator) != 0) {
                entry = gtk_separator_menu_item_new();
            } else {
                entry = gtk_menu_item_new_with_mnemonic(WithMnemonic(DisplayText(item.text), &items).c_str());
                gtk_widget_set_sensitive(entry, (item.attributes & kMenuItemAttrDisabled) == 0);
                g_object_set_data(G_OBJECT(entry), kCommandKey, GUINT_TO_POINTER(item.command));
                g_signal_connect(entry, "activate", G_CALLBACK(OnMenuItem), GUINT_TO_POINTER(item.command));
                // The nib's Command-key shortcut is Control on this desktop.
                if (item.key.size() == 1) {
                    guint key = gdk_unicode_to_keyval(g_ascii_tolower(item.key[0]));
                    gtk_widget_add_accelerator(entry, "activate", MenuAccelerators(), key, GDK_CONTROL_MASK,
                                               GTK_ACCEL_VISIBLE);
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(view.menuBar), top);
    }
    gtk_widget_show_all(view.menuBar);
}

}  // namespace capx::ui::gtk
