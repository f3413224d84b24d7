// The partition layout view in gtk: a bar across the window with one segment per map entry in
// disk order, each as long as its share of the drive's blocks (with a minimum width, so that
// the small entries stay visible), coloured by kind, labelled with its name and size where
// they fit and in a tooltip always; below it the view's line when there is one.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

using capx::carbon::Control;

namespace {

// The minimum is an upper bound: LayoutSegmentBoxes lowers it when the bar is too narrow to give
// this many pixels to each segment.
constexpr int kMinimumSegmentWidth = 8;
// OnDraw and LayoutNoteSize both count it twice in the width, so the size asked for and the size
// drawn agree.
constexpr int kNoteMargin = 4;  // left and right of the view's line
constexpr const char* kControlKey = "capx-layout-control";

enum class SegmentKind { kMap, kVolume, kFree, kBeyond, kOther };

SegmentKind KindOf(const ControlPartitionSegment& s) {
    // Tested before the type, so a segment with entry 0 is kBeyond whatever its type says.
    if (s.entry == 0) return SegmentKind::kBeyond;
    std::string type = s.type;
    if (type == "Apple_Free") return SegmentKind::kFree;
    if (type == "Apple_HFS" || type == "Apple_HFSX") return SegmentKind::kVolume;
    // The rfind from position 0 is a prefix test, so "Apple_Driver43" matches as well as
    // "Apple_Driver"; the other names must match exactly, case included.
    if (type == "Apple_partition_map" || type.rfind("Apple_Driver", 0) == 0 || type == "Apple_Patches" ||
        type == "Apple_Boot")
        return SegmentKind::kMap;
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

// The widget keeps the control's ref as a number, not a pointer, and the model is asked again at
// each call. Callers must take null as an answer, for a ref that finds no control or one of
// another kind.
const Control* LayoutControl(GtkWidget* widget) {
    ControlRef ref = static_cast<ControlRef>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kControlKey)));
    const Control* c = Host().getControl(ref);
    return c != nullptr && c->kind == kControlKindPartitionLayout ? c : nullptr;
}

// The text shown for segment i: its name and size, or the size alone for an entry without a name.
std::string LabelOf(const Control& c, size_t i) {
    const std::string& name = c.segmentNames[i];
    const std::string& size = c.segmentSizes[i];
    return name.empty() ? size : name + " " + size;
}

// The first line is the label, then the type unless entry is 0, then the blocks as start and
// count: a segment of 1000 blocks from block 64 ends with "64 + 1000".
std::string TooltipOf(const Control& c, size_t i) {
    const ControlPartitionSegment& s = c.segments[i];
    std::string text = LabelOf(c, i);
    if (s.entry > 0) text += "\n" + std::string(s.type);
    text += "\n" + std::to_string(static_cast<unsigned long long>(s.startBlock)) + " + " +
            std::to_string(static_cast<unsigned long long>(s.blockCount));
    return DisplayText(text);
}

}  // namespace

// Both drawing and tooltips take their boxes from here, so the pointer finds the segment that is
// seen. For blocks 10, 0 and 90 in a width of 100, the minimum is 8 and 76 pixels are spare: the
// edges fall at 16, 24 and 100, giving widths 16, 8 and 76.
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
        // Each right edge is computed from the running block total, not by adding rounded widths,
        // so rounding errors do not pile up along the bar. When no segment has blocks, the spare
        // pixels are shared evenly.
        int end = minimum * static_cast<int>(i + 1) +
                  (total > 0 ? static_cast<int>(llroundl(before / total * spare)) : spare * static_cast<int>(i + 1) / static_cast<int>(n));
        // Pins the last edge to the bar's end, whatever the rounding gave.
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
        // The half-pixel offset centres the one-pixel line on whole pixels, which keeps it sharp.
        cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (!c->note.empty()) {
            PangoLayout* layout = gtk_widget_create_pango_layout(widget, DisplayText(c->note).c_str());
            // Pango measures in its own units, hence PANGO_SCALE; without a width set, the
            // ellipsis below would have no effect.
            pango_layout_set_width(layout, (width - 2 * kNoteMargin) * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            int tw, th;
            pango_layout_get_pixel_size(layout, &tw, &th);
            // Draws in the theme's text colour, not in the grey set for the frame.
            gtk_render_layout(style, cr, kNoteMargin, (height - th) / 2.0, layout);
            g_object_unref(layout);
        }
        return FALSE;
    }
    std::vector<LayoutSegmentBox> boxes = LayoutSegmentBoxes(*c, width);
    for (size_t i = 0; i < boxes.size(); ++i) {
        SegmentKind kind = KindOf(c->segments[i]);
        SetColour(cr, kind);
        cairo_rectangle(cr, boxes[i].x, 0, boxes[i].width, height);
        // Keeps the path, which the outline's stroke below uses again.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // The label only where it fits whole.
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, DisplayText(LabelOf(*c, i)).c_str());
        int tw, th;
        pango_layout_get_pixel_size(layout, &tw, &th);
        // Asks for 3 pixels free on each side: a text 50 wide needs a box of at least 56.
        if (tw + 6 <= boxes[i].width && th <= height) {
            cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
            cairo_move_to(cr, boxes[i].x + (boxes[i].width - tw) / 2.0, (height - th) / 2.0);
            pango_cairo_show_layout(cr, layout);
        }
        g_object_unref(layout);
    }
    return FALSE;
}

gboolean OnQueryTooltip(GtkWidget* widget, gint x, gint, gboolean, GtkTooltip* tooltip, gpointer) {
    const Control* c = LayoutControl(widget);
    if (c == nullptr) return FALSE;
    if (c->segments.empty()) {
        if (c->note.empty()) return FALSE;
        gtk_tooltip_set_text(tooltip, DisplayText(c->note).c_str());
        return TRUE;
    }
    std::vector<LayoutSegmentBox> boxes = LayoutSegmentBoxes(*c, gtk_widget_get_allocated_width(widget));
    for (size_t i = 0; i < boxes.size(); ++i) {
        // The right edge is excluded, so a shared border belongs to the segment on its right, and
        // a box of no width is never hit.
        if (x >= boxes[i].x && x < boxes[i].x + boxes[i].width) {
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
    // GTK emits "query-tooltip" only for widgets with this set.
    gtk_widget_set_has_tooltip(area, TRUE);
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), nullptr);
    g_signal_connect(area, "query-tooltip", G_CALLBACK(OnQueryTooltip), nullptr);
    return area;
}

// Measures the line without the ellipsis that OnDraw applies, so the full text counts: 200 pixels
// of text give 208. The result stays 0x0 when there are segments, since OnDraw shows the line only
// in an empty bar.
void LayoutNoteSize(GtkWidget* widget, int* width, int* height) {
    *width = *height = 0;
    const Control* c = LayoutControl(widget);
    if (c == nullptr || !c->segments.empty() || c->note.empty()) return;
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, DisplayText(c->note).c_str());
    pango_layout_get_pixel_size(layout, width, height);
    g_object_unref(layout);
    *width += 2 * kNoteMargin;
}

// Nothing is passed on, because both handlers read the model afresh; the tooltip query also renews
// a tooltip already showing under a resting pointer.
void UpdateLayoutView(GtkWidget* widget) {
    gtk_widget_queue_draw(widget);
    gtk_widget_trigger_tooltip_query(widget);
}

}  // namespace capx::ui::gtk
