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
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/ui/gtkFlow.h"
#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

const GtkHost* gHost = nullptr;
GtkWidget* gAlert = nullptr;
bool gAlertOnScreen = false;
GtkAccelGroup* gAccel = nullptr;
guint gFlushSource = 0;

// The id of the desktop file (packaging/) that starts the program.
const char* const kApplicationId = "org.capacityextender.CapacityExtender";

const int kPopupIconSize = 16;
// Room a window manager's title bar takes beside the title: the close box and the margins.
const int kTitleBarRoom = 96;
// A static text whose frame is this tall or taller wraps its lines; a lower one is one line.
const int kWrappingHeight = 36;

// Every window the model has told of, made or not.
std::set<WindowRef>& KnownWindows() {
    static std::set<WindowRef> known;
    return known;
}

GtkWidget* MainGtkWindow() {
    auto it = Windows().find(Host().mainWindow());
    return it != Windows().end() ? it->second.window : nullptr;
}

// ---- Keyboard and assistive technologies

// The text with a mnemonic (GTK's "_" before the letter), with its own underscores doubled:
// the first letter that starts a word and is not taken yet, else any letter or digit not taken.
// The letter chosen is added to taken; a text whose letters are all taken gets none.
std::string WithMnemonic(const std::string& text, std::set<gunichar>* taken) {
    struct Letter {
        size_t offset;
        gunichar lower;
        bool startsWord;
    };
    std::vector<Letter> letters;
    bool wordStart = true;
    for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        gunichar ch = g_utf8_get_char(p);
        bool alnum = g_unichar_isalnum(ch);
        if (alnum) letters.push_back({static_cast<size_t>(p - text.c_str()), g_unichar_tolower(ch), wordStart});
        wordStart = !alnum;
    }
    size_t at = std::string::npos;
    for (int pass = 0; pass < 2 && at == std::string::npos; ++pass)
        for (const Letter& l : letters)
            if ((pass == 1 || l.startsWord) && taken->count(l.lower) == 0) {
                at = l.offset;
                taken->insert(l.lower);
                break;
            }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == at) out += '_';
        out += text[i];
        if (text[i] == '_') out += '_';
    }
    return out;
}

// The mnemonics of the main window's menu bar titles and then of each window's push buttons,
// in the window's order: each control's title as GTK shows it.
std::string ButtonMnemonicText(ControlRef ref) {
    Control* c = Host().getControl(ref);
    if (c == nullptr) return std::string();
    Window* w = Host().getWindow(c->owner);
    std::set<gunichar> taken;
    if (c->owner == Host().mainWindow())
        for (MenuRef m : Host().theModel().menuBar)
            if (Menu* menu = Host().getMenu(m)) WithMnemonic(DisplayText(menu->title), &taken);
    if (w != nullptr)
        for (ControlRef other : w->controls) {
            Control* o = Host().getControl(other);
            if (o == nullptr || o->kind != kControlKindPushButton) continue;
            std::string shown = WithMnemonic(DisplayText(o->text), &taken);
            if (other == ref) return shown;
        }
    return WithMnemonic(DisplayText(c->text), &taken);
}

// What an icon shows, from the name of its file: the application's icons, the unknown device,
// a drive's icon of its kind; another file by its name.
std::string IconName(const std::string& file) {
    if (file.empty()) return Host().localized("No picture");
    std::string base = file.substr(file.rfind('/') + 1);
    std::string stem = base.substr(0, base.rfind('.'));
    static const std::pair<const char*, const char*> kKnown[] = {
        {"AppIcon", "Capacity Extender"},     {"AppLogo", "Capacity Extender"},
        {"unknownDevice", "Unknown device"},  {"Internal", "Internal drive"},
        {"External", "External drive"},      {"Removable", "Removable drive"},
        {"NonRAID", "Drive"},                 {"RAID", "RAID drive"}};
    for (const auto& [name, text] : kKnown)
        if (stem == name) return Host().localized(text);
    return DisplayText(stem);
}

// ---- Controls

void ScheduleFlush() {
    if (gFlushSource == 0)
        gFlushSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer) -> gboolean {
            gFlushSource = 0;
            Flush();
            return G_SOURCE_REMOVE;
        }, nullptr, nullptr);
}

void LayoutDue(WindowRef ref) {
    auto it = Windows().find(ref);
    if (it == Windows().end()) return;
    it->second.layoutDue = true;
    it->second.settled = false;
    ScheduleFlush();
}

// Brings the popup's store to the menu: rows that differ are set, new ones appended, rows
// past the menu's end removed. Appending a drive touches one row.
void SyncPopupItems(const Control& c, ControlView& view) {
    Menu* menu = Host().getMenu(c.menu);
    static const std::vector<MenuItem> kNone;
    const std::vector<MenuItem>& items = menu != nullptr ? menu->items : kNone;
    g_signal_handler_block(view.widget, view.handler);
    GtkTreeModel* model = GTK_TREE_MODEL(view.items);
    GtkTreeIter iter;
    bool valid = gtk_tree_model_get_iter_first(model, &iter);
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        ShownItem wanted{DisplayText(item.text), item.iconHandle, item.attributes};
        bool append = i >= view.shown.size();
        if (append || !(view.shown[i] == wanted)) {
            if (append) {
                gtk_list_store_append(view.items, &iter);
                ++view.rowsAdded;
                view.shown.push_back(wanted);
            } else {
                view.shown[i] = wanted;
            }
            GdkPixbuf* icon = IconPixbuf(Host().iconFileOf(item.iconHandle), kPopupIconSize);
            gtk_list_store_set(view.items, &iter, kItemIcon, icon, kItemText, wanted.text.c_str(), kItemSeparator,
                               (item.attributes & kMenuItemAttrSeparator) != 0, kItemSensitive,
                               (item.attributes & kMenuItemAttrDisabled) == 0, -1);
            if (icon != nullptr) g_object_unref(icon);
        }
        valid = gtk_tree_model_iter_next(model, &iter);
    }
    while (valid) valid = gtk_list_store_remove(view.items, &iter);
    view.shown.resize(items.size());
    view.itemsDue = false;
    gtk_combo_box_set_active(GTK_COMBO_BOX(view.widget), c.value - 1);
    g_signal_handler_unblock(view.widget, view.handler);
}

void UpdateIcon(const Control& c, ControlView& view) {
    std::string file = Host().iconFileOf(c.icon);
    if (view.iconHandle == c.icon && view.iconFile == file) return;
    view.iconHandle = c.icon;
    view.iconFile = file;
    atk_object_set_name(gtk_widget_get_accessible(view.widget), IconName(file).c_str());
    int size = c.frame.width < c.frame.height ? c.frame.width : c.frame.height;
    GdkPixbuf* pixbuf = IconPixbuf(file, size);
    if (pixbuf != nullptr) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(view.widget), pixbuf);
        g_object_unref(pixbuf);
    } else {
        gtk_image_clear(GTK_IMAGE(view.widget));
    }
}

// Shows what the model holds for the control.
void UpdateControl(ControlRef ref) {
    Control* c = Host().getControl(ref);
    auto it = Controls().find(ref);
    if (it == Controls().end()) return;
    ControlView& view = it->second;
    if (c == nullptr) {
        gtk_widget_hide(view.widget);
        return;
    }
    if (gtk_widget_get_visible(view.widget) != static_cast<gboolean>(c->visible)) {
        gtk_widget_set_visible(view.widget, c->visible);
        LayoutDue(c->owner);
    }
    gtk_widget_set_sensitive(view.widget, c->active);
    std::string text = DisplayText(c->text);
    switch (c->kind) {
        case kControlKindPushButton: {
            std::string shown = ButtonMnemonicText(ref);
            const gchar* now = gtk_button_get_label(GTK_BUTTON(view.widget));
            if (now == nullptr || shown != now) {
                gtk_button_set_label(GTK_BUTTON(view.widget), shown.c_str());
                LayoutDue(c->owner);
            }
            break;
        }
        case kControlKindStaticText:
            if (text != gtk_label_get_text(GTK_LABEL(view.widget))) {
                gtk_label_set_text(GTK_LABEL(view.widget), text.c_str());
                LayoutDue(c->owner);
            }
            break;
        case kControlKindIcon:
            UpdateIcon(*c, view);
            break;
        case kControlKindPartitionLayout:
            UpdateLayoutView(view.widget);
            if (view.note != c->note) {
                view.note = c->note;
                LayoutDue(c->owner);
            }
            break;
        case kControlKindPopupButton: {
            // The items follow the menu at the flush; here only the value is shown.
            if (view.itemsDue) break;
            g_signal_handler_block(view.widget, view.handler);
            gtk_combo_box_set_active(GTK_COMBO_BOX(view.widget), c->value - 1);
            g_signal_handler_unblock(view.widget, view.handler);
            break;
        }
        default:
            break;
    }
}

// ---- Layout

// The controls' container: a GtkFixed that asks for exactly the size the layout gives it. A
// plain GtkFixed asks for its children's natural sizes, and a wrapping text's natural width is
// its whole text on one line; the window would take that.
struct LaidOutFixed {
    GtkFixed parent;
};
struct LaidOutFixedClass {
    GtkFixedClass parent;
};

void AskedWidth(GtkWidget* widget, gint* minimum, gint* natural) {
    int width = 0;
    gtk_widget_get_size_request(widget, &width, nullptr);
    *minimum = *natural = std::max(width, 0);
}

void AskedHeight(GtkWidget* widget, gint* minimum, gint* natural) {
    int height = 0;
    gtk_widget_get_size_request(widget, nullptr, &height);
    *minimum = *natural = std::max(height, 0);
}

void AskedWidthForHeight(GtkWidget* widget, gint, gint* minimum, gint* natural) { AskedWidth(widget, minimum, natural); }
void AskedHeightForWidth(GtkWidget* widget, gint, gint* minimum, gint* natural) { AskedHeight(widget, minimum, natural); }

GtkWidgetClass* gFixedParentClass = nullptr;

// A window made wider than its layout: the layout bar takes the extra width and the push
// buttons keep to the right margin; everything else stays where the layout put it.
void LaidOutAllocate(GtkWidget* widget, GtkAllocation* allocation) {
    gFixedParentClass->size_allocate(widget, allocation);
    int requested = 0;
    gtk_widget_get_size_request(widget, &requested, nullptr);
    int extra = allocation->width - requested;
    if (extra <= 0) return;
    for (auto& [ref, cv] : Controls()) {
        if ((!cv.stretches && !cv.pinned) || gtk_widget_get_parent(cv.widget) != widget ||
            !gtk_widget_get_visible(cv.widget))
            continue;
        GtkAllocation child = {allocation->x + cv.x + (cv.pinned ? extra : 0), allocation->y + cv.y,
                               cv.width + (cv.stretches ? extra : 0), cv.height};
        gtk_widget_size_allocate(cv.widget, &child);
    }
}

void LaidOutFixedClassInit(gpointer klass, gpointer) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    gFixedParentClass = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
    widget->size_allocate = LaidOutAllocate;
    widget->get_preferred_width = AskedWidth;
    widget->get_preferred_height = AskedHeight;
    widget->get_preferred_width_for_height = AskedWidthForHeight;
    widget->get_preferred_height_for_width = AskedHeightForWidth;
}

GType LaidOutFixedType() {
    static GType type = 0;
    if (type == 0)
        type = g_type_register_static_simple(GTK_TYPE_FIXED, "CapxLaidOutFixed", sizeof(LaidOutFixedClass),
                                             LaidOutFixedClassInit, sizeof(LaidOutFixed), nullptr,
                                             static_cast<GTypeFlags>(0));
    return type;
}

// The width a text may grow to: as far as the screen's work area lets the window go.
int WidestContent(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return 4096;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return std::max(area.width, 320);
}

// The size the control's content needs, from GTK's own measure of the widget.
LayoutItem Measure(const Control& c, GtkWidget* widget, int widest, int windowWidth) {
    LayoutItem item;
    item.nib = {c.frame.x, c.frame.y, c.frame.width, c.frame.height};
    item.width = c.frame.width;
    item.height = c.frame.height;
    if (c.kind == kControlKindIcon || !gtk_widget_get_visible(widget)) return item;
    gtk_widget_set_size_request(widget, -1, -1);
    int minimum = 0, natural = 0;
    // A text or popup grows to its natural width as far as the screen allows; beyond that a
    // one-line text is cut with an ellipsis. A button always shows its whole title.
    int room = std::max(c.frame.width, widest - c.frame.x - std::max(0, windowWidth - c.frame.x - c.frame.width));
    bool wraps = c.kind == kControlKindStaticText && c.frame.height >= kWrappingHeight;
    if (c.kind == kControlKindPartitionLayout) {
        // The bar keeps its frame's width unless its line or the widest entry of its legend
        // needs more, as a text would grow; it is as tall as the bar and its legend.
        int needWidth = 0, needHeight = 0;
        LayoutViewSize(widget, c.frame.width, &needWidth, &needHeight);
        item.width = std::max(c.frame.width, std::min(needWidth, room));
        if (item.width != c.frame.width) LayoutViewSize(widget, item.width, &needWidth, &needHeight);
        item.height = std::max(c.frame.height, needHeight);
        return item;
    }
    if (!wraps) {
        gtk_widget_get_preferred_width(widget, &minimum, &natural);
        item.width = std::max(c.frame.width, c.kind == kControlKindPushButton ? natural : std::min(natural, room));
    }
    gtk_widget_get_preferred_height_for_width(widget, item.width, &minimum, &natural);
    item.height = std::max(c.frame.height, natural);
    item.keepsCorner = c.kind == kControlKindPushButton;
    return item;
}

void LayOut(WindowView& view, const Window& w) {
    std::vector<ControlRef> refs;
    std::vector<LayoutItem> items;
    int widest = WidestContent(view.window);
    for (ControlRef ref : w.controls) {
        Control* c = Host().getControl(ref);
        auto it = Controls().find(ref);
        if (c == nullptr || it == Controls().end()) continue;
        refs.push_back(ref);
        items.push_back(Measure(*c, it->second.widget, widest, w.width));
    }
    // The window is at least as wide as its title bar needs to show the whole title.
    PangoLayout* title = gtk_widget_create_pango_layout(view.window, DisplayText(w.title).c_str());
    int titleWidth = 0, titleHeight = 0;
    pango_layout_get_pixel_size(title, &titleWidth, &titleHeight);
    g_object_unref(title);
    Layout layout = FlowLayout(std::max(w.width, titleWidth + kTitleBarRoom), w.height, items);
    // A window that grew wider for other controls (larger text, longer words) gives the layout
    // bar that width too, up to the nib's right margin, where nothing else lies in its way.
    for (size_t i = 0; i < refs.size(); ++i) {
        Control* c = Host().getControl(refs[i]);
        if (c == nullptr || c->kind != kControlKindPartitionLayout) continue;
        LayoutRect wider = layout.rects[i];
        wider.width = std::max(wider.width, layout.width - std::max(0, w.width - (c->frame.x + c->frame.width)) - wider.x);
        bool clear = true;
        for (size_t j = 0; j < refs.size(); ++j) {
            const LayoutRect& o = layout.rects[j];
            if (j != i && o.x < wider.x + wider.width && wider.x < o.x + o.width && o.y < wider.y + wider.height &&
                wider.y < o.y + o.height)
                clear = false;
        }
        if (!clear || wider.width == layout.rects[i].width) continue;
        // Its legend may take fewer lines at that width: lay out once more with its height there.
        int needWidth = 0, needHeight = 0;
        LayoutViewSize(Controls()[refs[i]].widget, wider.width, &needWidth, &needHeight);
        items[i].width = wider.width;
        items[i].height = std::max(c->frame.height, needHeight);
        layout = FlowLayout(std::max(w.width, titleWidth + kTitleBarRoom), w.height, items);
    }
    for (size_t i = 0; i < refs.size(); ++i) {
        ControlView& cv = Controls()[refs[i]];
        const LayoutRect& r = layout.rects[i];
        gtk_widget_set_size_request(cv.widget, r.width, r.height);
        if (r.x != cv.x || r.y != cv.y) gtk_fixed_move(GTK_FIXED(view.fixed), cv.widget, r.x, r.y);
        cv.x = r.x;
        cv.y = r.y;
        cv.width = r.width;
        cv.height = r.height;
        cv.pinned = items[i].keepsCorner;
        cv.stretches = Host().getControl(refs[i])->kind == kControlKindPartitionLayout;
    }
    view.width = layout.width;
    view.height = layout.height;
    gtk_widget_set_size_request(view.fixed, layout.width, layout.height);
    // A window that can be resized keeps the width the user gave it, and its height follows
    // the layout (it would keep a taller one of an earlier layout otherwise).
    if (gtk_window_get_resizable(GTK_WINDOW(view.window)) && gtk_widget_get_realized(view.window)) {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
        gtk_window_resize(GTK_WINDOW(view.window), std::max(width, 1), 1);
    }
    // Every layout ends in an allocation of the fixed, which tells when GTK has caught up.
    view.settled = false;
    gtk_widget_queue_resize(view.fixed);
    view.layoutDue = false;
}

// After GTK has allocated the fixed and, in the same pass, its children: settled once the
// fixed has the size of the last layout (the window has taken its final size).
void OnFixedAllocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto it = Windows().find(static_cast<WindowRef>(GPOINTER_TO_UINT(data)));
    if (it == Windows().end() || it->second.layoutDue) return;
    WindowView& view = it->second;
    // A window that the user made larger holds its layout in the larger room.
    bool sized = allocation->height == view.height &&
                 (view.resizeWidth > 0 ? allocation->width == view.resizeWidth : allocation->width >= view.width);
    if (sized && !view.settled) {
        view.settled = true;
        view.resizeWidth = 0;
        ScriptWake();
    }
}

// What the user did with a control reaches the model from the main loop, after the signal's
// emitter has returned: an assistive technology's action arrives as a D-Bus call, and an alert
// that the action brings up runs a loop of its own, in which that connection could answer
// nothing more until the call had returned.
struct PendingAction {
    ControlRef ref;
    int item;  // a popup's item (1-based), or 0 for a click
};
std::vector<PendingAction> gPendingActions;
guint gActionSource = 0;

gboolean RunPendingActions(gpointer) {
    gActionSource = 0;
    std::vector<PendingAction> actions;
    actions.swap(gPendingActions);
    for (const PendingAction& a : actions) {
        if (a.item == 0) {
            // An insensitive GTK button still emits "clicked" when told to: only an active
            // control gets a hit (ClickControl refuses the others too).
            Control* c = Host().getControl(a.ref);
            if (c == nullptr || !c->active || !c->visible) continue;
            Host().clickControl(a.ref);
        } else {
            OSStatus err = a.item > 0 ? Host().choosePopupItem(a.ref, a.item) : static_cast<OSStatus>(paramErr);
            // A choice the model refused (or one it changed) shows the model's value again.
            if (err != noErr) UpdateControl(a.ref);
        }
    }
    ScriptWake();
    return G_SOURCE_REMOVE;
}

void Defer(PendingAction action) {
    gPendingActions.push_back(action);
    if (gActionSource == 0) gActionSource = g_idle_add_full(G_PRIORITY_DEFAULT, RunPendingActions, nullptr, nullptr);
}

void OnClicked(GtkButton*, gpointer data) { Defer({static_cast<ControlRef>(GPOINTER_TO_UINT(data)), 0}); }

void OnPopupChanged(GtkComboBox* combo, gpointer data) {
    int index = gtk_combo_box_get_active(combo);
    Defer({static_cast<ControlRef>(GPOINTER_TO_UINT(data)), index >= 0 ? index + 1 : -1});
}

gboolean IsSeparatorRow(GtkTreeModel* model, GtkTreeIter* iter, gpointer) {
    gboolean separator = FALSE;
    gtk_tree_model_get(model, iter, kItemSeparator, &separator, -1);
    return separator;
}

GtkWidget* MakePopup(ControlRef ref, ControlView& view) {
    view.items = gtk_list_store_new(kItemColumns, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
    GtkWidget* combo = gtk_combo_box_new_with_model(GTK_TREE_MODEL(view.items));
    g_object_unref(view.items);  // the combo box holds it
    gtk_combo_box_set_row_separator_func(GTK_COMBO_BOX(combo), IsSeparatorRow, nullptr, nullptr);
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), icon, FALSE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(combo), icon, "pixbuf", kItemIcon, "sensitive", kItemSensitive,
                                   nullptr);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), text, TRUE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(combo), text, "text", kItemText, "sensitive", kItemSensitive,
                                   nullptr);
    view.handler = g_signal_connect(combo, "changed", G_CALLBACK(OnPopupChanged), GUINT_TO_POINTER(ref));
    return combo;
}

void MakeControl(WindowView& window, ControlRef ref) {
    Control* c = Host().getControl(ref);
    if (c == nullptr || Controls().count(ref) != 0) return;
    ControlView view;
    switch (c->kind) {
        case kControlKindPushButton: {
            view.widget = gtk_button_new_with_mnemonic("");
            view.handler = g_signal_connect(view.widget, "clicked", G_CALLBACK(OnClicked), GUINT_TO_POINTER(ref));
            // The main window's buttons: extending is what the window is for, reverting takes
            // a partition away.
            GtkStyleContext* style = gtk_widget_get_style_context(view.widget);
            if (c->owner == Host().mainWindow() && c->id.id == 1) gtk_style_context_add_class(style, "suggested-action");
            if (c->owner == Host().mainWindow() && c->id.id == 2) gtk_style_context_add_class(style, "destructive-action");
            break;
        }
        case kControlKindStaticText: {
            view.widget = gtk_label_new("");
            GtkLabel* label = GTK_LABEL(view.widget);
            gtk_label_set_xalign(label, c->justification > 0 ? 0.5f : c->justification < 0 ? 1.0f : 0.0f);
            gtk_label_set_justify(label, c->justification > 0   ? GTK_JUSTIFY_CENTER
                                         : c->justification < 0 ? GTK_JUSTIFY_RIGHT
                                                                : GTK_JUSTIFY_LEFT);
            gtk_label_set_yalign(label, 0.0f);
            // A tall frame wraps its lines; a one-line text too long for the screen ends in an ellipsis.
            if (c->frame.height >= kWrappingHeight)
                gtk_label_set_line_wrap(label, TRUE);
            else
                gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
            break;
        }
        case kControlKindIcon:
            view.widget = gtk_image_new();
            break;
        case kControlKindPopupButton:
            view.widget = MakePopup(ref, view);
            break;
        case kControlKindPartitionLayout:
            view.widget = MakeLayoutView(ref);
            break;
        default:
            return;
    }
    gtk_widget_set_size_request(view.widget, c->frame.width, c->frame.height);
    view.x = c->frame.x;
    view.y = c->frame.y;
    gtk_fixed_put(GTK_FIXED(window.fixed), view.widget, c->frame.x, c->frame.y);
    view.itemsDue = c->kind == kControlKindPopupButton;
    Controls()[ref] = view;
    WindowRef owner = c->owner;
    UpdateControl(ref);
    LayoutDue(owner);
}

// ---- The menu bar

void OnMenuItem(GtkMenuItem*, gpointer data) { Host().chooseMenuCommand(static_cast<MenuCommand>(GPOINTER_TO_UINT(data))); }

void FillMenuBar(WindowView& view) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(view.menuBar));
    for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    // Each title has a mnemonic among the menu bar's, each item one among its menu's.
    std::set<gunichar> titles;
    for (MenuRef ref : Host().theModel().menuBar) {
        Menu* menu = Host().getMenu(ref);
        if (menu == nullptr) continue;
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(WithMnemonic(DisplayText(menu->title), &titles).c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), gAccel);
        std::set<gunichar> items;
        for (const MenuItem& item : menu->items) {
            GtkWidget* entry;
            if ((item.attributes & kMenuItemAttrSeparator) != 0) {
                entry = gtk_separator_menu_item_new();
            } else {
                entry = gtk_menu_item_new_with_mnemonic(WithMnemonic(DisplayText(item.text), &items).c_str());
                gtk_widget_set_sensitive(entry, (item.attributes & kMenuItemAttrDisabled) == 0);
                g_object_set_data(G_OBJECT(entry), kCommandKey, GUINT_TO_POINTER(item.command));
                g_signal_connect(entry, "activate", G_CALLBACK(OnMenuItem), GUINT_TO_POINTER(item.command));
                // The Command-key shortcut of the original is Control on this desktop.
                if (item.key.size() == 1) {
                    guint key = gdk_unicode_to_keyval(g_ascii_tolower(item.key[0]));
                    gtk_widget_add_accelerator(entry, "activate", gAccel, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(view.menuBar), top);
    }
    gtk_widget_show_all(view.menuBar);
}

// ---- Windows

// The close box is the model's: its handlers decide whether the window goes.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Host().sendWindowClose(static_cast<WindowRef>(GPOINTER_TO_UINT(data)));
    return TRUE;
}

void UpdateWindow(WindowRef ref) {
    auto it = Windows().find(ref);
    if (it == Windows().end()) return;
    WindowView& view = it->second;
    Window* w = Host().getWindow(ref);
    if (w == nullptr || !w->visible) {
        gtk_widget_hide(view.window);
        return;
    }
    gtk_window_set_title(GTK_WINDOW(view.window), DisplayText(w->title).c_str());
    if (!gtk_widget_get_visible(view.window) || w->order != view.order) {
        view.order = w->order;
        view.present = true;
        ScheduleFlush();
    }
}

gboolean OnMapEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto it = Windows().find(static_cast<WindowRef>(GPOINTER_TO_UINT(data)));
    if (it != Windows().end()) it->second.onScreen = true;
    ScriptWake();
    return FALSE;
}

gboolean OnUnmapEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto it = Windows().find(static_cast<WindowRef>(GPOINTER_TO_UINT(data)));
    if (it != Windows().end()) it->second.onScreen = false;
    ScriptWake();
    return FALSE;
}

// Escape closes every window but the main one, as its close box does.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape || (event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
    Host().sendWindowClose(static_cast<WindowRef>(GPOINTER_TO_UINT(data)));
    return TRUE;
}

gboolean OnAlertMapped(GtkWidget*, GdkEvent*, gpointer) {
    gAlertOnScreen = true;
    ScriptWake();
    return FALSE;
}

const char* AlertIconName(AlertType type) {
    switch (type) {
        case kAlertStopAlert:
            return "dialog-error";
        case kAlertNoteAlert:
            return "dialog-information";
        case kAlertCautionAlert:
            return "dialog-warning";
        default:
            return nullptr;
    }
}

void ShowAlert(const AlertView& alert) {
    // An alert of the start-up, before the event loop, runs the script from its own loop.
    if (ScriptWanted()) StartScript();
    Flush();  // the main window is up before an alert stands in front of it
    GtkMessageType type = GTK_MESSAGE_OTHER;
    if (alert.type == kAlertStopAlert) type = GTK_MESSAGE_ERROR;
    if (alert.type == kAlertNoteAlert) type = GTK_MESSAGE_INFO;
    if (alert.type == kAlertCautionAlert) type = GTK_MESSAGE_WARNING;
    GtkWidget* parent = MainGtkWindow();
    if (parent != nullptr && !gtk_widget_get_visible(parent)) parent = nullptr;
    // The texts are data, never markup or a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_NONE, "%s", DisplayText(alert.message).c_str());
    if (alert.hasExplanation && !alert.explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 DisplayText(alert.explanation).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), DisplayText(alert.title).c_str());
    // A screen reader names the alert by its title, as the eye reads it (GTK names it by kind).
    atk_object_set_name(gtk_widget_get_accessible(dialog), DisplayText(alert.title).c_str());
    // GTK 3 message dialogs show no icon of their own any more; the kind's icon is set here.
    if (const char* icon = AlertIconName(alert.type)) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        gtk_widget_show(image);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    std::string button = DisplayText(alert.button.empty() ? std::string("OK") : alert.button);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_grab_focus(ok);
    g_signal_connect(dialog, "map-event", G_CALLBACK(OnAlertMapped), nullptr);
    GtkWidget* outer = gAlert;
    bool outerOnScreen = gAlertOnScreen;
    gAlert = dialog;
    gAlertOnScreen = false;
    gtk_dialog_run(GTK_DIALOG(dialog));
    gAlert = outer;
    gAlertOnScreen = outerOnScreen;
    gtk_widget_destroy(dialog);
    ScriptWake();
}

// ---- The backend's entries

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

GtkWidget* CurrentAlert() { return gAlert; }
bool AlertOnScreen() { return gAlert != nullptr && gAlertOnScreen; }

bool FlushDue() { return gFlushSource != 0; }
bool ActionsPending() { return gActionSource != 0; }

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

WindowView* EnsureWindow(WindowRef ref) {
    auto it = Windows().find(ref);
    if (it != Windows().end()) return &it->second;
    Window* w = Host().getWindow(ref);
    if (w == nullptr || w->isAlert) return nullptr;
    WindowView view;
    view.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(view.window), DisplayText(w->title).c_str());
    // The main window may be made wider (its layout bar grows); the others keep their size.
    gtk_window_set_resizable(GTK_WINDOW(view.window), ref == Host().mainWindow());
    gtk_window_set_position(GTK_WINDOW(view.window), GTK_WIN_POS_CENTER);
    g_signal_connect(view.window, "delete-event", G_CALLBACK(OnDelete), GUINT_TO_POINTER(ref));
    g_signal_connect(view.window, "map-event", G_CALLBACK(OnMapEvent), GUINT_TO_POINTER(ref));
    g_signal_connect(view.window, "unmap-event", G_CALLBACK(OnUnmapEvent), GUINT_TO_POINTER(ref));
    if (ref != Host().mainWindow())
        g_signal_connect(view.window, "key-press-event", G_CALLBACK(OnKeyPress), GUINT_TO_POINTER(ref));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(view.window), box);
    if (ref == Host().mainWindow()) {
        view.menuBar = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(box), view.menuBar, FALSE, FALSE, 0);
        gtk_window_add_accel_group(GTK_WINDOW(view.window), gAccel);
    }
    view.fixed = GTK_WIDGET(g_object_new(LaidOutFixedType(), nullptr));
    gtk_widget_set_size_request(view.fixed, w->width, w->height);
    view.width = w->width;
    view.height = w->height;
    g_signal_connect_after(view.fixed, "size-allocate", G_CALLBACK(OnFixedAllocated), GUINT_TO_POINTER(ref));
    gtk_box_pack_start(GTK_BOX(box), view.fixed, TRUE, TRUE, 0);
    gtk_widget_show(box);
    gtk_widget_show(view.fixed);
    std::vector<ControlRef> controls = w->controls;  // making controls may call back into the model
    WindowView& stored = Windows()[ref] = view;
    if (stored.menuBar != nullptr) FillMenuBar(stored);
    for (ControlRef c : controls) MakeControl(stored, c);
    return &Windows()[ref];
}

}  // namespace capx::ui::gtk

extern "C" __attribute__((visibility("default"))) const capx::ui::Backend* CapxGtkBackend(
    const capx::ui::GtkHost* host, char* why, size_t whySize) {
    using namespace capx::ui::gtk;
    if (host == nullptr || host->version != capx::ui::kGtkHostVersion) {
        snprintf(why, whySize, "the module does not match the program");
        return nullptr;
    }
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
    gAccel = gtk_accel_group_new();
    // Every window's icon: the application's, at the sizes a window manager asks for.
    StartWindowIcons(host->appIconFile(), {16, 24, 32, 48, 64, 128, 256});
    static const capx::ui::Backend backend = {"gtk",         ShowAlert,     RunEventLoop,   QuitEventLoop,
                                              WindowChanged, ControlChanged, MenuChanged,   MenuBarChanged,
                                              ProcessToFront};
    return &backend;
}
