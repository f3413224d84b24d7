// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts in the short form and in the long form with localized unit names.
#include <gtest/gtest.h>

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CoreFoundation/CFBundlePrivate.h"
#include "textfmt/TextFormat.h"

namespace {

// Checks BytesSInt64ToCStrWLabel against exact texts: the short form straight from a table, the
// long form through a fixture that builds small app bundles in a temporary folder. The fixture
// makes a bundle the main one before the call, because the long form looks its unit name up there.
// Most destinations are preset with other text, so that leftovers or an untouched field can be
// told apart from new output.
struct Row {
    SInt64 value;
    const char* text;
};

TEST(BytesShortForm, Ladder) {
    const Row rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1025, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1 MB"},
        {1048577, "1 MB"},
        {1049600, "1.0 MB"},
        {1073741824, "1 GB"},
        {137438953472LL, "128 GB"},
        {500107862016LL, "465.8 GB"},
        {1099511627776LL, "1 TB"},
        {1125899906842624LL, "1 PB"},
        {INT64_MAX, "8.0 EB"},
        {INT64_MIN, "-8.0 EB"},
        {-1, "-1 B"},
        {-1536, "-1.5 KB"},
        {-1048575, "-1024.0 KB"},
    };
    for (const Row& row : rows) {
        char dest[256];
        strcpy(dest, "previous text");
        BytesSInt64ToCStrWLabel(row.value, dest, false);
        EXPECT_STREQ(dest, row.text) << "value " << row.value;
    }
}

// The number of the short form is the one printf makes of the single-precision sum of the
// quotient and the last remainder (one decimal, a tie to the even digit), for every pair.
TEST(BytesShortForm, TheNumberIsPrintfsForEveryQuotientAndRemainder) {
    int differences = 0;
    for (SInt64 magnitude = 1; magnitude < 1024; magnitude++) {
        for (SInt64 remainder = 0; remainder < 1024; remainder++) {
            float shown = (float)remainder * (1.0f / 1024.0f) + (float)magnitude;
            char expected[64];
            snprintf(expected, sizeof expected, remainder != 0 ? "%.1f MB" : "%.0f MB", (double)shown);
            // magnitude MB and remainder KB, with bytes below that the division drops.
            char dest[256];
            BytesSInt64ToCStrWLabel((magnitude << 20) + (remainder << 10) + 1000, dest, false);
            if (strcmp(dest, expected) != 0 && differences++ < 10)
                ADD_FAILURE() << magnitude << " and " << remainder << ": " << dest << ", printf " << expected;
        }
    }
    EXPECT_EQ(differences, 0);
}

// A scratch folder with bundles whose strings tables the tests write.
class BytesLongForm : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/capx-bytecounts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }

    void TearDown() override {
        capx::cf::SetMainBundlePathForTesting(nullptr);
        std::filesystem::remove_all(root_);
    }

    // A bundle named name; with table set, English.lproj/Localizable.strings holds it (UTF-8).
    void UseBundle(const std::string& name, const char* table) {
        std::string bundle = root_ + "/" + name + ".app";
        std::string lproj = bundle + "/Contents/Resources/English.lproj";
        std::filesystem::create_directories(lproj);
        if (table != nullptr) {
            std::ofstream out(lproj + "/Localizable.strings", std::ios::binary);
            out << table;
        }
        capx::cf::SetMainBundlePathForTesting(bundle.c_str());
    }

    std::string root_;
};

// Three decimals keep what the short form rounds away: INT64_MAX ends as 7 with remainder 1023,
// giving 7.999 here and 8.0 there. INT64_MIN is raised by one before negation, so it shows the
// same digits.
const Row kLongRows[] = {
    {0, "0 Bytes"},
    {1023, "1023 Bytes"},
    {1536, "1.500 Kilobytes"},
    {1048575, "1023.999 Kilobytes"},
    {1048576, "1 Megabytes"},
    {1073741824, "1 Gigabytes"},
    {500107862016LL, "465.762 Gigabytes"},
    {1099511627776LL, "1 Terabytes"},
    {1125899906842624LL * 3 / 2, "1.500 PetaBytes"},
    {-1536, "-1.500 Kilobytes"},
    {-1, "-1 Bytes"},
    {INT64_MAX, "7.999 ExaBytes"},
    {INT64_MIN, "-7.999 ExaBytes"},
};

TEST_F(BytesLongForm, UnitNamesUnchangedByEmptyTableOrNoTable) {
    struct {
        const char* bundle;
        const char* table;
    } bundles[] = {{"EmptyTable", ""}, {"NoTable", nullptr}};
    for (const auto& b : bundles) {
        UseBundle(b.bundle, b.table);
        for (const Row& row : kLongRows) {
            char dest[256];
            strcpy(dest, "previous text");
            BytesSInt64ToCStrWLabel(row.value, dest, true);
            EXPECT_STREQ(dest, row.text) << b.bundle << ", value " << row.value;
        }
    }
}

// The long form's number is printf's with three decimals: every remainder of a few quotients.
TEST_F(BytesLongForm, TheNumberIsPrintfsWithThreeDecimals) {
    UseBundle("Numbers", "");
    int differences = 0;
    for (SInt64 magnitude : {1, 2, 3, 511, 512, 999, 1000, 1023}) {
        for (SInt64 remainder = 0; remainder < 1024; remainder++) {
            float shown = (float)remainder * (1.0f / 1024.0f) + (float)magnitude;
            char expected[64];
            snprintf(expected, sizeof expected, remainder != 0 ? "%.3f Kilobytes" : "%.0f Kilobytes", (double)shown);
            char dest[256];
            BytesSInt64ToCStrWLabel(magnitude * 1024 + remainder, dest, true);
            if (strcmp(dest, expected) != 0 && differences++ < 10)
                ADD_FAILURE() << magnitude << " and " << remainder << ": " << dest << ", printf " << expected;
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST_F(BytesLongForm, LocalizedUnitNameInTheApplicationEncoding) {
    // "Mégaoctets" in the table (UTF-8); the field holds it in Mac Roman, where é is 0x8E.
    UseBundle("French", "\"Megabytes\" = \"M\xC3\xA9gaoctets\";\n\"Gigabytes\" = \"Gigaoctets\";\n");
    char dest[256];
    BytesSInt64ToCStrWLabel(500107862016LL, dest, true);
    EXPECT_STREQ(dest, "465.762 Gigaoctets");
    BytesSInt64ToCStrWLabel(1048576 * 3, dest, true);
    EXPECT_STREQ(dest, "3 M\x8Egaoctets");
}

TEST_F(BytesLongForm, NameThatDoesNotConvertLeavesDestinationAsItWas) {
    // Katakana has no Mac Roman form: the conversion fails and nothing is written.
    UseBundle("Japanese", "\"Kilobytes\" = \"\xE3\x82\xAD\xE3\x83\xAD\";\n");
    char dest[256];
    strcpy(dest, "previous text");
    BytesSInt64ToCStrWLabel(1536, dest, true);
    EXPECT_STREQ(dest, "previous text");

    // Other units still come out.
    BytesSInt64ToCStrWLabel(1073741824, dest, true);
    EXPECT_STREQ(dest, "1 Gigabytes");
}

TEST_F(BytesLongForm, LongUnitNameIsCutAtTheFieldsEnd) {
    // "-1023.999 " is 10 characters: a name of 245 characters just fits the 255 of the field.
    struct {
        size_t nameLength;
        const char* expectedOrNull;  // null: the whole text, cut to 255 characters
    } rows[] = {{245, nullptr}, {246, nullptr}, {255, nullptr}, {256, "previous text"}, {400, "previous text"}};
    for (const auto& row : rows) {
        std::string name(row.nameLength, 'k');
        name[0] = 'K';
        std::string table = "\"Kilobytes\" = \"" + name + "\";\n";
        UseBundle("Long" + std::to_string(row.nameLength), table.c_str());

        char field[512];
        memset(field, 'z', sizeof field);
        strcpy(field, "previous text");
        BytesSInt64ToCStrWLabel(-1048575, field, true);

        std::string expected = row.expectedOrNull != nullptr ? row.expectedOrNull
                                                             : ("-1023.999 " + name).substr(0, 255);
        EXPECT_EQ(std::string(field), expected) << "name of " << row.nameLength;
        for (size_t i = 256; i < sizeof field; i++)
            ASSERT_EQ(field[i], 'z') << "name of " << row.nameLength << ": byte " << i << " written";
    }
}

}  // namespace
