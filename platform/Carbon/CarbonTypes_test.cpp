// SPDX-License-Identifier: GPL-2.0-or-later
// The record layouts that the system's fixed-size records and event parameters rely on.
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <Security/Authorization.h>
#include <mach-o/dyld.h>
#include <stddef.h>

#include <gtest/gtest.h>

#include "partmap/PartitionMap.h"
#include "registry/FindAllATADrives.h"
#include "registry/IOKitUtils.h"
#include "shell/Alerts.h"
#include "shell/ControlHelpers.h"
#include "shell/Startup.h"
#include "shell/Windows.h"
#include "textfmt/TextFormat.h"

// Checks record sizes, one field offset and three four-character codes, because these values cross
// the toolbox calls as raw bytes. SetControlData, for one, refuses icon content of any size but
// that of ControlButtonContentInfo.
TEST(CarbonTypes, RecordSizesMatchThePlatform) {
    // Two bytes of content type and a four-byte reference, with no padding between them; natural
    // alignment would make it eight.
    EXPECT_EQ(sizeof(ControlButtonContentInfo), 6u);
    EXPECT_EQ(sizeof(HICommand), 14u);
    EXPECT_EQ(sizeof(ControlRef), 4u);
    EXPECT_EQ(sizeof(MenuRef), 4u);
    EXPECT_EQ(sizeof(io_object_t), 4u);
    EXPECT_EQ(sizeof(FSRef), 80u);
    EXPECT_EQ(sizeof(EventTypeSpec), 8u);
    // A 32-byte volume-parameters request covers the device name.
    EXPECT_EQ(offsetof(GetVolParmsInfoBuffer, vMDeviceID) + sizeof(void*), 32u);
}

TEST(CarbonTypes, FourCharCodesAreBigEndianValues) {
    // The first character is the highest byte: 'popb' is 70 6F 70 62.
    EXPECT_EQ(static_cast<UInt32>(kControlKindPopupButton), 0x706F7062u);
    EXPECT_EQ(static_cast<UInt32>(kHICommandAbout), 0x61626F75u);
    EXPECT_EQ(static_cast<UInt32>(kAppCreator), 0x51766C74u);
}
