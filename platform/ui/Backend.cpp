// SPDX-License-Identifier: GPL-2.0-or-later
// Chooses the backend: CAPX_UI names it (gtk, console, headless); without it, gtk when a
// display is there, else console.
#include "platform/ui/Backend.h"
#include "platform/ui/gtkModule.h"
#include "machine/Machine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace capx::ui {

namespace {

const Backend* ByName(const char* name) {
    if (strcmp(name, "headless") == 0) return &HeadlessBackend();
    if (strcmp(name, "console") == 0) return &ConsoleBackend();
    return nullptr;
}

bool DisplayPresent() {
    const char* x = getenv("DISPLAY");
    const char* wl = getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wl != nullptr && *wl != '\0');
}

const Backend* Choose() {
    // A copy that runs as root for another user never initialises GTK: a window on that
    // user's display would take its orders (modules, settings) from the display.
    if (machine::IsPrivilegedCopy()) {
        const char* ui = getenv("CAPX_UI");
        return ui != nullptr && strcmp(ui, "headless") == 0 ? &HeadlessBackend() : &ConsoleBackend();
    }
    const char* wanted = getenv("CAPX_UI");
    if (wanted != nullptr && *wanted != '\0') {
        if (const Backend* b = ByName(wanted)) return b;
        if (strcmp(wanted, "gtk") != 0) {
            fprintf(stderr, "capacity-extender: CAPX_UI=%s is not gtk, console or headless; using the default\n",
                    wanted);
            wanted = nullptr;
        }
    }
    // The gtk module is loaded only now, so console and headless runs never load GTK.
    if (wanted != nullptr || DisplayPresent()) {
        if (const Backend* gtk = LoadGtkBackend()) return gtk;
    }
    return &ConsoleBackend();
}

}  // namespace

void InstallBackends() { capx::carbon::SetBackendChooser(Choose); }

const Backend& CurrentBackend() {
    InstallBackends();
    return capx::carbon::CurrentBackend();
}

bool SelectBackend(const char* name) {
    const Backend* b = ByName(name);
    if (b == nullptr) return false;
    InstallBackends();
    capx::carbon::UseBackend(b);
    return true;
}

}  // namespace capx::ui
