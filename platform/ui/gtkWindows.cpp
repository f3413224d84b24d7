// SPDX-License-Identifier: GPL-2.0-or-later
// The windows of the gtk backend: each model window is a GTK window holding its controls in a
// container that the layout (gtkFlow.h) sizes; the main window carries the menu bar. The close
// box and Escape go to the model's close handlers.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/gtkFlow.h"
#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using namespace capx::carbon;

namespace {

// Room a window manager's title bar takes beside the title: the close box and the margins.
const int kTitleBarRoom = 96;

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

void AskedWidthForHeight(GtkWidget* widget, gint, gint* minimum, gint* natural) {
    AskedWidth(widget, minimum, natural);
}
void AskedHeightForWidth(GtkWidget* widget, gint, gint* minimum, gint* natural) {
    AskedHeight(widget, minimum, natural);
}

// The fixed places every control where the layout put it, at the size the layout gave it; a
// window made wider than its layout gives the extra width to the layout bar, and the push
// buttons keep to the right margin. The controls carry no size request of their own: GTK
// allocates each at the width the layout measured it at, and answers that measure from its
// cache (a popup measures every one of its rows once per layout, not once more here).
void LaidOutAllocate(GtkWidget* widget, GtkAllocation* allocation) {
    gtk_widget_set_allocation(widget, allocation);
    int requested = 0;
    gtk_widget_get_size_request(widget, &requested, nullptr);
    int extra = std::max(0, allocation->width - requested);
    for (auto& [ref, cv] : Controls()) {
        if (gtk_widget_get_parent(cv.widget) != widget || !gtk_widget_get_visible(cv.widget)) continue;
        // GTK allocates a widget once it has been asked its size.
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(cv.widget, &minimum, &natural);
        GtkAllocation child = {allocation->x + cv.x + (cv.pinned ? extra : 0), allocation->y + cv.y,
                               cv.width + (cv.stretches ? extra : 0), cv.height};
        gtk_widget_size_allocate(cv.widget, &child);
    }
}

void LaidOutFixedClassInit(gpointer klass, gpointer) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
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

// ---- Windows

// The close box is the model's: its handlers decide whether the window goes.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Host().sendWindowClose(static_cast<WindowRef>(GPOINTER_TO_UINT(data)));
    return TRUE;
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

}  // namespace

GtkWidget* MainGtkWindow() {
    auto it = Windows().find(Host().mainWindow());
    return it != Windows().end() ? it->second.window : nullptr;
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
        wider.width = std::max(wider.width,
                               layout.width - std::max(0, w.width - (c->frame.x + c->frame.width)) - wider.x);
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
    // Every layout ends in an allocation of the fixed, which tells when GTK has caught up; the
    // controls are placed there, also where none of them asks GTK for a new size.
    view.settled = false;
    gtk_widget_queue_resize(view.fixed);
    gtk_widget_queue_allocate(view.fixed);
    view.layoutDue = false;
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
        gtk_window_add_accel_group(GTK_WINDOW(view.window), MenuAccelerators());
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
