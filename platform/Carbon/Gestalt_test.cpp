// SPDX-License-Identifier: GPL-2.0-or-later
// Gestalt answers the machine's system version and nothing else.
#include <Carbon/Carbon.h>

#include <gtest/gtest.h>

#include "tests/support/MachineFixture.h"

using namespace capx::test;

// Loads machine descriptions through MachineFixture and checks that Gestalt reports their system
// version, and refuses a null response or any other selector tried.
TEST(Gestalt, SystemVersionComesFromTheMachine) {
    MachineFixture f(Description{});
    SInt32 version = 0;
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &version), noErr);
    EXPECT_EQ(version, 0x1028);  // the default

    Description d;
    // Differs from the default 0x1028, so a fixed answer would fail.
    d.systemVersion = 0x1019;
    f.Load(d);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &version), noErr);
    EXPECT_EQ(version, 0x1019);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, nullptr), paramErr);
}

TEST(Gestalt, OtherSelectorsAreUndefined) {
    MachineFixture f(Description{});
    // A marker value, to show that a refused selector leaves response untouched.
    SInt32 response = 1234;
    EXPECT_EQ(Gestalt('cpuf', &response), gestaltUndefSelectorErr);
    EXPECT_EQ(Gestalt(0, &response), gestaltUndefSelectorErr);
    EXPECT_EQ(response, 1234);
}
