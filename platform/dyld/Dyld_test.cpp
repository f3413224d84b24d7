// SPDX-License-Identifier: GPL-2.0-or-later
// The symbol look-up by name and the executable-path protocol.
#include <mach-o/dyld.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

// A symbol found by name must lead back to the function itself; the table's name has one more
// underscore than the C name.
TEST(Dyld, FindsTheExecutablePathQueryByName) {
    EXPECT_TRUE(NSIsSymbolNameDefined("__NSGetExecutablePath"));
    NSSymbol symbol = NSLookupAndBindSymbol("__NSGetExecutablePath");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(NSAddressOfSymbol(symbol), reinterpret_cast<void*>(&_NSGetExecutablePath));
}

TEST(Dyld, UnknownNamesAreNotDefined) {
    // The look-up compares whole strings, so the C spelling misses just as a longer name does.
    for (const char* name : {"_NSGetExecutablePath", "__NSGetExecutablePathX", "", "_main"}) {
        EXPECT_FALSE(NSIsSymbolNameDefined(name)) << name;
        EXPECT_EQ(NSLookupAndBindSymbol(name), nullptr) << name;
    }
    EXPECT_FALSE(NSIsSymbolNameDefined(nullptr));
    EXPECT_EQ(NSAddressOfSymbol(nullptr), nullptr);
}

TEST(Dyld, ExecutablePathReportsTheNeededSizeThenTheRealPath) {
    char* real = realpath("/proc/self/exe", nullptr);
    ASSERT_NE(real, nullptr);
    const std::string expected(real);
    free(real);

    char buf[PATH_MAX];
    memset(buf, 'x', sizeof buf);
    uint32_t size = 0;
    EXPECT_EQ(_NSGetExecutablePath(buf, &size), -1);
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(buf[0], 'x') << "nothing is written into a buffer that is too small";

    // One byte short is the boundary: a path of 20 characters needs 21 with its terminating zero,
    // so 20 is refused and becomes 21.
    uint32_t tooSmall = size - 1;
    EXPECT_EQ(_NSGetExecutablePath(buf, &tooSmall), -1);
    EXPECT_EQ(tooSmall, size);

    // The second call changed only tooSmall, so size still holds the need first reported: an exact
    // fit.
    EXPECT_EQ(_NSGetExecutablePath(buf, &size), 0);
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(buf[0], '/');
}
