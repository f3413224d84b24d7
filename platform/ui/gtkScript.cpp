// SPDX-License-Identifier: GPL-2.0-or-later
// A script of user actions for tests of the gtk interface, from CAPX_GTK_SCRIPT: steps
// separated by ';' or new lines, run one at a time from the event loop (and from the loop of
// an alert while it is shown). Each step works the GTK widgets as a user does, so the events
// take the same road as real clicks:
//   select N       chooses item N of the drive popup
//   click N        clicks push button N (an inactive one too: GTK still emits "clicked")
//   menu CODE      chooses the menu-bar item of that command (abou, quit)
//   close [about]  the close box of the main (or the about) window
//   key NAME [about|alert]  presses the key (a GDK key name, e.g. Escape, with "Alt+" or
//                  "Shift+" before it for a modifier) in the main (about, alert) window
//   resize WIDTH   makes the main window's content WIDTH pixels wide, as a user's drag does
//   dismiss        clicks OK in the alert shown
//   read           prints the alert shown as the "alert" step does (title, texts, focus)
//   alert KIND TEXT  shows a standard alert of that kind (stop, note, caution), TEXT localized;
//                  "TEXT | EXPLANATION" gives it an explanation
//   show           prints what the windows show, one "GTK ..." line each, on standard error
//                  (a popup's line tells how many rows its store has had appended in all; a
//                  button's its mnemonic and its look; the bar's each segment's title and
//                  where it is shown, inside or in the legend, and its accessible description;
//                  the control with the keyboard focus; the menu bar's mnemonics)
//   layout         prints where every widget of every window on the screen lies, with the
//                  size each text needs ("GTK box", "GTK text" lines; see Layout below)
//   shot PATH [about|alert]  saves the main (about, alert) window as a PNG image
//   types NAME...  prints whether each GTK type is registered so far ("GTK type NAME yes|no")
//   stay           at the end of the script the program goes on, for a user (or an assistive
//                  technology) to work the windows; "GTK script done" says that it is ready
// Alerts are printed on standard error as they are shown. At the end of the script (unless it
// stays) an alert still shown is dismissed and the main window's close box is clicked.
//
// The script never waits for a time: a step runs when the main loop is idle and the windows
// have caught up with the last one (every window shown is mapped by the window server, the
// last layout is allocated, an alert about to be shown is on the screen). The events that
// may end a wait (map, allocation, flush, alert) wake it; a test guards the whole run with a
// generous overall timeout of its own.
//
// The script is a test-only setting: only builds with the test settings (CAPX_TEST_SETTINGS)
// compile this file into the module.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/gtkPrivate.h"
#include "platform/ui/Trim.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

std::vector<std::string> gSteps;
size_t gNext = 0;
bool gStarted = false;
bool gDone = false;
bool gStay = false;
guint gIdle = 0;

void Say(const std::string& line) {
    fprintf(stderr, "GTK %s\n", line.c_str());
    fflush(stderr);
}

WindowRef WindowNamed(const std::string& nibName) {
    EnsureEveryWindow();  // a window not shown yet is made when first shown
    for (auto& [ref, view] : Windows()) {
        Window* w = Host().getWindow(ref);
        if (w != nullptr && w->nibName == nibName) return ref;
    }
    return 0;
}

// The window the application named its About window, once it has a view.
WindowRef AboutWindowOf() {
    EnsureEveryWindow();
    WindowRef about = Host().theModel().aboutWindow;
    return Host().getWindow(about) != nullptr ? about : 0;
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

// A title as the user reads it: without the mnemonic's underscore ("__" is one underscore).
std::string Plain(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '_' && p[1] != '\0')
            ++p;
        else if (*p == '_')
            continue;
        out += *p;
    }
    return out;
}

// The mnemonic letter of a title, or "none".
std::string Mnemonic(const char* text) {
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p != '_') continue;
        if (p[1] == '_') {
            ++p;
            continue;
        }
        if (p[1] == '\0') break;
        const char* next = g_utf8_next_char(p + 1);
        return std::string(p + 1, static_cast<size_t>(next - (p + 1)));
    }
    return "none";
}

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
    EnsureEveryWindow();  // the hidden ones too
    for (auto& [ref, view] : Windows()) {
        Window* w = Host().getWindow(ref);
        std::string name = w != nullptr ? w->nibName : "?";
        Say("window " + name + " " + Quoted(gtk_window_get_title(GTK_WINDOW(view.window))) +
            (gtk_widget_get_mapped(view.window) ? " shown" : " hidden"));
        // The control that has the keyboard focus in the window.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(view.window));
        for (auto& [cref, cv] : Controls())
            if (focus != nullptr && (cv.widget == focus || gtk_widget_is_ancestor(focus, cv.widget)))
                if (Control* fc = Host().getControl(cref)) {
                    char sig[5] = {static_cast<char>(fc->kind >> 24), static_cast<char>(fc->kind >> 16),
                                   static_cast<char>(fc->kind >> 8), static_cast<char>(fc->kind), '\0'};
                    Say("focus " + name + " " + sig + " " + std::to_string(fc->id.id));
                }
        if (view.menuBar != nullptr) {
            GList* tops = gtk_container_get_children(GTK_CONTAINER(view.menuBar));
            for (GList* t = tops; t != nullptr; t = t->next) {
                const gchar* title = gtk_menu_item_get_label(GTK_MENU_ITEM(t->data));
                std::string line = "menu " + Quoted(Plain(title).c_str()) + ":";
                std::string keys = "keys " + Mnemonic(title) + ":";
                GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
                GList* items = sub != nullptr ? gtk_container_get_children(GTK_CONTAINER(sub)) : nullptr;
                for (GList* i = items; i != nullptr; i = i->next) {
                    bool separator = GTK_IS_SEPARATOR_MENU_ITEM(i->data);
                    const gchar* label = separator ? nullptr : gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
                    line += separator ? std::string(" -") : " " + Quoted(Plain(label).c_str());
                    keys += separator ? std::string(" -") : " " + Mnemonic(label);
                }
                g_list_free(items);
                Say(line);
                Say("menu " + keys);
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
                case kControlKindPushButton: {
                    const gchar* label = gtk_button_get_label(GTK_BUTTON(cv.widget));
                    GtkStyleContext* style = gtk_widget_get_style_context(cv.widget);
                    std::string look = gtk_style_context_has_class(style, "suggested-action")     ? " suggested"
                                       : gtk_style_context_has_class(style, "destructive-action") ? " destructive"
                                                                                                  : "";
                    Say(prefix + " " + Quoted(Plain(label).c_str()) +
                        (gtk_widget_get_sensitive(cv.widget) ? " sensitive" : " insensitive") + where + shown +
                        " key " + Mnemonic(label) + look);
                    break;
                }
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
                        where + shown + " rows added " + std::to_string(cv.rowsAdded));
                    ShowPopupItems(prefix, cv);
                    break;
                case kControlKindPartitionLayout: {
                    // Each segment as the bar draws it: its entry, blocks, and the pixels it takes.
                    int width = gtk_widget_get_allocated_width(cv.widget);
                    Say(prefix + " " + std::to_string(control->segments.size()) + " segments " +
                        Quoted(control->note.c_str()) + where + shown);
                    LayoutShape shape = ShapeOf(cv.widget, *control, width);
                    const std::vector<LayoutSegmentBox>& boxes = shape.boxes;
                    for (size_t i = 0; i < boxes.size(); ++i) {
                        const capx::carbon::LayoutSegment& seg = control->segments[i];
                        // Where its title is shown: inside its segment, in the legend, or nowhere.
                        bool inLegend = false;
                        for (const LegendEntry& e : shape.legend) inLegend = inLegend || e.segment == i;
                        Say(prefix + " segment " + std::to_string(seg.entry) + " " +
                            std::to_string(static_cast<unsigned long long>(seg.startBlock)) + " " +
                            std::to_string(static_cast<unsigned long long>(seg.blockCount)) + " " +
                            Quoted(control->segmentNames[i].c_str()) + " x " + std::to_string(boxes[i].x) + " width " +
                            std::to_string(boxes[i].width) + " title " +
                            Quoted(DisplayText(SegmentTitle(*control, i)).c_str()) +
                            (shape.inside[i] ? " inside" : "") + (inLegend ? " legend" : ""));
                    }
                    Say(prefix + " description " + Quoted(DisplayText(LayoutDescription(*control)).c_str()));
                    break;
                }
                default: break;
            }
        }
    }
}

// The window drawn by GTK into an image, as it is on the screen (without the window manager's
// frame). Taken after the window's next frame, when GTK has brought its styles up to date.
void TakeShot(const std::string& path, GtkWidget* window) {
    if (window == nullptr || !gtk_widget_get_mapped(window)) {
        Say("shot failed: the window is not on the screen");
        return;
    }
    int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        Say("shot failed: " + std::string(cairo_status_to_string(status)));
    else
        Say("shot " + std::to_string(width) + "x" + std::to_string(height));
}

// ---- Layout: what the checks of the window tests read.
//   GTK layout NAME WxH icons N title "T" needs TW
//       a window on the screen: its size, how many window icons it has, its title and the
//       width the title's text takes in the window's font
//   GTK box NAME KIND X,Y WxH       one widget of it (a control, the menu bar, a part of an alert)
//   GTK text NAME "T" X,Y WxH needs NWxNH [cut]
//       a text shown in it: where its label lies, the size its lines take there ("cut" when
//       GTK ended it with an ellipsis)
//   GTK alert "T" icon NAME|none transient NAME|none modal yes|no focus "T" default "T"
//       primary "T" secondary "T"

std::string Rect(GtkWidget* widget, GtkWidget* top) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(gtk_widget_get_allocated_width(widget)) +
           "x" + std::to_string(gtk_widget_get_allocated_height(widget));
}

void SayText(const std::string& name, GtkWidget* label, GtkWidget* top) {
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    int xpad = 0, ypad = 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_misc_get_padding(GTK_MISC(label), &xpad, &ypad);
    G_GNUC_END_IGNORE_DEPRECATIONS
    Say("text " + name + " " + Quoted(gtk_label_get_text(GTK_LABEL(label))) + " " + Rect(label, top) + " needs " +
        std::to_string(width + 2 * xpad) + "x" + std::to_string(height + 2 * ypad) +
        (pango_layout_is_ellipsized(layout) ? " cut" : ""));
}

const char* KindOf(GtkWidget* widget) {
    if (GTK_IS_MENU_BAR(widget)) return "menubar";
    if (GTK_IS_COMBO_BOX(widget)) return "popup";
    if (GTK_IS_BUTTON(widget)) return "button";
    if (GTK_IS_LABEL(widget)) return "label";
    if (GTK_IS_IMAGE(widget)) return "image";
    if (GTK_IS_DRAWING_AREA(widget)) return "drawing";
    return G_OBJECT_TYPE_NAME(widget);
}

// The leaves of a widget tree that are on the screen: buttons, popups, the menu bar, labels,
// images, drawings (the layout bar).
void Leaves(GtkWidget* widget, std::vector<GtkWidget*>* out) {
    if (!gtk_widget_get_mapped(widget)) return;
    if (GTK_IS_BUTTON(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_MENU_BAR(widget) || GTK_IS_LABEL(widget) ||
        GTK_IS_IMAGE(widget) || GTK_IS_DRAWING_AREA(widget)) {
        out->push_back(widget);
        return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) Leaves(GTK_WIDGET(l->data), out);
    g_list_free(children);
}

// The labels inside a widget (a button's title, the menu bar's titles).
void Labels(GtkWidget* widget, std::vector<GtkWidget*>* out) {
    if (!gtk_widget_get_mapped(widget)) return;
    if (GTK_IS_LABEL(widget)) {
        out->push_back(widget);
        return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) Labels(GTK_WIDGET(l->data), out);
    g_list_free(children);
}

void LayoutOf(const std::string& name, GtkWidget* window) {
    if (!gtk_widget_get_mapped(window)) return;
    // The window's content: under a compositor that leaves the title bar to the client, the
    // window also holds that and its shadow, which are no part of the layout.
    GtkWidget* top = gtk_bin_get_child(GTK_BIN(window)) != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : window;
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(window));
    if (icons == nullptr) icons = gtk_window_get_default_icon_list();
    const gchar* title = gtk_window_get_title(GTK_WINDOW(window));
    PangoLayout* titleLayout = gtk_widget_create_pango_layout(window, title != nullptr ? title : "");
    int titleWidth = 0, titleHeight = 0;
    pango_layout_get_pixel_size(titleLayout, &titleWidth, &titleHeight);
    g_object_unref(titleLayout);
    Say("layout " + name + " " + std::to_string(gtk_widget_get_allocated_width(top)) + "x" +
        std::to_string(gtk_widget_get_allocated_height(top)) + " icons " + std::to_string(g_list_length(icons)) +
        " title " + Quoted(title) + " needs " + std::to_string(titleWidth));
    g_list_free(icons);
    std::vector<GtkWidget*> leaves;
    Leaves(top, &leaves);
    for (GtkWidget* leaf : leaves) {
        Say("box " + name + " " + KindOf(leaf) + " " + Rect(leaf, top));
        if (GTK_IS_COMBO_BOX(leaf)) {
            // The popup shows its chosen item; it needs its natural size, which holds the widest
            // item, measured without the size the layout asked for it.
            int askedWidth = -1, askedHeight = -1;
            gtk_widget_get_size_request(leaf, &askedWidth, &askedHeight);
            gtk_widget_set_size_request(leaf, -1, -1);
            int minimum = 0, natural = 0, minimumHeight = 0, naturalHeight = 0;
            gtk_widget_get_preferred_width(leaf, &minimum, &natural);
            gtk_widget_get_preferred_height(leaf, &minimumHeight, &naturalHeight);
            gtk_widget_set_size_request(leaf, askedWidth, askedHeight);
            // Measuring without a size the popup was given asks GTK to lay the window out again:
            // the next step waits for that.
            if (askedWidth != -1 || askedHeight != -1)
                for (auto& [ref, view] : Windows())
                    if (view.window == window) view.settled = false;
            GtkTreeIter iter;
            gchar* text = nullptr;
            if (gtk_combo_box_get_active_iter(GTK_COMBO_BOX(leaf), &iter))
                gtk_tree_model_get(gtk_combo_box_get_model(GTK_COMBO_BOX(leaf)), &iter, kItemText, &text, -1);
            Say("text " + name + " " + Quoted(text) + " " + Rect(leaf, top) + " needs " + std::to_string(natural) +
                "x" + std::to_string(naturalHeight));
            g_free(text);
            continue;
        }
        if (GTK_IS_DRAWING_AREA(leaf)) {
            // The layout bar's line, drawn in the bar: cut when the bar is narrower than it.
            int width = 0, height = 0;
            LayoutNoteSize(leaf, &width, &height);
            for (auto& [ref, view] : Controls())
                if (view.widget == leaf && width > 0)
                    if (Control* c = Host().getControl(ref))
                        Say("text " + name + " " + Quoted(DisplayText(c->note).c_str()) + " " + Rect(leaf, top) +
                            " needs " + std::to_string(width) + "x" + std::to_string(height) +
                            (width > gtk_widget_get_allocated_width(leaf) ? " cut" : ""));
            // The labels inside the segments and the entries of the legend, each where it is
            // drawn with the room it has there (a legend entry's text ends at the bar's edge).
            for (auto& [ref, view] : Controls()) {
                Control* c = view.widget == leaf ? Host().getControl(ref) : nullptr;
                if (c == nullptr || c->segments.empty()) continue;
                int x0 = 0, y0 = 0;
                gtk_widget_translate_coordinates(leaf, top, 0, 0, &x0, &y0);
                int barWidth = gtk_widget_get_allocated_width(leaf), barHeight = gtk_widget_get_allocated_height(leaf);
                LayoutShape shape = ShapeOf(leaf, *c, barWidth);
                for (const LegendEntry& e : shape.legend) {
                    int textX = e.textX;
                    int room = std::min(e.textWidth, barWidth - textX);
                    int high = std::min(e.height, barHeight - e.y);
                    Say("text " + name + " \"" + e.text + "\" " + std::to_string(x0 + textX) + "," +
                        std::to_string(y0 + e.y) + " " + std::to_string(std::max(room, 0)) + "x" +
                        std::to_string(std::max(high, 0)) + " needs " + std::to_string(e.textWidth) + "x" +
                        std::to_string(e.height));
                }
            }
            continue;
        }
        std::vector<GtkWidget*> labels;
        Labels(leaf, &labels);
        for (GtkWidget* label : labels) SayText(name, label, top);
    }
}

void AlertFacts(GtkWidget* alert) {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(alert));
    std::string transient = "none";
    for (auto& [ref, view] : Windows())
        if (parent != nullptr && view.window == GTK_WIDGET(parent))
            if (Window* w = Host().getWindow(ref)) transient = w->nibName;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(alert));
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::string icon = "none";
    if (image != nullptr && gtk_widget_get_mapped(image) &&
        gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_ICON_NAME) {
        const gchar* iconName = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(image), &iconName, nullptr);
        // Named only when the icon theme has it, so that the picture is really there.
        if (iconName != nullptr && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), iconName)) icon = iconName;
    }
    auto labelOf = [](GtkWidget* widget) -> std::string {
        if (widget == nullptr) return "";
        if (GTK_IS_BUTTON(widget)) {
            const gchar* label = gtk_button_get_label(GTK_BUTTON(widget));
            return label != nullptr ? label : "";
        }
        return G_OBJECT_TYPE_NAME(widget);
    };
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(alert));
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    GtkWidget* byDefault = ok != nullptr && gtk_widget_has_default(ok) ? ok : nullptr;
    gchar* primary = nullptr;
    gchar* secondary = nullptr;
    g_object_get(alert, "text", &primary, "secondary-text", &secondary, nullptr);
    Say("alert " + Quoted(gtk_window_get_title(GTK_WINDOW(alert))) + " icon " + icon + " transient " + transient +
        " modal " + (gtk_window_get_modal(GTK_WINDOW(alert)) ? "yes" : "no") + " focus " +
        Quoted(labelOf(focus).c_str()) + " default " + Quoted(labelOf(byDefault).c_str()) + " primary " +
        Quoted(primary) + " secondary " + Quoted(secondary));
    g_free(primary);
    g_free(secondary);
}

void Layout() {
    for (auto& [ref, view] : Windows()) {
        Window* w = Host().getWindow(ref);
        if (w != nullptr) LayoutOf(w->nibName, view.window);
    }
    if (GtkWidget* alert = CurrentAlert()) {
        LayoutOf("Alert", alert);
        AlertFacts(alert);
    }
}

void Key(const std::string& chord, GtkWidget* window) {
    std::string name = chord;
    guint state = 0;
    for (;;) {
        if (name.rfind("Alt+", 0) == 0) {
            state |= GDK_MOD1_MASK;
            name = name.substr(4);
        } else if (name.rfind("Shift+", 0) == 0) {
            state |= GDK_SHIFT_MASK;
            name = name.substr(6);
        } else {
            break;
        }
    }
    guint keyval = gdk_keyval_from_name(name.c_str());
    // A letter is named by itself, in any script (Alt+ü).
    if (keyval == GDK_KEY_VoidSymbol && g_utf8_strlen(name.c_str(), -1) == 1)
        keyval = gdk_unicode_to_keyval(g_utf8_get_char(name.c_str()));
    GdkWindow* gdkWindow = window != nullptr ? gtk_widget_get_window(window) : nullptr;
    if (keyval == GDK_KEY_VoidSymbol || gdkWindow == nullptr) {
        Say("no key " + name + " for that window");
        return;
    }
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window)), keyval, &keys,
                                          &count) &&
        count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    // A compositor without input devices (a headless one) has no seat and no keyboard.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
    if (keyboard != nullptr) gdk_event_set_device(event, keyboard);
    // The key goes down and comes up again, as a user's does. The window may be gone once the
    // key has gone down (Escape closes an alert): the release then goes nowhere.
    GdkEvent* release = gdk_event_copy(event);
    release->key.type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    if (!gdk_window_is_destroyed(release->key.window)) gtk_main_do_event(release);
    gdk_event_free(release);
}

void Alert(const std::string& rest) {
    std::string kind = rest.substr(0, rest.find(' '));
    std::string text = Trim(rest.substr(kind.size()));
    std::string explanation;
    size_t bar = text.find('|');
    if (bar != std::string::npos) {
        explanation = Trim(text.substr(bar + 1));
        text = Trim(text.substr(0, bar));
    }
    struct Kind {
        const char* name;
        AlertType type;
        const char* title;
    } const kinds[] = {{"stop", kAlertStopAlert, "Error"},
                       {"note", kAlertNoteAlert, "Note"},
                       {"caution", kAlertCautionAlert, "Caution"},
                       {"plain", kAlertPlainAlert, "Message"}};
    for (const Kind& k : kinds)
        if (kind == k.name) {
            Host().standardAlert(k.type, k.title, text.c_str(),
                                 bar != std::string::npos ? explanation.c_str() : nullptr);
            return;
        }
    Say("no alert kind: " + kind);
}

struct PendingShot {
    std::string path;
    GtkWidget* window = nullptr;
    GdkFrameClock* clock = nullptr;
    gulong handler = 0;
};
PendingShot* gShot = nullptr;

void OnAfterPaint(GdkFrameClock* clock, gpointer) {
    PendingShot* shot = gShot;
    if (shot == nullptr) return;
    gShot = nullptr;
    g_signal_handler_disconnect(clock, shot->handler);
    TakeShot(shot->path, shot->window);
    g_object_unref(shot->window);
    delete shot;
    ScriptWake();
}

void Shot(const std::string& path, GtkWidget* window) {
    GdkFrameClock* clock = window != nullptr ? gtk_widget_get_frame_clock(window) : nullptr;
    if (clock == nullptr || !gtk_widget_get_mapped(window)) {
        TakeShot(path, window);  // says why there is none
        return;
    }
    gShot = new PendingShot{path, GTK_WIDGET(g_object_ref(window)), clock, 0};
    gShot->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), nullptr);
    gtk_widget_queue_draw(window);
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

GtkWidget* WindowWidget(const std::string& which) {
    if (which == "alert") return CurrentAlert();
    auto view = Windows().find(which == "about" ? AboutWindowOf() : Host().mainWindow());
    return view != Windows().end() ? view->second.window : nullptr;
}

// Runs one step.
void RunStep(const std::string& step) {
    std::string word = step.substr(0, step.find(' '));
    std::string rest = Trim(step.substr(word.size()));
    auto mainView = Windows().find(Host().mainWindow());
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
        auto view = rest.empty() ? mainView : Windows().find(rest == "about" ? AboutWindowOf() : WindowNamed(rest));
        if (view == Windows().end())
            Say("no window for: " + step);
        else
            gtk_window_close(GTK_WINDOW(view->second.window));
    } else if (word == "key" && !rest.empty()) {
        std::string name = rest.substr(0, rest.find(' '));
        Key(name, WindowWidget(Trim(rest.substr(name.size()))));
    } else if (word == "dismiss") {
        GtkWidget* alert = CurrentAlert();
        GtkWidget* ok = alert != nullptr ? gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), GTK_RESPONSE_OK)
                                         : nullptr;
        if (ok == nullptr)
            Say("no alert to dismiss");
        else
            gtk_button_clicked(GTK_BUTTON(ok));
    } else if (word == "read") {
        if (GtkWidget* alert = CurrentAlert())
            AlertFacts(alert);
        else
            Say("no alert to read");
    } else if (word == "alert" && !rest.empty()) {
        Alert(rest);
    } else if (word == "resize" && atoi(rest.c_str()) > 0 && mainView != Windows().end()) {
        WindowView& view = mainView->second;
        view.resizeWidth = atoi(rest.c_str());
        view.settled = false;
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
        gtk_window_resize(GTK_WINDOW(view.window), view.resizeWidth, height);
    } else if (word == "types") {
        std::stringstream names(rest);
        std::string name;
        while (names >> name) Say("type " + name + (g_type_from_name(name.c_str()) != 0 ? " yes" : " no"));
    } else if (word == "stay") {
        gStay = true;
    } else if (word == "show") {
        Show();
    } else if (word == "layout") {
        Layout();
    } else if (word == "shot" && !rest.empty()) {
        std::string path = rest.substr(0, rest.find(' '));
        Shot(path, WindowWidget(Trim(rest.substr(path.size()))));
    } else {
        Say("unknown step: " + step);
    }
}

// The windows have caught up: nothing waits for the flush, every window GTK shows is mapped by
// the server and allocated where the layout put its controls, an alert being shown is on the
// screen.
bool CaughtUp() {
    if (FlushDue() || ActionsPending() || gShot != nullptr) return false;
    // A button pressed from the keyboard shows itself pressed for a moment and is clicked
    // when it comes up again.
    for (auto& [ref, cv] : Controls())
        if (GTK_IS_BUTTON(cv.widget) && (gtk_widget_get_state_flags(cv.widget) & GTK_STATE_FLAG_ACTIVE) != 0)
            return false;
    auto mainView = Windows().find(Host().mainWindow());
    // An alert of the start-up stands alone: the script goes on once it is on the screen.
    if (mainView == Windows().end()) return CurrentAlert() != nullptr && AlertOnScreen();
    for (auto& [ref, view] : Windows()) {
        if (!gtk_widget_get_visible(view.window)) continue;
        if (!view.onScreen || !view.settled) return false;
    }
    if (!mainView->second.onScreen) return false;
    if (CurrentAlert() != nullptr && !AlertOnScreen()) return false;
    return true;
}

gboolean Tick(gpointer) {
    gIdle = 0;
    if (gNext < gSteps.size()) {
        if (!CaughtUp()) return G_SOURCE_REMOVE;  // an event wakes the script again
        size_t mine = gNext++;
        RunStep(gSteps[mine]);  // may run an alert's loop, in which the next steps run
        ScriptWake();
        return G_SOURCE_REMOVE;
    }
    if (!CaughtUp()) return G_SOURCE_REMOVE;
    if (!gDone) Say("script done");
    gDone = true;
    if (gStay) return G_SOURCE_REMOVE;
    if (GtkWidget* alert = CurrentAlert()) {
        if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), GTK_RESPONSE_OK))
            gtk_button_clicked(GTK_BUTTON(ok));
        return G_SOURCE_REMOVE;  // the alert's end wakes the script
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

void ScriptWake() {
    // The lowest priority: GTK's own work (events, layout, drawing) and the flush come first.
    if (gStarted && gIdle == 0) gIdle = g_idle_add_full(G_PRIORITY_LOW, Tick, nullptr, nullptr);
}

void StartScript() {
    if (gStarted) return;
    gStarted = true;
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
    // A scripted run shows each state at once: no transitions between a control's looks.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    ScriptWake();
}

}  // namespace capx::ui::gtk
