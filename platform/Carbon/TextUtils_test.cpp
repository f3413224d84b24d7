// SPDX-License-Identifier: GPL-2.0-or-later
// Length-prefixed strings: bounded copies, in place or between buffers.
#include <Carbon/Carbon.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the C and Pascal string conversions at their size limits, between buffers and in place.
// Some tests first fill the destination with a marker byte, so that a write beyond the result
// shows as a changed marker. The last test ties the application's encoding to the system encoding
// of Core Foundation.
TEST(TextUtils, CStringToPascalKeepsAtMost255Characters) {
    const std::string cases[] = {"", "ST3250823A", std::string(255, 'a'), std::string(300, 'b')};
    for (const std::string& c : cases) {
        unsigned char out[257];
        memset(out, 0xEE, sizeof(out));
        CopyCStringToPascal(c.c_str(), out);
        // The length byte holds at most 255, so the 300-character case must come out cut to its
        // first 255.
        size_t n = c.size() < 255 ? c.size() : 255;
        EXPECT_EQ(out[0], n);
        EXPECT_EQ(memcmp(out + 1, c.data(), n), 0);
        EXPECT_EQ(out[256], 0xEE);  // never past the 256 bytes of a Str255
        if (n < 255) {
            // A shorter string gets neither a terminator nor padding: for "" even out[1] keeps its
            // marker.
            EXPECT_EQ(out[n + 1], 0xEE);
        }
    }
}

TEST(TextUtils, ConversionsInPlace) {
    unsigned char buf[256];
    strcpy(reinterpret_cast<char*>(buf), "Maxtor 6B250R0");
    CopyCStringToPascal(reinterpret_cast<char*>(buf), buf);
    EXPECT_EQ(buf[0], 14);
    EXPECT_EQ(memcmp(buf + 1, "Maxtor 6B250R0", 14), 0);
    // The shift up by one overwrote the old NUL at buf[14] with the last character, so this call
    // has to write a new one there.
    CopyPascalStringToC(buf, reinterpret_cast<char*>(buf));
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Maxtor 6B250R0");

    // A full 255-character Pascal string needs all 256 bytes as a C string.
    buf[0] = 255;
    memset(buf + 1, 'z', 255);
    CopyPascalStringToC(buf, reinterpret_cast<char*>(buf));
    EXPECT_EQ(strlen(reinterpret_cast<char*>(buf)), 255u);
}

TEST(TextUtils, PascalToCBetweenBuffers) {
    const unsigned char src[] = {3, 'H', 'D', '1', 'x', 'x'};
    char dst[8];
    memset(dst, 'Q', sizeof(dst));
    CopyPascalStringToC(src, dst);
    EXPECT_STREQ(dst, "HD1");
    // "HD1" and its NUL fill dst[0] to dst[3]; the x bytes lie beyond the counted length and are
    // not copied.
    EXPECT_EQ(dst[4], 'Q');
}

TEST(TextUtils, ApplicationEncodingIsMacRoman) {
    EXPECT_EQ(GetApplicationTextEncoding(), static_cast<TextEncoding>(kTextEncodingMacRoman));
    EXPECT_EQ(GetApplicationTextEncoding(), CFStringGetSystemEncoding());
}

}  // namespace
