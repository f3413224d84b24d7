// SPDX-License-Identifier: GPL-2.0-or-later
// The interface between the Carbon layer and the backends that show its user interface
// (platform/ui: headless, console, and the gtk module through them): the model Carbon keeps
// (windows, controls, menus, alerts, icons), the calls a backend reads it and acts as the user
// with, and the table of functions through which Carbon shows it. Carbon knows no backend by
// name: the backends' library installs how one is chosen (SetBackendChooser), and Carbon asks
// for it on first use.
#ifndef CAPX_CARBON_UIBACKEND_H
#define CAPX_CARBON_UIBACKEND_H

#include <Carbon/Carbon.h>

#include <map>
#include <string>
#include <vector>

namespace capx::carbon {

struct Frame {
    SInt32 x = 0, y = 0, width = 0, height = 0;
};

struct Window {
    bool live = true;
    std::string nibName;  // the name the nib gives it; empty for alerts
    std::string title;    // UTF-8
    SInt32 width = 0, height = 0;
    bool visible = false;
    bool isAlert = false;
    UInt32 order = 0;  // the higher, the nearer the front
    std::vector<ControlRef> controls;
};

// One segment of a partition layout as the control read it (see Controls.h).
struct LayoutSegment {
    SInt32 entry = 0;  // 0: space no entry covers
    UInt64 startBlock = 0, blockCount = 0;
    std::string type;  // UTF-8, as the map holds it
    std::string kind;  // map, volume, free, beyond or other
};

struct Control {
    bool live = true;
    WindowRef owner = 0;
    OSType kind = 0;  // push, popb, stxt, icon, play
    ControlID id = {0, 0};
    SInt32 value = 0, minimum = 0, maximum = 0;
    std::string text;  // UTF-8: a push button's title or a static text
    IconRef icon = 0;
    bool active = true;
    bool visible = true;
    MenuRef menu = 0;                                     // a popup button's menu
    std::vector<LayoutSegment> segments;                  // a partition layout's, in disk order
    std::vector<std::string> segmentNames, segmentSizes;  // UTF-8: the names shown (labels) and size texts
    std::vector<std::string> segmentMapNames;             // UTF-8: the names as the map holds them
    std::string note;                                     // UTF-8: a partition layout's line
    Frame frame;
    SInt16 justification = 0;  // a static text's lines: 0 flush left, 1 centred, -1 flush right
    UInt32 drawCount = 0;
};

struct MenuItem {
    std::string text;  // UTF-8
    MenuItemAttributes attributes = 0;
    MenuCommand command = 0;
    std::string key;  // the keyboard shortcut of a menu-bar item, e.g. "q"
    UInt8 iconType = 0;
    Handle iconHandle = 0;
};

struct Menu {
    bool live = true;
    std::string title;
    std::vector<MenuItem> items;
};

struct Dialog {
    bool live = true;
    AlertType type = 0;
    std::string message, explanation;
    bool hasExplanation = false;
    AlertStdCFStringAlertParamRec params = {};
    WindowRef window = 0;
};

struct EventParam {
    EventParamType type = 0;
    std::vector<UInt8> bytes;
};

struct Event {
    UInt32 eventClass = 0, eventKind = 0;
    SInt32 refCount = 1;
    std::map<EventParamName, EventParam> params;
};

struct Handler {
    bool live = true;
    EventTargetRef target = 0;
    EventHandlerUPP proc = nullptr;
    std::vector<EventTypeSpec> types;
    void* userData = nullptr;
};

struct IconRecord {
    std::string file;  // the .icns file it was read from; empty for a system icon
    OSType creator = 0, type = 0;
    OSType systemType = 0;  // the generic icon a system icon stands for
    SInt32 refCount = 1;
};

// One shown alert: what a user sees.
struct AlertView {
    AlertType type = 0;
    std::string title, message, explanation;
    std::string button;  // the default button's title
    bool hasExplanation = false;
};

struct Model {
    std::vector<Window> windows;
    std::vector<Control> controls;
    std::vector<Menu> menus;
    std::vector<Dialog> dialogs;
    std::map<UInt32, Event> events;  // live events by index
    UInt32 nextEvent = 0;
    std::vector<Handler> handlers;
    std::vector<IconRecord> icons;
    std::vector<std::string> iconFamilies;  // the file of each family read
    std::vector<std::string> iconSuites;    // the file of each suite made
    std::map<std::pair<OSType, OSType>, IconRef> registrations;
    std::map<std::string, bool> iconFilesChecked;  // whether each file looked at is an icon family
    std::vector<MenuRef> menuBar;
    bool menuBarDrawn = false;
    UInt32 nextOrder = 0;
    ThemeCursor cursor = kThemeArrowCursor;
    bool front = false;
    bool loopRunning = false;
    bool quitRequested = false;
    std::vector<AlertView> alertLog;
    bool echoAlerts = false;
    // What the application named (SetWindowRole, SetCommandControlID).
    WindowRef mainWindow = 0, aboutWindow = 0;
    std::map<std::string, ControlID> commandControls;  // by the command's name, UTF-8
};

// The table of functions through which the Carbon layer shows its model. Each backend fills
// the entries it needs; an empty entry does nothing.
struct Backend {
    const char* name;
    // Shows one alert modally and returns when the user has dismissed it.
    void (*showAlert)(const AlertView& alert);
    // Turns the user's actions into events until QuitApplicationEventLoop (or the input ends).
    void (*runEventLoop)();
    void (*quitEventLoop)();
    void (*windowChanged)(WindowRef window);
    void (*controlChanged)(ControlRef control);
    void (*menuChanged)(MenuRef menu);
    void (*menuBarChanged)();
    void (*processToFront)();
};

// The backend: the one made current last (UseBackend), else the one the installed chooser
// answers on first use, else a table that shows nothing (named "none").
const Backend& CurrentBackend();
// How the backend is chosen when it is first needed; the chooser may answer null.
void SetBackendChooser(const Backend* (*choose)());
// Makes the backend the current one from now on.
void UseBackend(const Backend* backend);

Model& TheModel();
// Empties every table; the backend's own state is reset by the caller.
void ResetModel();

Window* GetWindow(WindowRef ref);
Control* GetControl(ControlRef ref);
Menu* GetMenu(MenuRef ref);
// The window at this index of the model's table while it lives, else 0.
WindowRef WindowAt(size_t index);

// The window the application named its main window while it lives, else the first live
// window that is not an alert.
WindowRef MainWindow();
// The window the application named its About window while it lives, else 0.
WindowRef AboutWindow();
// The control of the main window that the application named for a command of a scripted
// interface; false when it named none (then *id is left as it is).
bool CommandControlID(const std::string& command, ControlID* id);
// The visible window nearest the front, or 0.
WindowRef FrontWindow();

// The registration file of an icon reference, icon family or icon suite; empty when none.
std::string IconFileOf(UInt32 handle);

// The text a user sees for one of the platform's English texts (a nib's texts, a standard
// alert's title and button): the main bundle's localized string with the English text as key,
// else the English text.
std::string LocalizedUIText(const std::string& english);

// What a user does, sent as the Carbon events: a menu command (from the item of that menu,
// or from no menu), a window's close box, a click on a control.
OSStatus SendCommand(MenuCommand command, MenuRef menu, MenuItemIndex item);
OSStatus SendWindowClose(WindowRef window);
OSStatus SendControlHit(ControlRef control);

}  // namespace capx::carbon

#endif
