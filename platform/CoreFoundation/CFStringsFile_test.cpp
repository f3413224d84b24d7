// SPDX-License-Identifier: GPL-2.0-or-later
// The strings-file parser: runs of plain text, escapes between them, line numbers after
// multi-line strings and comments, and text that turns to UTF-8 after its ASCII start; the
// index the bundle looks texts up in holds what the table does.
#include "platform/CoreFoundation/CFStringsFile.h"

#include <gtest/gtest.h>

using capx::cf::ParseStringsFile;
using capx::cf::ParseStringsIndex;

namespace {
// The value of key in the index of bytes, or "(none)".
std::u16string IndexValue(const std::string& bytes, std::u16string_view key) {
    capx::cf::StringsIndex index = ParseStringsIndex(bytes);
    std::u16string_view value;
    return index.Find(key, &value) ? std::u16string(value) : u"(none)";
}

// Every pair of the table of bytes is in index with its value, and no other key is.
void StringsTableCheck(const std::string& bytes, const capx::cf::StringsIndex& index) {
    auto table = ParseStringsFile(bytes);
    ASSERT_FALSE(table.malformed) << table.problem;
    ASSERT_FALSE(index.malformed) << index.problem;
    for (const auto& [key, value] : table.entries) {
        std::u16string_view found;
        ASSERT_TRUE(index.Find(key, &found)) << std::string(key.begin(), key.end());
        EXPECT_EQ(found, value);
    }
    std::u16string_view found;
    EXPECT_FALSE(index.Find(u"key 300", &found));
    EXPECT_FALSE(index.Find(u"", &found));
}
}  // namespace

TEST(StringsFile, PairsWithEscapesCommentsAndWords) {
    const struct {
        const char* name;
        std::string bytes;
        std::u16string key, value;
    } cases[] = {
        {"escapes between runs", "\"k\" = \"ab\\\"cd\\\\ef\\n\\101\\U00e9gh\";", u"k", u"ab\"cd\\ef\nA\u00E9gh"},
        {"escape first and last", "\"k\" = \"\\tmiddle\\t\";", u"k", u"\tmiddle\t"},
        {"empty value", "\"k\" = \"\";", u"k", u""},
        {"words", "Some_key.1 = value/$:-x;", u"Some_key.1", u"value/$:-x"},
        {"key alone", "\"alone\";", u"alone", u"alone"},
        {"comments around", "// one\n/* two\n three */ \"k\" /**/ = // x\n \"v\" ;", u"k", u"v"},
        {"non-ASCII after ASCII", "\"k\" = \"abc \xC3\xBC\xE2\x80\x94 \xF0\x9F\x98\x80 z\";", u"k",
         u"abc \u00FC\u2014 \U0001F600 z"},
        {"later pair wins", "\"k\" = \"1\"; \"k\" = \"2\";", u"k", u"2"},
        {"value written as its key", "\"a\\tb \xC3\xBC\" = \"a\\tb \xC3\xBC\";", u"a\tb \u00FC", u"a\tb \u00FC"},
        {"value that begins as its key", "\"ab\" = \"ab\\\"c\";", u"ab", u"ab\"c"},
        {"word value longer than its word key", "ab = abc;", u"ab", u"abc"},
        {"long ASCII then a word", "\"abcdefghijklmnopqrstuvwxyz0123456789\" = x;",
         u"abcdefghijklmnopqrstuvwxyz0123456789", u"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = ParseStringsFile(c.bytes);
        EXPECT_FALSE(table.malformed) << table.problem;
        ASSERT_EQ(table.entries.size(), 1u);
        EXPECT_EQ(table.entries.begin()->first, c.key);
        EXPECT_EQ(table.entries.begin()->second, c.value);
        EXPECT_EQ(IndexValue(c.bytes, c.key), c.value);
        EXPECT_EQ(IndexValue(c.bytes, c.key + u"x"), u"(none)");
        EXPECT_FALSE(ParseStringsIndex(c.bytes).malformed);
    }
}

// Many pairs, some keys given twice, in one index: every key finds its last value.
TEST(StringsFile, AnIndexOfManyPairsFindsEachKeysLastValue) {
    std::string bytes = "/* texts */\n";
    for (int i = 0; i < 300; ++i) {
        std::string k = "key " + std::to_string(i);
        bytes += i % 3 == 0 ? "\"" + k + "\" = \"" + k + "\";\n" : "\"" + k + "\" = \"v" + std::to_string(i) + "\";\n";
    }
    for (int i = 0; i < 300; i += 7)
        bytes += "\"key " + std::to_string(i) + "\" = \"again " + std::to_string(i) + "\";\n";
    capx::cf::StringsIndex index = ParseStringsIndex(bytes);
    StringsTableCheck(bytes, index);
}

TEST(StringsFile, ProblemsNameTheirLine) {
    const struct {
        const char* name;
        std::string bytes;
        const char* problem;
        size_t kept;
    } cases[] = {
        {"after a multi-line value", "\"a\" = \"x\ny\nz\";\n\"b\" = ;", "expected a quoted string at line 4", 1},
        {"after a block comment", "/* a\nb\n*/ \"a\" = \"x\" \"b\";", "expected ';' at line 3", 0},
        {"after a line comment", "// a\n// b\n\"a\" \"b\";", "expected '=' or ';' at line 3", 0},
        {"unterminated comment", "\"a\" = \"x\";\n/* a\nb\n", "unterminated comment at line 4", 1},
        {"unterminated string", "\"a\" = \"x\n\ny", "unterminated string at line 3", 0},
        {"half a comment end", "\"a\";/*/", "unterminated comment at line 1", 1},
        {"bad \\U", "\"a\" = \"\\Uxyz\";", "bad \\U escape at line 1", 0},
        {"missing value", "\"a\" =", "missing value at line 1", 0},
        {"bad UTF-8 after ASCII", "\"a\" = \"x\xC3(\";", "not UTF-8 or UTF-16 text", 0},
        {"odd UTF-16", std::string("\xFF\xFE\x22", 3), "not UTF-8 or UTF-16 text", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = ParseStringsFile(c.bytes);
        EXPECT_TRUE(table.malformed);
        EXPECT_EQ(table.problem, c.problem);
        EXPECT_EQ(table.entries.size(), c.kept);
        capx::cf::StringsIndex index = ParseStringsIndex(c.bytes);
        EXPECT_TRUE(index.malformed);
        EXPECT_EQ(index.problem, c.problem);
        EXPECT_EQ(IndexValue(c.bytes, u"a"), table.entries.count(u"a") != 0 ? table.entries[u"a"] : u"(none)");
    }
}

TEST(StringsFile, UTF16InBothOrders) {
    const std::u16string text = u"\"k\" = \"a\u00FCb\\n\";";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : text) {
            char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            bytes += big ? std::string{hi, lo} : std::string{lo, hi};
        }
        auto table = ParseStringsFile(bytes);
        EXPECT_FALSE(table.malformed) << table.problem;
        EXPECT_EQ(table.entries[u"k"], u"a\u00FCb\n");
        EXPECT_EQ(IndexValue(bytes, u"k"), u"a\u00FCb\n");
    }
    EXPECT_TRUE(ParseStringsFile("\xFF\xFE").entries.empty());
    EXPECT_FALSE(ParseStringsFile("\xFF\xFE").malformed);
}
