// SPDX-License-Identifier: GPL-2.0-or-later
// State shared by the files of the gtk module: the host's model calls and the GTK widgets
// that show each window, control and menu of the model.
#ifndef CAPX_UI_GTKPRIVATE_H
#define CAPX_UI_GTKPRIVATE_H

#include <gtk/gtk.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/gtkModule.h"

namespace capx::ui::gtk {

const GtkHost& Host();

struct WindowView {
    GtkWidget* window = nullptr;   // the GtkWindow
    GtkWidget* fixed = nullptr;    // holds the controls where the layout puts them
    GtkWidget* menuBar = nullptr;  // the main window's menu bar, else null
    UInt32 order = 0;              // the model's order when last shown
    bool present = false;          // to be shown (or brought to the front) at the next flush
    bool layoutDue = false;        // the controls' sizes may have changed: lay out at the next flush
    bool settled = false;          // GTK has allocated what the last layout asked for
    bool onScreen = false;         // the window server has mapped it (map-event, until unmap-event)
    int width = 0, height = 0;     // the content's size from the last layout
    int resizeWidth = 0;           // the width a resize asked of the content, until it is allocated
};

// One popup item as the list store shows it.
struct ShownItem {
    std::string text;
    UInt32 icon = 0;
    UInt32 attributes = 0;
    bool operator==(const ShownItem&) const = default;
};

struct ControlView {
    GtkWidget* widget = nullptr;
    GtkListStore* items = nullptr;  // a popup's items: icon, text, separator, sensitive
    std::vector<ShownItem> shown;   // what the list store holds, row by row
    bool itemsDue = false;          // the popup's menu changed: bring the store up to date at the next flush
    size_t rowsAdded = 0;           // rows appended to the store so far (the test script reports it)
    gulong handler = 0;             // the "clicked" or "changed" handler, blocked while the model sets it
    std::string iconFile;           // an icon control's file as shown
    std::string note;               // a layout view's line as last laid out
    UInt32 iconHandle = 0;
    int x = 0, y = 0, width = 0, height = 0;  // where the last layout put it in the window
    bool pinned = false;                      // keeps to the window's right margin when the window is wider
    bool stretches = false;                   // takes the extra width of a wider window (the layout bar)
};

// The object data key under which a menu-bar item keeps its command.
inline constexpr const char* kCommandKey = "capx-command";

enum { kItemIcon, kItemText, kItemSeparator, kItemSensitive, kItemColumns };

std::map<WindowRef, WindowView>& Windows();
std::map<ControlRef, ControlView>& Controls();

// The window's view, made with its controls (and the menu bar for the main window) on first use;
// null for alerts and windows that are gone. A window is made when it is first shown.
WindowView* EnsureWindow(WindowRef window);
// Makes the view of every window the model has told of, shown or not (for the test script,
// which reads hidden windows too).
void EnsureEveryWindow();
// The alert shown now (gtk_dialog_run), or null; whether the window server has mapped it.
GtkWidget* CurrentAlert();
bool AlertOnScreen();
// Brings every window up to date with the model now: popups, layout, windows to be shown.
// It runs by itself from an idle source after the model changes.
void Flush();
// True while changes of the model wait for the flush.
bool FlushDue();
// True while a click or a popup choice waits to reach the model.
bool ActionsPending();

// A text as GTK takes it: valid UTF-8.
std::string DisplayText(const std::string& text);

// The image of an .icns file at size x size pixels (a new reference), or null when the file
// holds no image that libicns can read.
GdkPixbuf* IconPixbuf(const std::string& file, int size);
// The windows' icon, the application's at these sizes: made on a thread of its own from
// StartWindowIcons on, and given to GTK by FinishWindowIcons, which waits for it (before the
// first window is realized; later calls do nothing).
void StartWindowIcons(const std::string& file, const std::vector<int>& sizes);
void FinishWindowIcons();

// The partition layout view: a drawing area for the layout control ref, redrawn from the
// model by UpdateLayoutView; the x and width of each segment in a bar width pixels wide.
struct LayoutSegmentBox {
    int x;
    int width;
};
// What the view shows at a width: the segments' boxes in the bar (barHeight tall), whether each
// one's label fits inside it, and the legend below the bar when one does not; height is the
// whole view's.
struct LegendEntry {
    size_t segment = 0;
    int x = 0, y = 0, width = 0, height = 0;   // the whole entry: swatch, gap, text
    int swatch = 0, textX = 0, textWidth = 0;  // the swatch's side; where the text starts, its width
    std::string text;
};
struct LayoutShape {
    int barHeight = 0, height = 0;
    std::vector<LayoutSegmentBox> boxes;
    std::vector<bool> inside;
    std::vector<LegendEntry> legend;
};
GtkWidget* MakeLayoutView(ControlRef ref);
void UpdateLayoutView(GtkWidget* widget);
LayoutShape ShapeOf(GtkWidget* widget, const capx::carbon::Control& c, int width);
// What segment i is called where the view shows it: "free" for free space, the entry's name,
// else its type; for the space beyond the map, the name the system gave it.
std::string SegmentTitle(const capx::carbon::Control& c, size_t i);
// The accessible description: every segment in disk order, or the view's line.
std::string LayoutDescription(const capx::carbon::Control& c);
// The size the view needs at this width (its line, or its bar and legend): at least that wide
// and that tall; 0 where it needs no more than its frame.
void LayoutViewSize(GtkWidget* widget, int width, int* needWidth, int* needHeight);
// The size the view's line takes with its margins, 0x0 when it has none: the view is at least
// that wide, so that the line is never cut.
void LayoutNoteSize(GtkWidget* widget, int* width, int* height);
std::vector<LayoutSegmentBox> LayoutSegmentBoxes(const capx::carbon::Control& c, int width);

// Between the backend's files (gtkBackend.cpp, gtkWindows.cpp, gtkControls.cpp, gtkMenus.cpp,
// gtkAlerts.cpp).

// A static text whose frame is this tall or taller wraps its lines; a lower one is one line.
inline constexpr int kWrappingHeight = 36;
// The flush runs from an idle source once the main loop is idle (Flush runs it at once).
void ScheduleFlush();
// The window's controls may have changed their sizes: it is laid out at the next flush.
void LayoutDue(WindowRef window);
// The main window's GTK window, null until it is made.
GtkWidget* MainGtkWindow();
// Shows the model's window: its title, and whether (and in what order) it is shown.
void UpdateWindow(WindowRef window);
// Places the window's controls (gtkFlow.h) and sizes the window to them.
void LayOut(WindowView& view, const capx::carbon::Window& w);
// Makes the control's widget in its window, and shows what the model holds for it.
void MakeControl(WindowView& window, ControlRef control);
void UpdateControl(ControlRef control);
// Brings the popup's list store up to the model's menu.
void SyncPopupItems(const capx::carbon::Control& c, ControlView& view);
// The text with a mnemonic not yet in taken (which gets its letter), its own underscores doubled.
std::string WithMnemonic(const std::string& text, std::set<gunichar>* taken);
// The accelerators of the menu bar's items, which the main window holds.
GtkAccelGroup* MenuAccelerators();
// Makes the main window's menu bar anew from the model's menus.
void FillMenuBar(WindowView& view);
// Shows the alert and returns when the user has dismissed it.
void ShowAlert(const capx::carbon::AlertView& alert);

// The test script (CAPX_GTK_SCRIPT, gtkScript.cpp): runs from the event loop when set. Only
// test builds compile it into the module; any other build has no script, and these do nothing.
#if CAPX_TEST_SETTINGS
bool ScriptWanted();
void StartScript();
// Something the script may be waiting for has happened (a window mapped, a layout allocated,
// an alert shown): the script looks again once the main loop is idle.
void ScriptWake();
#else
inline bool ScriptWanted() { return false; }
inline void StartScript() {}
inline void ScriptWake() {}
#endif

}  // namespace capx::ui::gtk

#endif
