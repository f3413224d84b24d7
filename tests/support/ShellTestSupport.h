// SPDX-License-Identifier: GPL-2.0-or-later
// Test fixture for the shell's windows and helpers: a scratch application bundle holding the
// product's main.nib and the icon files a test asks for, the main bundle pointed at it, the
// nib reference and icon paths set as start-up sets them, and an empty drive table.
#ifndef CAPX_TESTS_SUPPORT_SHELLTESTSUPPORT_H
#define CAPX_TESTS_SUPPORT_SHELLTESTSUPPORT_H

#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "partmap/PartitionMap.h"
#include "platform/CoreFoundation/CFBundlePrivate.h"
#include "registry/DriveInfo.h"
#include "shell/Windows.h"
#include "tests/support/MachineFixture.h"

namespace capx::shelltest {

namespace hl = capx::headless;

inline std::string SourceDir() {
    const char* src = getenv("CAPX_SOURCE_DIR");
    return src != nullptr ? std::string(src) : std::string();
}

inline bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

inline void CopyToBuffer(char* dest, size_t size, const std::string& text) { snprintf(dest, size, "%s", text.c_str()); }

// Which of the bundle's icon files exist.
struct BundleIcons {
    bool appIcon = true;
    bool appLogo = true;
    bool unknownDevice = true;
};

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (SourceDir().empty()) GTEST_SKIP() << "CAPX_SOURCE_DIR is not set (run through ctest)";
        hl::Reset();
        ResetShellGlobals();
        table_ = static_cast<DriveInfoRecord*>(calloc(kMaxDrives, sizeof(DriveInfoRecord)));
        ASSERT_NE(table_, nullptr);
        gSavedDriveInfoArray = table_;
        // The I/O buffer and the map image's pointers, as start-up sets them.
        myIOBuffer = NewPtrClear(kIOBufferBytes);
        ASSERT_NE(myIOBuffer, nullptr);
        gBlock0Ptr = gFullPartMapPtr = myIOBuffer;
        gFirstPartPtr = myIOBuffer + kMapBlockBytes;
    }

    void TearDown() override {
        if (gUnixReadFileRef > 0) close(gUnixReadFileRef);
        gUnixReadFileRef = 0;
        gSavedDriveInfoArray = nullptr;
        gActiveATADrive = nullptr;
        free(table_);
        table_ = nullptr;
        DisposePtr(myIOBuffer);
        myIOBuffer = gBlock0Ptr = gFullPartMapPtr = gFirstPartPtr = nullptr;
        if (gMainNibRef != 0) DisposeNibReference(gMainNibRef);
        gMainNibRef = 0;
        capx::cf::SetMainBundlePathForTesting(nullptr);
        hl::Reset();
    }

    static void ResetShellGlobals() {
        gMainWindowRef = 0;
        gAboutWindow = 0;
        gMainNibRef = 0;
        gPathToUnknownIcon[0] = '\0';
        gPathToAppIcon[0] = '\0';
        gPathToAllIcons[0] = '\0';
        gUnknownDriveIconRef = 0;
        gUnknownVolumeIconRef = 0;
        gCurrentDriveIconRef = 0;
        gActiveATADrive = nullptr;
        gUnixReadFileRef = 0;
    }

    // Makes X.app/Contents/Resources with main.nib and the chosen icons, points the main bundle
    // at it, opens the nib and sets gPathToAppIcon and gPathToAllIcons as start-up does.
    void MakeBundle(const BundleIcons& icons = BundleIcons(), const std::string& appName = "X.app") {
        std::string app = temp_.Path(appName);
        resources_ = app + "/Contents/Resources";
        mkdir(app.c_str(), 0755);
        mkdir((app + "/Contents").c_str(), 0755);
        mkdir(resources_.c_str(), 0755);
        ASSERT_TRUE(CopyFile(SourceDir() + "/resources/main.nib", resources_ + "/main.nib"));
        if (icons.appIcon) {
            ASSERT_TRUE(hl::WriteIconFile(resources_ + "/AppIcon.icns"));
        }
        if (icons.appLogo) {
            ASSERT_TRUE(hl::WriteIconFile(resources_ + "/AppLogo.icns"));
        }
        if (icons.unknownDevice) {
            ASSERT_TRUE(hl::WriteIconFile(resources_ + "/unknownDevice.icns"));
        }
        capx::cf::SetMainBundlePathForTesting(app.c_str());
        ASSERT_EQ(CreateNibReference(CFSTR("main"), &gMainNibRef), noErr);
        CopyToBuffer(gPathToAppIcon, sizeof gPathToAppIcon, resources_ + "/AppIcon.icns");
        CopyToBuffer(gPathToAllIcons, sizeof gPathToAllIcons, resources_ + "/");
    }

    // Only the main window, made and shown, as the helpers need it.
    void MakeMainWindow() {
        ASSERT_EQ(CreateWindowFromNib(gMainNibRef, CFSTR("MainWindow"), &gMainWindowRef), noErr);
        ShowWindow(gMainWindowRef);
    }

    ControlRef MainControl(OSType signature, SInt32 number) {
        return hl::FindControl(gMainWindowRef, signature, number);
    }
    ControlRef Popup() { return MainControl('popb', 1); }

    std::string Resource(const std::string& name) const { return resources_ + "/" + name; }
    std::string TempPath(const std::string& name) const { return temp_.Path(name); }

    // A file that exists but is no icon family.
    std::string WriteNonIconFile(const std::string& name) {
        std::string path = temp_.Path(name);
        std::ofstream(path) << "not an icon family\n";
        return path;
    }

    capx::test::TempDir temp_;
    std::string resources_;
    DriveInfoRecord* table_ = nullptr;
};

// Fills the length-prefixed and NUL-terminated product name of a record.
inline void SetProductName(DriveInfoRecord* record, const std::string& name) {
    size_t n = name.size() > 255 ? 255 : name.size();
    record->productNamePStr[0] = static_cast<UInt8>(n);
    memcpy(record->productNamePStr + 1, name.data(), n);
    CopyToBuffer(record->productNameCStr, sizeof record->productNameCStr, name);
}

inline void SetInterfaceInfo(DriveInfoRecord* record, const std::string& text) {
    size_t n = text.size() > 255 ? 255 : text.size();
    record->interfaceInfoPStr[0] = static_cast<UInt8>(n);
    memcpy(record->interfaceInfoPStr + 1, text.data(), n);
}

inline int OpenDescriptorCount() {
    int count = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1) count++;
    return count;
}

inline bool DescriptorIsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

}  // namespace capx::shelltest

#endif
