// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up pieces in-process: the executable path query, resource paths and their buffer,
// and the shutdown after the event loop.
#include "shell/Startup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <CapxTest/Headless.h>
#include <gtest/gtest.h>

#include "partmap/PartitionMap.h"
#include "shell/ControlHelpers.h"
#include "tests/support/MachineFixture.h"

namespace {

std::string RealExecutablePath() {
    char* p = realpath("/proc/self/exe", nullptr);
    std::string s = p != nullptr ? p : "";
    free(p);
    return s;
}

CFStringRef MakeString(const std::string& s) {
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(Startup, ExecutablePathIsAskedWithItsNeededSize) {
    char buffer[1024];
    UInt32 size = 0;
    EXPECT_EQ(MyGetExecutablePath(buffer, &size), -1);
    const std::string expected = RealExecutablePath();
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(MyGetExecutablePath(buffer, &size), 0);
    EXPECT_EQ(std::string(buffer), expected);
}

// Without a bundle the executable's own folder stands as the resources directory.
TEST(Startup, ResourcePathsNameExistingFilesOnly) {
    const std::string exe = RealExecutablePath();
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    const std::string name = exe.substr(exe.rfind('/') + 1);
    char path[1024];

    CFStringRef present = MakeString(name);
    EXPECT_TRUE(getPathForFile(present, path));
    EXPECT_EQ(std::string(path), folder + name);
    CFRelease(present);

    CFStringRef absent = MakeString("no such file.icns");
    EXPECT_FALSE(getPathForFile(absent, path));
    CFRelease(absent);

    // A name that makes the path longer than the buffer counts as not found; the buffer holds
    // an empty text and nothing past its end is written.
    char guarded[1024 + 16];
    memset(guarded, 'x', sizeof guarded);
    CFStringRef tooLong = MakeString(std::string(1100 - folder.size(), 'n'));
    EXPECT_FALSE(getPathForFile(tooLong, guarded));
    CFRelease(tooLong);
    EXPECT_EQ(guarded[0], '\0');
    for (size_t i = 1024; i < sizeof guarded; ++i) EXPECT_EQ(guarded[i], 'x') << i;
}

// The descriptor is closed only when it is above 0: 0 is standard input at start-up, -1 is
// what the journal checks leave.
TEST(Startup, ShutdownClosesAnOpenDescriptorOnly) {
    int fd = dup(STDERR_FILENO);
    ASSERT_GT(fd, 0);
    struct Case {
        SInt32 descriptor;
        int watched;
        bool closed;
    } cases[] = {{0, STDIN_FILENO, false}, {-1, STDIN_FILENO, false}, {fd, fd, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(IsOpen(c.watched));
        gUnixReadFileRef = c.descriptor;
        Shutdown();
        EXPECT_EQ(IsOpen(c.watched), !c.closed) << c.descriptor;
    }
}

// All four registrations go, whether or not each was made.
TEST(Startup, ShutdownRemovesTheFourIconRegistrations) {
    capx::headless::Reset();
    capx::test::TempDir dir;
    const std::string icon = dir.Path("icon.icns");
    ASSERT_TRUE(capx::headless::WriteIconFile(icon));
    IconRef ref = 0;
    ASSERT_EQ(RegisterThisIconID(icon.c_str(), kAppIconType, kAppCreator, &ref), noErr);
    ASSERT_EQ(RegisterThisIconID(icon.c_str(), kDriveIconType, kAppCreator, &ref), noErr);
    ASSERT_NE(capx::headless::RegisteredIcon(kAppCreator, kAppIconType), 0u);
    gUnixReadFileRef = 0;
    Shutdown();
    for (OSType type : {kAppIconType, kAppLogoIconType, kDriveIconType, kVolumeIconType})
        EXPECT_EQ(capx::headless::RegisteredIcon(kAppCreator, type), 0u) << type;
}
