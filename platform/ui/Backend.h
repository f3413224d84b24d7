// SPDX-License-Identifier: GPL-2.0-or-later
// The backends that show the Carbon layer's model (headless, console, gtk), in a library above
// it: Carbon shows its model through the table of functions it declares (Backend, in
// platform/Carbon/UIBackend.h, the one header between the two), and this library installs
// how that table is chosen.
#ifndef CAPX_UI_BACKEND_H
#define CAPX_UI_BACKEND_H

#include "platform/Carbon/UIBackend.h"

namespace capx::ui {

using Backend = capx::carbon::Backend;

// Makes the Carbon layer choose its backend here when it first needs one: the application's
// start calls it; the calls below make it so as well.
void InstallBackends();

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
