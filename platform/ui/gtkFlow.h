// SPDX-License-Identifier: GPL-2.0-or-later
// The layout of a window made from a nib: each control starts at its nib frame and grows to
// what its content needs (a button to its title, a text to its lines). Growth flows on: a
// control keeps the nib's gap to every control that lies before it in its row (to its left)
// and in its column (above it), and the window keeps the nib's margin to every control and
// grows to hold them all. Push buttons stay in their corner: a row of them at the right keeps
// its gaps and the right margin and grows to the left, and keeps the bottom margin.
//
// A control added under the drive texts (or anywhere) joins the flow through its frame alone:
// the controls below it move down when it grows.
#ifndef CAPX_UI_GTKFLOW_H
#define CAPX_UI_GTKFLOW_H

#include <vector>

namespace capx::ui::gtk {

struct LayoutRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct LayoutItem {
    LayoutRect nib;  // the frame the nib gives
    int width = 0;   // the size the content needs; never less than the nib's
    int height = 0;
    bool keepsCorner = false;  // a push button: right and bottom margins before its left and top
};

struct Layout {
    std::vector<LayoutRect> rects;  // one a item, in the items' order
    int width = 0, height = 0;      // the window's content
};

Layout FlowLayout(int nibWidth, int nibHeight, const std::vector<LayoutItem>& items);

}  // namespace capx::ui::gtk

#endif
