// SPDX-License-Identifier: GPL-2.0-or-later
// The flow layout of gtkFlow.h. Each axis is one pass over the controls in the nib's order
// along that axis (a longest path through "lies before"), so a window of n controls costs
// O(n^2) comparisons; a nib holds a dozen.
//
// The passes keep the result free of overlaps for any nib whose frames do not overlap: two
// controls whose rows meet (in the nib, widened by their growth) are placed side by side by
// the horizontal pass; any other two lie one above the other in the nib, and when their final
// columns meet, the vertical pass keeps the upper one above.
#include "platform/ui/gtkFlow.h"

#include <algorithm>
#include <numeric>

namespace capx::ui::gtk {

namespace {

bool Meet(int aLow, int aHigh, int bLow, int bHigh) { return aLow < bHigh && bLow < aHigh; }

// One axis. start/size: the nib's position and extent along it; need: the extent the content
// needs; crossLow/crossHigh: each control's span across the axis, for deciding who is before
// whom; pinned: keeps the far margin (right or bottom) before the near one.
struct Axis {
    std::vector<int> start, size, need, crossLow, crossHigh;
    std::vector<bool> pinned;
    int window = 0;
};

// Places the controls along one axis and answers the window's extent; out gets the positions.
int Place(const Axis& a, std::vector<int>* out) {
    const size_t n = a.start.size();
    auto before = [&](size_t i, size_t j) {
        return a.start[i] + a.size[i] <= a.start[j] &&
               Meet(a.crossLow[i], a.crossHigh[i], a.crossLow[j], a.crossHigh[j]);
    };
    auto gap = [&](size_t i, size_t j) { return a.start[j] - (a.start[i] + a.size[i]); };

    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) { return a.start[i] < a.start[j]; });

    // A control keeps to the far edge only when everything after it does too.
    std::vector<bool> pinned(n);
    for (size_t k = n; k-- > 0;) {
        size_t i = order[k];
        pinned[i] = a.pinned[i];
        for (size_t m = k + 1; m < n; ++m)
            if (before(i, order[m])) pinned[i] = pinned[i] && pinned[order[m]];
    }
    // From the near edge: the least position that keeps the gaps to everything before; a
    // control at the far edge is held by those and the window's margin, not by its own nib
    // position.
    // The window's margin on the near side: that of the control nearest to it.
    int margin = a.window;
    for (size_t i = 0; i < n; ++i) margin = std::min(margin, std::max(0, a.start[i]));
    std::vector<int> near(n);
    for (size_t k = 0; k < n; ++k) {
        size_t j = order[k];
        near[j] = pinned[j] ? margin : a.start[j];
        for (size_t m = 0; m < k; ++m) {
            size_t i = order[m];
            if (before(i, j)) near[j] = std::max(near[j], near[i] + a.need[i] + gap(i, j));
        }
    }
    // From the far edge: the least margin that keeps the gaps to everything after.
    std::vector<int> far(n);
    for (size_t k = n; k-- > 0;) {
        size_t i = order[k];
        far[i] = std::max(0, a.window - (a.start[i] + a.size[i]));
        for (size_t m = k + 1; m < n; ++m) {
            size_t j = order[m];
            if (before(i, j)) far[i] = std::max(far[i], far[j] + a.need[j] + gap(i, j));
        }
    }
    int extent = a.window;
    for (size_t i = 0; i < n; ++i) extent = std::max(extent, near[i] + a.need[i] + far[i]);
    out->assign(n, 0);
    for (size_t i = 0; i < n; ++i) (*out)[i] = pinned[i] ? extent - far[i] - a.need[i] : near[i];
    return extent;
}

}  // namespace

Layout FlowLayout(int nibWidth, int nibHeight, const std::vector<LayoutItem>& items) {
    const size_t n = items.size();
    Layout result;
    result.rects.resize(n);

    Axis h;
    h.window = nibWidth;
    for (const LayoutItem& item : items) {
        h.start.push_back(item.nib.x);
        h.size.push_back(item.nib.width);
        h.need.push_back(std::max(item.width, item.nib.width));
        h.crossLow.push_back(item.nib.y);
        h.crossHigh.push_back(item.nib.y + std::max(item.height, item.nib.height));
        h.pinned.push_back(item.keepsCorner);
    }
    std::vector<int> xs;
    result.width = Place(h, &xs);

    Axis v;
    v.window = nibHeight;
    for (size_t i = 0; i < n; ++i) {
        const LayoutItem& item = items[i];
        v.start.push_back(item.nib.y);
        v.size.push_back(item.nib.height);
        v.need.push_back(std::max(item.height, item.nib.height));
        v.crossLow.push_back(xs[i]);
        v.crossHigh.push_back(xs[i] + h.need[i]);
        v.pinned.push_back(item.keepsCorner);
    }
    std::vector<int> ys;
    result.height = Place(v, &ys);

    for (size_t i = 0; i < n; ++i) result.rects[i] = {xs[i], ys[i], h.need[i], v.need[i]};
    return result;
}

}  // namespace capx::ui::gtk
