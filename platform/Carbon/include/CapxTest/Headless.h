// SPDX-License-Identifier: GPL-2.0-or-later
// The headless user interface, for tests: no output; the test reads what a user would see
// (alerts, windows, controls, menus, icons) and acts as the user, in-process.
// Any call below makes the headless backend the current one.
#ifndef CAPX_TEST_HEADLESS_H
#define CAPX_TEST_HEADLESS_H

#include <Carbon/Carbon.h>

#include <string>
#include <vector>

namespace capx::headless {

// ---- Alerts

// One alert as it was shown: its type as given, its window title, and the texts in UTF-8.
struct Alert {
    SInt16 type;
    std::string title;
    std::string message;
    std::string explanation;
    bool hasExplanation;
};

// Every alert shown since the last ClearAlerts or Reset, oldest first.
std::vector<Alert> Alerts();
void ClearAlerts();
// When on, each alert is also written as "ALERT <title>: <message>" on stderr (for death tests,
// where the alert log of the child process cannot be read).
void EchoAlertsToStderr(bool on);

// ---- Acting as the user
// Send* handles the action at once and answers the status of handling it: the status of the
// handler that took the event, 0 when the standard handling took it (Quit, a window's close
// box), eventNotHandledErr when nothing did. Post* queues the action for RunApplicationEventLoop,
// which runs the queue and then acts as the main window's close box, so a loop always ends.

// The menu command: from the menu-bar item that has it, else from no menu.
OSStatus SendCommand(MenuCommand command);
OSStatus SendWindowClose(WindowRef window);
// errControlHiddenOrDisabled (and nothing sent) when the control is inactive or hidden.
OSStatus SendControlHit(ControlRef control);
// The user picks item N of a popup: its value becomes N, then the control is hit.
// paramErr for an item the menu does not have or a separator; errControlHiddenOrDisabled for
// an inactive popup.
OSStatus SendPopupChoice(ControlRef popup, SInt32 item);
void PostCommand(MenuCommand command);
void PostWindowClose(WindowRef window);
void PostControlHit(ControlRef control);
void PostPopupChoice(ControlRef popup, SInt32 item);
// Actions posted and not yet run.
size_t PendingActions();

// ---- Reading the model

// The live window made from the nib's window of that name (the newest), or 0.
WindowRef WindowNamed(const char* nibName);
std::string WindowTitle(WindowRef window);
bool WindowVisible(WindowRef window);
// The window nearest the front among the visible ones, or 0.
WindowRef FrontWindow();
// The control of that ControlID in the window, or 0.
ControlRef FindControl(WindowRef window, OSType signature, SInt32 number);
// A control's text (push button title or static text) in UTF-8.
std::string ControlText(ControlRef control);
SInt32 ControlValue(ControlRef control);
SInt32 ControlMinimum(ControlRef control);
SInt32 ControlMaximum(ControlRef control);
bool ControlActive(ControlRef control);
// The icon an icon control shows (an IconRef or an icon suite), or 0.
UInt32 ControlIcon(ControlRef control);
// The file of the icon an icon control shows; empty when it shows none.
std::string ControlIconFile(ControlRef control);
// How often Draw1Control drew it.
UInt32 ControlDrawCount(ControlRef control);
// A popup button's menu, or 0.
MenuRef ControlMenu(ControlRef control);

struct MenuItemView {
    std::string text;  // UTF-8
    bool separator;
    MenuCommand command;
    std::string key;       // the keyboard shortcut of a menu-bar item
    std::string iconFile;  // empty when the item has no icon
};
std::vector<MenuItemView> MenuItems(MenuRef menu);
// The menus of the menu bar, in order, and their titles.
std::vector<MenuRef> MenuBar();
std::string MenuTitle(MenuRef menu);

// ---- Icons

// The file an icon reference, icon family or icon suite was read from; empty for a system
// icon or an unknown handle.
std::string IconFile(UInt32 iconHandle);
// The reference registered under (creator, type), or 0.
IconRef RegisteredIcon(OSType creator, OSType type);
// Writes a small valid icon family (.icns) to path; false when it cannot be written.
bool WriteIconFile(const std::string& path);

// ---- State

// The theme cursor last set, and whether the process was brought to the front.
ThemeCursor CurrentCursor();
bool IsFrontProcess();
bool EventLoopRunning();
// Forgets every window, control, menu, handler, icon registration, alert and posted action.
void Reset();

}  // namespace capx::headless

#endif
