// SPDX-License-Identifier: GPL-2.0-or-later
// The table of functions through which the Carbon layer shows its model. Each backend
// (headless, console, gtk) fills the entries it needs; an empty entry does nothing.
#ifndef CAPX_UI_BACKEND_H
#define CAPX_UI_BACKEND_H

#include "platform/Carbon/UIModelPrivate.h"

namespace capx::ui {

struct Backend {
    const char* name;
    // Shows one alert modally and returns when the user has dismissed it.
    void (*showAlert)(const capx::carbon::AlertView& alert);
    // Turns the user's actions into events until QuitApplicationEventLoop (or the input ends).
    void (*runEventLoop)();
    void (*quitEventLoop)();
    void (*windowChanged)(WindowRef window);
    void (*controlChanged)(ControlRef control);
    void (*menuChanged)(MenuRef menu);
    void (*menuBarChanged)();
    void (*processToFront)();
};

// The backend chosen by CAPX_UI (gtk, console or headless) on first use; without it, gtk when
// a display opens, else console.
const Backend& CurrentBackend();
// Makes the named backend the current one from now on; false for an unknown name.
bool SelectBackend(const char* name);

const Backend& HeadlessBackend();
const Backend& ConsoleBackend();

// What a user does, as every backend turns it into events. Each answers the status of
// handling it (see CapxTest/Headless.h), or refuses what a user could not do:
// errControlHiddenOrDisabled for an inactive or hidden control, paramErr for a popup item
// that is not there, is a separator or lies beyond the popup's maximum.
OSStatus ClickControl(ControlRef control);
OSStatus ChoosePopupItem(ControlRef popup, SInt32 item);
// The command from the menu-bar item that has it, else from no menu.
OSStatus ChooseMenuCommand(MenuCommand command);

}  // namespace capx::ui

#endif
