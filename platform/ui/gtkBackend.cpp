// SPDX-License-Identifier: GPL-2.0-or-later
// The gtk backend: each window of the model is a GTK 3 window whose controls start at the
// nib's frames and grow to what they show (gtkFlow.h); the popup shows its items with their
// icons, alerts are modal message dialogs with the icon of their kind, the main window carries
// the menu bar, and the event loop is gtk_main. What the user does in GTK goes through the
// same user actions as every backend (ClickControl, ChoosePopupItem, ChooseMenuCommand, the
// close box).
//
// Changes of the model are shown in one flush from an idle source: the popup's store gets the
// rows that changed, the windows are laid out once and shown. So a start-up that appends many
// drives costs one pass, and a window is mapped at its final size.
//
// For the keyboard and assistive technologies: the push buttons and the menus have mnemonics,
// the icons are named by what they show, the layout bar is an image that describes the map,
// an alert is named by its title; the windows' class and application id are the desktop file's
// id.
//
// This file holds the backend's entries and the flush; the windows and their layout are in
// gtkWindows.cpp, the controls in gtkControls.cpp, the menu bar in gtkMenus.cpp, the alerts in
// gtkAlerts.cpp.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

const GtkHost* gHost = nullptr;
guint gFlushSource = 0;

// The id of the desktop file (packaging/) that starts the program.
const char* const kApplicationId = "org.capacityextender.CapacityExtender";

// Every window the model has told of, made or not.
std::set<WindowRef>& KnownWindows() {
    static std::set<WindowRef> known;
    return known;
}

// A window is made when it is first shown (or the test script asks for it): until then the
// model alone holds it, and its controls are made with it from the model as it is then.
void WindowChanged(WindowRef window) {
    Window* w = Host().getWindow(window);
    KnownWindows().insert(window);
    if (Windows().count(window) == 0 && (w == nullptr || !w->visible)) return;
    if (EnsureWindow(window) != nullptr) UpdateWindow(window);
}

void ControlChanged(ControlRef control) {
    if (Controls().count(control) == 0) {
        Control* c = Host().getControl(control);
        if (c == nullptr) return;
        KnownWindows().insert(c->owner);
        auto it = Windows().find(c->owner);
        if (it == Windows().end()) return;  // made with its window
        MakeControl(it->second, control);
    }
    UpdateControl(control);
}

void MenuChanged(MenuRef menu) {
    for (auto& [ref, view] : Controls()) {
        Control* c = Host().getControl(ref);
        if (c != nullptr && c->kind == kControlKindPopupButton && c->menu == menu && !view.itemsDue) {
            view.itemsDue = true;
            LayoutDue(c->owner);  // the widest item may have changed
        }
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

bool FlushDue() { return gFlushSource != 0; }

void ScheduleFlush() {
    if (gFlushSource == 0)
        gFlushSource = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer) -> gboolean {
                gFlushSource = 0;
                Flush();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
}

void LayoutDue(WindowRef ref) {
    auto it = Windows().find(ref);
    if (it == Windows().end()) return;
    it->second.layoutDue = true;
    it->second.settled = false;
    ScheduleFlush();
}

void Flush() {
    FinishWindowIcons();  // before any window is realized
    if (gFlushSource != 0) {
        g_source_remove(gFlushSource);
        gFlushSource = 0;
    }
    for (auto& [ref, view] : Controls())
        if (view.itemsDue)
            if (Control* c = Host().getControl(ref)) SyncPopupItems(*c, view);
    for (auto& [ref, view] : Windows()) {
        Window* w = Host().getWindow(ref);
        if (w == nullptr) continue;
        // A window about to be shown first takes its style on the screen, so that the layout
        // measures its controls as GTK will allocate them (the popup's rows once).
        if (view.present && w->visible && !gtk_widget_get_realized(view.window)) gtk_widget_realize(view.window);
        if (view.layoutDue) LayOut(view, *w);
        if (view.present && w->visible) gtk_window_present(GTK_WINDOW(view.window));
        view.present = false;
    }
    ScriptWake();
}

std::string DisplayText(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

void EnsureEveryWindow() {
    std::vector<WindowRef> known(KnownWindows().begin(), KnownWindows().end());
    for (WindowRef ref : known)
        if (Windows().count(ref) == 0 && EnsureWindow(ref) != nullptr) UpdateWindow(ref);
}

}  // namespace capx::ui::gtk

extern "C" __attribute__((visibility("default"))) const capx::ui::Backend* CapxGtkBackend(const capx::ui::GtkHost* host,
                                                                                          char* why, size_t whySize) {
    using namespace capx::ui::gtk;
    if (host == nullptr || host->version != capx::ui::kGtkHostVersion) {
        snprintf(why, whySize, "the module does not match the program");
        return nullptr;
    }
    // GLib's and GTK's threads (and the window icons' one) would each get a malloc arena of
    // their own, several hundred KB resident apiece for a few small allocations; the windows
    // allocate little, and one arena serves them all.
    mallopt(M_ARENA_MAX, 1);
    // The window's class (X11) and application id (Wayland) are the desktop file's id, so that
    // the desktop matches the window to its launcher and icon.
    g_set_prgname(kApplicationId);
    g_set_application_name("Capacity Extender");
    // GTK makes the class from the program's name with a capital first letter unless it is
    // given one (--class); the windows' class is the id as it stands.
    std::string program = "capacity-extender", classOption = "--class", classValue = kApplicationId;
    char* args[] = {program.data(), classOption.data(), classValue.data(), nullptr};
    char** argv = args;
    int argc = 3;
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = getenv("DISPLAY");
        snprintf(why, whySize, "no display could be opened%s%s", display != nullptr ? " at " : "",
                 display != nullptr ? display : "");
        return nullptr;
    }
    gHost = host;
    // The popup's template names GtkToggleButton before anything has registered it. GtkBuilder
    // looks such a type up in the program's global symbols, where this module's libraries are
    // not, and then registers every type GTK has (most of its code paged in, hundreds of KB);
    // registered here, it is found by name.
    g_type_ensure(GTK_TYPE_TOGGLE_BUTTON);
    MenuAccelerators();  // made before any window uses it
    // Every window's icon: the application's, at the sizes a window manager asks for.
    StartWindowIcons(host->appIconFile(), {16, 24, 32, 48, 64, 128, 256});
    static const capx::ui::Backend backend = {"gtk",          ShowAlert,   RunEventLoop,   QuitEventLoop, WindowChanged,
                                              ControlChanged, MenuChanged, MenuBarChanged, ProcessToFront};
    return &backend;
}
