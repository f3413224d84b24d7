// State shared by the files of the gtk module: the host's model calls and the GTK widgets
// that show each window, control and menu of the model.
#ifndef CAPX_UI_GTKPRIVATE_H
#define CAPX_UI_GTKPRIVATE_H

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ui/gtkModule.h"

namespace capx::ui::gtk {

const GtkHost& Host();

struct WindowView {
    GtkWidget* window = nullptr;  // the GtkWindow
    GtkWidget* fixed = nullptr;   // holds the controls at their frames
    GtkWidget* menuBar = nullptr; // the main window's menu bar, else null
    UInt32 order = 0;             // the model's order when last shown
};

struct ControlView {
    GtkWidget* widget = nullptr;
    GtkListStore* items = nullptr;  // a popup's items: icon, text, separator, sensitive
    gulong handler = 0;             // the "clicked" or "changed" handler, blocked while the model sets it
    std::string iconFile;           // an icon control's file as shown
    UInt32 iconHandle = 0;
};

// The object data key under which a menu-bar item keeps its command.
inline constexpr const char* kCommandKey = "capx-command";

enum { kItemIcon, kItemText, kItemSeparator, kItemSensitive, kItemColumns };

std::map<WindowRef, WindowView>& Windows();
std::map<ControlRef, ControlView>& Controls();

// The window's view, made with its controls (and the menu bar for the main window) on first use;
// null for alerts and windows that are gone.
WindowView* EnsureWindow(WindowRef window);
// The alert shown now (gtk_dialog_run), or null.
GtkWidget* CurrentAlert();

// A text as GTK takes it: valid UTF-8.
std::string DisplayText(const std::string& text);

// The image of an .icns file at size x size pixels (a new reference), or null when the file
// holds no image that libicns can read.
GdkPixbuf* IconPixbuf(const std::string& file, int size);

// The partition layout view: a drawing area for the layout control ref, redrawn from the
// model by UpdateLayoutView; the x and width of each segment in a bar width pixels wide.
struct LayoutSegmentBox {
    int x;
    int width;
};
GtkWidget* MakeLayoutView(ControlRef ref);
void UpdateLayoutView(GtkWidget* widget);
std::vector<LayoutSegmentBox> LayoutSegmentBoxes(const capx::carbon::Control& c, int width);

// The test script (CAPX_GTK_SCRIPT): runs from the event loop when set.
bool ScriptWanted();
void StartScript();

}  // namespace capx::ui::gtk

#endif
