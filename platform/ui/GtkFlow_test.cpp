// SPDX-License-Identifier: GPL-2.0-or-later
// The flow layout of the gtk windows, without GTK: where controls go when their contents need
// more room than their nib frames give.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// The layout holds no GTK; the gtk module builds this file, and the test takes it as it stands.
#include "platform/ui/gtkFlow.cpp"

namespace {

using capx::ui::gtk::FlowLayout;
using capx::ui::gtk::Layout;
using capx::ui::gtk::LayoutItem;
using capx::ui::gtk::LayoutRect;

LayoutItem Item(int x, int y, int w, int h, int needW = 0, int needH = 0, bool corner = false) {
    LayoutItem item;
    item.nib = {x, y, w, h};
    item.width = needW > 0 ? needW : w;
    item.height = needH > 0 ? needH : h;
    item.keepsCorner = corner;
    return item;
}

// The main window's nib: icon, popup, three texts, the two buttons at the bottom right.
std::vector<LayoutItem> MainWindow(int textHeight, int textWidth, int revertWidth, int extendWidth) {
    return {Item(20, 20, 64, 64),
            Item(104, 40, 416, 26),
            Item(104, 104, 416, 20, textWidth, textHeight),
            Item(104, 128, 416, 20, 0, textHeight),
            Item(104, 152, 416, 20, 0, textHeight),
            Item(214, 250, 150, 28, revertWidth, 0, true),
            Item(374, 250, 150, 28, extendWidth, 0, true)};
}

struct Case {
    const char* name;
    int nibWidth, nibHeight;  // the window's size in the nib
    std::vector<LayoutItem> items;
    int width, height;                 // the window's content
    std::vector<LayoutRect> expected;  // every control's place
};

TEST(FlowLayout, ControlsGrowFromTheirFramesAndTheWindowWithThem) {
    const Case cases[] = {
        {"nothing grows: the nib as it stands",
         540,
         300,
         MainWindow(20, 416, 150, 150),
         540,
         300,
         {{20, 20, 64, 64},
          {104, 40, 416, 26},
          {104, 104, 416, 20},
          {104, 128, 416, 20},
          {104, 152, 416, 20},
          {214, 250, 150, 28},
          {374, 250, 150, 28}}},
        {"wider buttons keep their gap and the right margin",
         540,
         300,
         MainWindow(20, 416, 190, 180),
         540,
         300,
         {{20, 20, 64, 64},
          {104, 40, 416, 26},
          {104, 104, 416, 20},
          {104, 128, 416, 20},
          {104, 152, 416, 20},
          {144, 250, 190, 28},
          {344, 250, 180, 28}}},
        {"buttons wider than the window widen it from the left margin",
         540,
         300,
         MainWindow(20, 416, 300, 300),
         646,
         300,
         {{20, 20, 64, 64},
          {104, 40, 416, 26},
          {104, 104, 416, 20},
          {104, 128, 416, 20},
          {104, 152, 416, 20},
          {20, 250, 300, 28},
          {330, 250, 300, 28}}},
        {"taller texts push what lies below down by the nib's gaps",
         540,
         300,
         MainWindow(30, 416, 150, 150),
         540,
         330,
         {{20, 20, 64, 64},
          {104, 40, 416, 26},
          {104, 104, 416, 30},
          {104, 138, 416, 30},
          {104, 172, 416, 30},
          {214, 280, 150, 28},
          {374, 280, 150, 28}}},
        {"a wider text widens the window; the buttons stay in the corner",
         540,
         300,
         MainWindow(20, 500, 150, 150),
         624,
         300,
         {{20, 20, 64, 64},
          {104, 40, 416, 26},
          {104, 104, 500, 20},
          {104, 128, 416, 20},
          {104, 152, 416, 20},
          {298, 250, 150, 28},
          {458, 250, 150, 28}}},
        {"a control beside a wider one moves right",
         130,
         40,
         {Item(10, 10, 50, 20, 80), Item(70, 10, 50, 20)},
         160,
         40,
         {{10, 10, 80, 20}, {100, 10, 50, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout = FlowLayout(c.nibWidth, c.nibHeight, c.items);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        ASSERT_EQ(layout.rects.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const LayoutRect& r = layout.rects[i];
            const LayoutRect& e = c.expected[i];
            EXPECT_TRUE(r.x == e.x && r.y == e.y && r.width == e.width && r.height == e.height)
                << "control " << i << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height << ", expected "
                << e.x << "," << e.y << " " << e.width << "x" << e.height;
        }
    }
}

// Any nib whose frames do not overlap, with any growth, gives controls that stay inside the
// window, clear of each other, at least their nib size and never left of or above the window.
TEST(FlowLayout, NoGrowthMakesControlsOverlapOrLeaveTheWindow) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 500; ++round) {
        // Frames on a grid of cells, each inside its own cell, so that no two overlap.
        std::vector<LayoutItem> items;
        const int cell = 60;
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 5; ++column) {
                if (random() % 3 == 0) continue;
                int w = 10 + static_cast<int>(random() % 40), h = 10 + static_cast<int>(random() % 40);
                int x = column * cell + static_cast<int>(random() % (cell - w)) + 5;
                int y = row * cell + static_cast<int>(random() % (cell - h)) + 5;
                int needW = w + (random() % 2 == 0 ? static_cast<int>(random() % 120) : 0);
                int needH = h + (random() % 3 == 0 ? static_cast<int>(random() % 60) : 0);
                items.push_back(Item(x, y, w, h, needW, needH, random() % 4 == 0));
            }
        Layout layout = FlowLayout(5 * cell + 10, 5 * cell + 10, items);
        ASSERT_EQ(layout.rects.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const LayoutRect& a = layout.rects[i];
            SCOPED_TRACE("round " + std::to_string(round) + ", control " + std::to_string(i));
            EXPECT_GE(a.width, items[i].nib.width);
            EXPECT_GE(a.height, items[i].nib.height);
            EXPECT_EQ(a.width, items[i].width);
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= layout.width && a.y + a.height <= layout.height);
            for (size_t j = i + 1; j < items.size(); ++j) {
                const LayoutRect& b = layout.rects[j];
                EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                    << "overlaps control " << j;
            }
        }
    }
}

}  // namespace
