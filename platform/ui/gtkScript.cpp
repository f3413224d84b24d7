// A script of user actions for tests of the gtk interface, from CAPX_GTK_SCRIPT: steps
// separated by ';' or new lines, run one at a time from the event loop (and from the loop of
// an alert while it is shown). Each step works the GTK widgets as a user does, so the events
// take the same road as real clicks:
//   select N       chooses item N of the drive popup
//   click N        clicks push button N (an inactive one too: GTK still emits "clicked")
//   menu CODE      chooses the menu-bar item of that command (abou, quit)
//   close [about]  the close box of the main (or the about) window
//   dismiss        clicks OK in the alert shown
//   show           prints what the windows show, one "GTK ..." line each, on standard error
//   shot PATH      saves the main window as a PNG image
// Alerts are printed on standard error as they are shown. At the end of the script an alert
// still shown is dismissed and the main window's close box is clicked.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

std::vector<std::string> gSteps;
size_t gNext = 0;

const guint kStepInterval = 100;  // milliseconds between steps: room for the windows to draw

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void Say(const std::string& line) {
    fprintf(stderr, "GTK %s\n", line.c_str());
    fflush(stderr);
}

WindowRef WindowNamed(const std::string& nibName) {
    for (auto& [ref, view] : Windows()) {
        Window* w = Host().getWindow(ref);
        if (w != nullptr && w->nibName == nibName) return ref;
    }
    return 0;
}

// The widget of the main window's control with this signature and number.
GtkWidget* MainControl(OSType signature, SInt32 number) {
    WindowRef main = Host().mainWindow();
    for (auto& [ref, view] : Controls()) {
        Control* c = Host().getControl(ref);
        if (c != nullptr && c->owner == main && c->id.signature == signature && c->id.id == number) return view.widget;
    }
    return nullptr;
}

std::string Quoted(const char* text) { return std::string("\"") + (text != nullptr ? text : "") + "\""; }

std::string Position(GtkWidget* widget, GtkWidget* fixed) {
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(widget, fixed, 0, 0, &x, &y)) return " at ?";
    return " at " + std::to_string(x) + "," + std::to_string(y);
}

std::string PixbufSize(GdkPixbuf* pixbuf) {
    if (pixbuf == nullptr) return "none";
    return std::to_string(gdk_pixbuf_get_width(pixbuf)) + "x" + std::to_string(gdk_pixbuf_get_height(pixbuf));
}

void ShowPopupItems(const std::string& prefix, const ControlView& view) {
    GtkTreeModel* model = GTK_TREE_MODEL(view.items);
    GtkTreeIter iter;
    int n = 1;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
        GdkPixbuf* icon = nullptr;
        gchar* text = nullptr;
        gboolean separator = FALSE;
        gtk_tree_model_get(model, &iter, kItemIcon, &icon, kItemText, &text, kItemSeparator, &separator, -1);
        if (separator)
            Say(prefix + " item " + std::to_string(n) + " -");
        else
            Say(prefix + " item " + std::to_string(n) + " " + Quoted(text) + " icon " + PixbufSize(icon));
        if (icon != nullptr) g_object_unref(icon);
        g_free(text);
        ++n;
    }
}

// What GTK shows, read back from the widgets.
void Show() {
    for (auto& [ref, view] : Windows()) {
        Window* w = Host().getWindow(ref);
        std::string name = w != nullptr ? w->nibName : "?";
        Say("window " + name + " " + Quoted(gtk_window_get_title(GTK_WINDOW(view.window))) +
            (gtk_widget_get_mapped(view.window) ? " shown" : " hidden"));
        if (view.menuBar != nullptr) {
            GList* tops = gtk_container_get_children(GTK_CONTAINER(view.menuBar));
            for (GList* t = tops; t != nullptr; t = t->next) {
                std::string line = "menu " + Quoted(gtk_menu_item_get_label(GTK_MENU_ITEM(t->data))) + ":";
                GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
                GList* items = sub != nullptr ? gtk_container_get_children(GTK_CONTAINER(sub)) : nullptr;
                for (GList* i = items; i != nullptr; i = i->next)
                    line += GTK_IS_SEPARATOR_MENU_ITEM(i->data)
                                ? std::string(" -")
                                : " " + Quoted(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
                g_list_free(items);
                Say(line);
            }
            g_list_free(tops);
        }
        if (w == nullptr) continue;
        for (ControlRef c : w->controls) {
            Control* control = Host().getControl(c);
            auto it = Controls().find(c);
            if (control == nullptr || it == Controls().end()) continue;
            const ControlView& cv = it->second;
            char sig[5] = {static_cast<char>(control->kind >> 24), static_cast<char>(control->kind >> 16),
                           static_cast<char>(control->kind >> 8), static_cast<char>(control->kind), '\0'};
            std::string prefix = name + " " + sig + " " + std::to_string(control->id.id);
            std::string where = Position(cv.widget, view.fixed);
            std::string shown = gtk_widget_get_visible(cv.widget) ? "" : " hidden";
            switch (control->kind) {
                case kControlKindPushButton:
                    Say(prefix + " " + Quoted(gtk_button_get_label(GTK_BUTTON(cv.widget))) +
                        (gtk_widget_get_sensitive(cv.widget) ? " sensitive" : " insensitive") + where + shown);
                    break;
                case kControlKindStaticText:
                    Say(prefix + " " + Quoted(gtk_label_get_text(GTK_LABEL(cv.widget))) + where + shown);
                    break;
                case kControlKindIcon: {
                    GdkPixbuf* pixbuf = gtk_image_get_storage_type(GTK_IMAGE(cv.widget)) == GTK_IMAGE_PIXBUF
                                            ? gtk_image_get_pixbuf(GTK_IMAGE(cv.widget))
                                            : nullptr;
                    Say(prefix + " " + PixbufSize(pixbuf) + where + shown);
                    break;
                }
                case kControlKindPopupButton:
                    Say(prefix + " active " + std::to_string(gtk_combo_box_get_active(GTK_COMBO_BOX(cv.widget)) + 1) +
                        where + shown);
                    ShowPopupItems(prefix, cv);
                    break;
                case kControlKindPartitionLayout: {
                    // Each segment as the bar draws it: its entry, blocks, and the pixels it takes.
                    int width = gtk_widget_get_allocated_width(cv.widget);
                    Say(prefix + " " + std::to_string(control->segments.size()) + " segments " +
                        Quoted(control->note.c_str()) + where + shown);
                    std::vector<LayoutSegmentBox> boxes = LayoutSegmentBoxes(*control, width);
                    for (size_t i = 0; i < boxes.size(); ++i) {
                        const ControlPartitionSegment& seg = control->segments[i];
                        Say(prefix + " segment " + std::to_string(seg.entry) + " " +
                            std::to_string(static_cast<unsigned long long>(seg.startBlock)) + " " +
                            std::to_string(static_cast<unsigned long long>(seg.blockCount)) + " " +
                            Quoted(control->segmentNames[i].c_str()) + " x " + std::to_string(boxes[i].x) + " width " +
                            std::to_string(boxes[i].width));
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }
}

void Shot(const std::string& path) {
    GtkWidget* main = nullptr;
    auto it = Windows().find(Host().mainWindow());
    if (it != Windows().end()) main = it->second.window;
    GdkWindow* window = main != nullptr ? gtk_widget_get_window(main) : nullptr;
    GdkPixbuf* pixbuf = window != nullptr ? gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                                         gdk_window_get_height(window))
                                          : nullptr;
    GError* error = nullptr;
    if (pixbuf == nullptr || !gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
        Say("shot failed: " + std::string(error != nullptr ? error->message : "the window is not on the screen"));
    } else {
        Say("shot " + PixbufSize(pixbuf));
    }
    if (error != nullptr) g_error_free(error);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
}

GtkWidget* MenuItemFor(MenuCommand command) {
    for (auto& [ref, view] : Windows()) {
        if (view.menuBar == nullptr) continue;
        GList* tops = gtk_container_get_children(GTK_CONTAINER(view.menuBar));
        GtkWidget* found = nullptr;
        for (GList* t = tops; t != nullptr && found == nullptr; t = t->next) {
            GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
            GList* items = sub != nullptr ? gtk_container_get_children(GTK_CONTAINER(sub)) : nullptr;
            for (GList* i = items; i != nullptr && found == nullptr; i = i->next)
                if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(i->data), kCommandKey)) == command)
                    found = GTK_WIDGET(i->data);
            g_list_free(items);
        }
        g_list_free(tops);
        if (found != nullptr) return found;
    }
    return nullptr;
}

// Runs one step; false when it must wait for the windows and run again.
bool RunStep(const std::string& step) {
    std::string word = step.substr(0, step.find(' '));
    std::string rest = Trim(step.substr(word.size()));
    WindowRef mainRef = Host().mainWindow();
    auto mainView = Windows().find(mainRef);
    if (mainView == Windows().end() || !gtk_widget_get_mapped(mainView->second.window)) return false;
    if (word == "select" || word == "click") {
        GtkWidget* widget = MainControl(word == "select" ? kControlKindPopupButton : kControlKindPushButton,
                                        word == "select" ? 1 : atoi(rest.c_str()));
        if (widget == nullptr) {
            Say("no control for: " + step);
        } else if (word == "select") {
            gtk_combo_box_set_active(GTK_COMBO_BOX(widget), atoi(rest.c_str()) - 1);
        } else {
            gtk_button_clicked(GTK_BUTTON(widget));
        }
    } else if (word == "menu" && rest.size() == 4) {
        MenuCommand command = (static_cast<UInt32>(static_cast<UInt8>(rest[0])) << 24) |
                              (static_cast<UInt32>(static_cast<UInt8>(rest[1])) << 16) |
                              (static_cast<UInt32>(static_cast<UInt8>(rest[2])) << 8) | static_cast<UInt8>(rest[3]);
        if (GtkWidget* item = MenuItemFor(command))
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
        else
            Say("no menu item for: " + step);
    } else if (word == "close") {
        auto view = rest.empty() ? mainView : Windows().find(WindowNamed(rest == "about" ? "AboutWindow" : rest));
        if (view == Windows().end())
            Say("no window for: " + step);
        else
            gtk_window_close(GTK_WINDOW(view->second.window));
    } else if (word == "dismiss") {
        GtkWidget* alert = CurrentAlert();
        GtkWidget* ok = alert != nullptr ? gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), GTK_RESPONSE_OK)
                                         : nullptr;
        if (ok == nullptr)
            Say("no alert to dismiss");
        else
            gtk_button_clicked(GTK_BUTTON(ok));
    } else if (word == "show") {
        Show();
    } else if (word == "shot" && !rest.empty()) {
        while (gtk_events_pending()) gtk_main_iteration();
        Shot(rest);
    } else {
        Say("unknown step: " + step);
    }
    return true;
}

gboolean NextStep(gpointer) {
    // The next step is scheduled before this one runs: a step that shows an alert runs the
    // alert's loop from here, and the following steps must run inside it.
    if (gNext < gSteps.size()) {
        size_t mine = gNext++;
        g_timeout_add(kStepInterval, NextStep, nullptr);
        if (!RunStep(gSteps[mine])) gNext = mine;  // the windows are not up yet: again later
        return G_SOURCE_REMOVE;
    }
    static bool done = false;
    if (!done) Say("script done");
    done = true;
    if (GtkWidget* alert = CurrentAlert()) {
        if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), GTK_RESPONSE_OK))
            gtk_button_clicked(GTK_BUTTON(ok));
        g_timeout_add(kStepInterval, NextStep, nullptr);
        return G_SOURCE_REMOVE;
    }
    auto main = Windows().find(Host().mainWindow());
    if (main != Windows().end()) gtk_window_close(GTK_WINDOW(main->second.window));
    return G_SOURCE_REMOVE;
}

}  // namespace

bool ScriptWanted() {
    const char* script = getenv("CAPX_GTK_SCRIPT");
    return script != nullptr && *script != '\0';
}

void StartScript() {
    static bool started = false;
    if (started) return;
    started = true;
    std::string script = getenv("CAPX_GTK_SCRIPT");
    size_t begin = 0;
    while (begin <= script.size()) {
        size_t end = script.find_first_of(";\n", begin);
        if (end == std::string::npos) end = script.size();
        std::string step = Trim(script.substr(begin, end - begin));
        if (!step.empty()) gSteps.push_back(step);
        begin = end + 1;
    }
    Host().theModel().echoAlerts = true;  // each alert as "ALERT <title>: <message>" on standard error
    g_timeout_add(kStepInterval, NextStep, nullptr);
}

}  // namespace capx::ui::gtk
