// SPDX-License-Identifier: GPL-2.0-or-later
// The partition layout view in gtk: a bar across the window with one segment per map entry in
// disk order, each as long as its share of the drive's blocks (with a minimum width, so that
// the small entries stay visible), coloured by kind, labelled with its name and size where
// they fit and in a tooltip always. When a label does not fit inside its segment, a legend
// below the bar lists every segment in disk order (colour swatch, name, size), so that larger
// text and longer words lose none. Without segments the view shows its line in place of the bar.
// For assistive technologies the view is an image whose description lists the segments.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using capx::carbon::Control;

namespace {

constexpr int kMinimumSegmentWidth = 8;
constexpr int kNoteMargin = 4;      // left and right of the view's line
constexpr int kLabelMargin = 6;     // a label inside a segment leaves this much of its width free
constexpr int kLegendGap = 4;       // between the bar and the legend, and between its lines
constexpr int kLegendSpacing = 16;  // between two entries on a line of the legend
constexpr int kSwatchGap = 4;       // between an entry's swatch and its text
constexpr const char* kControlKey = "capx-layout-control";

enum class SegmentKind { kMap, kVolume, kFree, kBeyond, kOther };

// The kind the application gave the segment; one it does not name is of another kind.
SegmentKind KindOf(const capx::carbon::LayoutSegment& s) {
    if (s.kind == "beyond") return SegmentKind::kBeyond;
    if (s.kind == "free") return SegmentKind::kFree;
    if (s.kind == "volume") return SegmentKind::kVolume;
    if (s.kind == "map") return SegmentKind::kMap;
    return SegmentKind::kOther;
}

void SetColour(cairo_t* cr, SegmentKind kind) {
    switch (kind) {
        case SegmentKind::kMap: cairo_set_source_rgb(cr, 0.60, 0.62, 0.68); break;
        case SegmentKind::kVolume: cairo_set_source_rgb(cr, 0.38, 0.58, 0.86); break;
        case SegmentKind::kFree: cairo_set_source_rgb(cr, 0.86, 0.93, 0.80); break;
        case SegmentKind::kBeyond: cairo_set_source_rgb(cr, 0.95, 0.80, 0.55); break;
        case SegmentKind::kOther: cairo_set_source_rgb(cr, 0.80, 0.70, 0.85); break;
    }
}

const Control* LayoutControl(GtkWidget* widget) {
    ControlRef ref = static_cast<ControlRef>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kControlKey)));
    const Control* c = Host().getControl(ref);
    return c != nullptr && c->kind == kControlKindPartitionLayout ? c : nullptr;
}

// The text shown for segment i: what it is and its size.
std::string LabelOf(const Control& c, size_t i) {
    std::string title = SegmentTitle(c, i);
    const std::string& size = c.segmentSizes[i];
    return title.empty() ? size : title + " " + size;
}

int TextWidth(GtkWidget* widget, const std::string& text, int* height) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, DisplayText(text).c_str());
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    g_object_unref(layout);
    if (height != nullptr) *height = th;
    return tw;
}

std::string TooltipOf(const Control& c, size_t i) {
    const capx::carbon::LayoutSegment& s = c.segments[i];
    std::string text = LabelOf(c, i);
    if (s.entry > 0) text += "\n" + s.type;
    text += "\n" + std::to_string(static_cast<unsigned long long>(s.startBlock)) + " + " +
            std::to_string(static_cast<unsigned long long>(s.blockCount));
    return DisplayText(text);
}

}  // namespace

std::string SegmentTitle(const Control& c, size_t i) {
    const capx::carbon::LayoutSegment& s = c.segments[i];
    if (s.entry > 0 && KindOf(s) == SegmentKind::kFree) return Host().localized("free");
    if (!c.segmentNames[i].empty()) return c.segmentNames[i];
    return s.entry > 0 ? s.type : std::string();
}

std::string LayoutDescription(const Control& c) {
    if (c.segments.empty()) return c.note;
    // In disk order: "name, size, type" for an entry, "free, size" and "not in the map, size".
    std::string text;
    for (size_t i = 0; i < c.segments.size(); ++i) {
        const capx::carbon::LayoutSegment& s = c.segments[i];
        std::string part = SegmentTitle(c, i);
        auto add = [&part](const std::string& more) {
            if (more.empty()) return;
            part += part.empty() ? more : ", " + more;
        };
        add(c.segmentSizes[i]);
        if (s.entry > 0 && KindOf(s) != SegmentKind::kFree && part.rfind(s.type, 0) != 0) add(s.type);
        if (!text.empty()) text += "; ";
        text += part;
    }
    return text;
}

LayoutShape ShapeOf(GtkWidget* widget, const Control& c, int width) {
    LayoutShape shape;
    shape.barHeight = c.frame.height;
    shape.height = c.frame.height;
    shape.boxes = LayoutSegmentBoxes(c, width);
    bool allInside = true;
    for (size_t i = 0; i < shape.boxes.size(); ++i) {
        int th = 0;
        int tw = TextWidth(widget, LabelOf(c, i), &th);
        bool inside = tw + kLabelMargin <= shape.boxes[i].width && th <= shape.barHeight;
        shape.inside.push_back(inside);
        allInside = allInside && inside;
    }
    if (allInside) return shape;
    // The legend: every segment in disk order, line after line as the width allows.
    int x = 0, y = shape.barHeight + kLegendGap, lineHeight = 0;
    for (size_t i = 0; i < shape.boxes.size(); ++i) {
        LegendEntry e;
        e.segment = i;
        e.text = DisplayText(LabelOf(c, i));
        e.textWidth = TextWidth(widget, e.text, &e.height);
        e.swatch = std::max(e.height * 2 / 3, 6);
        e.width = e.swatch + kSwatchGap + e.textWidth;
        if (x > 0 && x + e.width > width) {
            x = 0;
            y += lineHeight + kLegendGap;
            lineHeight = 0;
        }
        e.x = x;
        e.y = y;
        e.textX = x + e.swatch + kSwatchGap;
        x += e.width + kLegendSpacing;
        lineHeight = std::max(lineHeight, e.height);
        shape.legend.push_back(e);
    }
    shape.height = y + lineHeight;
    return shape;
}

std::vector<LayoutSegmentBox> LayoutSegmentBoxes(const Control& c, int width) {
    std::vector<LayoutSegmentBox> boxes;
    size_t n = c.segments.size();
    if (n == 0 || width <= 0) return boxes;
    long double total = 0;
    for (const auto& s : c.segments) total += static_cast<long double>(s.blockCount);
    // Every segment gets the minimum width; what is left is shared by block count.
    int minimum = std::min(kMinimumSegmentWidth, static_cast<int>(width / static_cast<int>(n)));
    int spare = width - minimum * static_cast<int>(n);
    long double before = 0;
    int x = 0;
    for (size_t i = 0; i < n; ++i) {
        before += static_cast<long double>(c.segments[i].blockCount);
        int end = minimum * static_cast<int>(i + 1) + (total > 0
                                                           ? static_cast<int>(llroundl(before / total * spare))
                                                           : spare * static_cast<int>(i + 1) / static_cast<int>(n));
        if (i + 1 == n) end = width;
        boxes.push_back({x, std::max(end - x, 0)});
        x = end;
    }
    return boxes;
}

namespace {

gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer) {
    const Control* c = LayoutControl(widget);
    if (c == nullptr) return FALSE;
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (c->segments.empty()) {
        // An empty bar, and the view's line when there is one.
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (!c->note.empty()) {
            PangoLayout* layout = gtk_widget_create_pango_layout(widget, DisplayText(c->note).c_str());
            pango_layout_set_width(layout, (width - 2 * kNoteMargin) * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            int tw, th;
            pango_layout_get_pixel_size(layout, &tw, &th);
            gtk_render_layout(style, cr, kNoteMargin, (height - th) / 2.0, layout);
            g_object_unref(layout);
        }
        return FALSE;
    }
    LayoutShape shape = ShapeOf(widget, *c, width);
    int bar = std::min(shape.barHeight, height);
    for (size_t i = 0; i < shape.boxes.size(); ++i) {
        const LayoutSegmentBox& box = shape.boxes[i];
        SetColour(cr, KindOf(c->segments[i]));
        cairo_rectangle(cr, box.x, 0, box.width, bar);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // The label only where it fits whole; the legend has it otherwise.
        if (!shape.inside[i]) continue;
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, DisplayText(LabelOf(*c, i)).c_str());
        int tw, th;
        pango_layout_get_pixel_size(layout, &tw, &th);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        cairo_move_to(cr, box.x + (box.width - tw) / 2.0, (bar - th) / 2.0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    for (const LegendEntry& e : shape.legend) {
        double top = e.y + (e.height - e.swatch) / 2.0;
        SetColour(cr, KindOf(c->segments[e.segment]));
        cairo_rectangle(cr, e.x + 0.5, top + 0.5, e.swatch - 1, e.swatch - 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, e.text.c_str());
        gtk_render_layout(style, cr, e.textX, e.y, layout);
        g_object_unref(layout);
    }
    return FALSE;
}

gboolean OnQueryTooltip(GtkWidget* widget, gint x, gint y, gboolean, GtkTooltip* tooltip, gpointer) {
    const Control* c = LayoutControl(widget);
    if (c == nullptr) return FALSE;
    if (c->segments.empty()) {
        if (c->note.empty()) return FALSE;
        gtk_tooltip_set_text(tooltip, DisplayText(c->note).c_str());
        return TRUE;
    }
    LayoutShape shape = ShapeOf(widget, *c, gtk_widget_get_allocated_width(widget));
    for (const LegendEntry& e : shape.legend)
        if (x >= e.x && x < e.x + e.width && y >= e.y && y < e.y + e.height) {
            gtk_tooltip_set_text(tooltip, TooltipOf(*c, e.segment).c_str());
            return TRUE;
        }
    if (y >= shape.barHeight) return FALSE;
    for (size_t i = 0; i < shape.boxes.size(); ++i) {
        if (x >= shape.boxes[i].x && x < shape.boxes[i].x + shape.boxes[i].width) {
            gtk_tooltip_set_text(tooltip, TooltipOf(*c, i).c_str());
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

GtkWidget* MakeLayoutView(ControlRef ref) {
    GtkWidget* area = gtk_drawing_area_new();
    g_object_set_data(G_OBJECT(area), kControlKey, GUINT_TO_POINTER(ref));
    gtk_widget_set_has_tooltip(area, TRUE);
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), nullptr);
    g_signal_connect(area, "query-tooltip", G_CALLBACK(OnQueryTooltip), nullptr);
    AtkObject* accessible = gtk_widget_get_accessible(area);
    atk_object_set_role(accessible, ATK_ROLE_IMAGE);
    atk_object_set_name(accessible, Host().localized("Partition map").c_str());
    return area;
}

void LayoutViewSize(GtkWidget* widget, int width, int* needWidth, int* needHeight) {
    *needWidth = *needHeight = 0;
    const Control* c = LayoutControl(widget);
    if (c == nullptr) return;
    if (c->segments.empty()) {
        LayoutNoteSize(widget, needWidth, needHeight);
        return;
    }
    LayoutShape shape = ShapeOf(widget, *c, width);
    *needHeight = shape.height;
    // The bar is at least as wide as the widest entry of its legend, so that none is cut.
    for (const LegendEntry& e : shape.legend) *needWidth = std::max(*needWidth, e.width);
}

void LayoutNoteSize(GtkWidget* widget, int* width, int* height) {
    *width = *height = 0;
    const Control* c = LayoutControl(widget);
    if (c == nullptr || !c->segments.empty() || c->note.empty()) return;
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, DisplayText(c->note).c_str());
    pango_layout_get_pixel_size(layout, width, height);
    g_object_unref(layout);
    *width += 2 * kNoteMargin;
}

void UpdateLayoutView(GtkWidget* widget) {
    // A screen reader hears the layout as the bar shows it, in disk order.
    if (const Control* c = LayoutControl(widget))
        atk_object_set_description(gtk_widget_get_accessible(widget), DisplayText(LayoutDescription(*c)).c_str());
    gtk_widget_queue_draw(widget);
    // A tooltip shown over the bar follows the new layout; before the bar is mapped none can
    // be shown, and asking would make the display's tooltip window for nothing.
    if (gtk_widget_get_mapped(widget)) gtk_widget_trigger_tooltip_query(widget);
}

}  // namespace capx::ui::gtk
