// SPDX-License-Identifier: GPL-2.0-or-later
// The strings-file parser: runs of plain text, escapes between them, line numbers after
// multi-line strings and comments, and text that turns to UTF-8 after its ASCII start. The
// index the bundle looks texts up in holds the same pairs, problems and values as the table,
// for every file here.
#include "platform/CoreFoundation/CFStringsFile.h"

#include <gtest/gtest.h>

#include "platform/CoreFoundation/CFInternal.h"

using capx::cf::ParseStringsFile;

namespace {

// The index of bytes finds every pair of their table with its value, in UTF-16 and in
// UTF-8, holds no other, and says the same of a fault.
void ExpectIndexAsTable(const std::string& bytes) {
    auto table = ParseStringsFile(bytes);
    capx::cf::StringsIndex index;
    capx::cf::IndexStringsFile(bytes, &index);
    EXPECT_EQ(index.malformed, table.malformed);
    EXPECT_EQ(index.problem, table.problem);
    EXPECT_EQ(index.Count(), table.entries.size());
    for (const auto& [key, value] : table.entries) {
        std::string utf8;
        capx::cf::AppendUTF8(key, &utf8);
        std::u16string found;
        EXPECT_TRUE(index.Find(utf8, &found)) << utf8;
        EXPECT_EQ(found, value) << utf8;
        std::string value8, found8;
        capx::cf::AppendUTF8(value, &value8);
        EXPECT_TRUE(index.FindUTF8(utf8, &found8)) << utf8;
        EXPECT_EQ(found8, value8) << utf8;
    }
    std::u16string none;
    EXPECT_FALSE(index.Find("no such key in any of these tables", &none));
    std::string none8;
    EXPECT_FALSE(index.FindUTF8("no such key in any of these tables", &none8));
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
        ExpectIndexAsTable(c.bytes);
        auto table = ParseStringsFile(c.bytes);
        EXPECT_FALSE(table.malformed) << table.problem;
        ASSERT_EQ(table.entries.size(), 1u);
        EXPECT_EQ(table.entries.begin()->first, c.key);
        EXPECT_EQ(table.entries.begin()->second, c.value);
    }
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
        ExpectIndexAsTable(c.bytes);
        auto table = ParseStringsFile(c.bytes);
        EXPECT_TRUE(table.malformed);
        EXPECT_EQ(table.problem, c.problem);
        EXPECT_EQ(table.entries.size(), c.kept);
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
        ExpectIndexAsTable(bytes);
        auto table = ParseStringsFile(bytes);
        EXPECT_FALSE(table.malformed) << table.problem;
        EXPECT_EQ(table.entries[u"k"], u"a\u00FCb\n");
    }
    EXPECT_TRUE(ParseStringsFile("\xFF\xFE").entries.empty());
    EXPECT_FALSE(ParseStringsFile("\xFF\xFE").malformed);
}

// A table of many pairs, as the bundle's are: keys written plainly, with escapes and as words,
// a key that is its own value, a later pair over an earlier one, after a byte-order mark, and
// the pairs before a fault. Escapes between plain runs come out in UTF-8 as the whole value
// decoded would: a pair of \U escapes is one character, a lone half is U+FFFD beside the
// four-byte character that follows or precedes it, a backslash before a character of more
// than one byte leaves it as it is, and an octal escape is a Latin-1 character.
TEST(StringsFile, TheIndexHoldsEveryPairOfTheTable) {
    const std::string pairs = "/* texts */\n"
                              "\"Extend Capacity Now\" = \"Kapazit\xC3\xA4t jetzt erweitern\";\n"
                              "\"Tab\\there\" = \"T\\tab\";\n"
                              "\"Quote \\\"q\\\"\" = \"\\\"\";\n"
                              "\"\\U00fcber\" = \"\xC3\xBC\";\n"
                              "\"\xC3\xBC\" = \"written\";\n"
                              "word_key = other.word;\n"
                              "\"alone\";\n"
                              "\"same\" = \"same\";\n"
                              "\"twice\" = \"1\"; \"twice\" = \"2\";\n"
                              "\"\" = \"empty key\";\n"
                              "\"pair\" = \"a\\UD83D\\UDE00b\";\n"
                              "\"lone\" = \"\\UD83D\xF0\x9F\x98\x80\\UDC00\";\n"
                              "\"\\\xC3\xBC\" = \"x\\\xC3\xA4y\";\n"
                              "\"octal\" = \"\\351t\\351\";\n";
    ExpectIndexAsTable(pairs);
    ExpectIndexAsTable("\xEF\xBB\xBF" + pairs);
    ExpectIndexAsTable(pairs + "\"broken\" = ;\n\"after\" = \"x\";");
    capx::cf::StringsIndex index;
    capx::cf::IndexStringsFile(pairs, &index);
    std::u16string value;
    ASSERT_TRUE(index.Find("\xC3\xBC" "ber", &value));
    EXPECT_EQ(value, u"\u00FC");
    ASSERT_TRUE(index.Find("twice", &value));
    EXPECT_EQ(value, u"2");
    ASSERT_TRUE(index.Find("alone", &value));
    EXPECT_EQ(value, u"alone");
    const struct {
        const char* key;
        const char* utf8;
    } texts[] = {
        {"Extend Capacity Now", "Kapazit\xC3\xA4t jetzt erweitern"},
        {"Tab\there", "T\tab"},
        {"pair", "a\xF0\x9F\x98\x80" "b"},
        {"lone", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"\xC3\xBC", "x\xC3\xA4y"},
        {"octal", "\xC3\xA9t\xC3\xA9"},
        {"word_key", "other.word"},
    };
    for (const auto& t : texts) {
        std::string text;
        ASSERT_TRUE(index.FindUTF8(t.key, &text)) << t.key;
        EXPECT_EQ(text, t.utf8) << t.key;
    }
}

// A table far larger than its first slots (short pairs, many keys alike but for one byte, at
// either end or in the middle of a word): the index grows and still finds each, the later of
// two pairs of a key winning.
TEST(StringsFile, AnIndexOfManyLikeKeysGrows) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        std::string n = std::to_string(i);
        bytes += "\"" + n + "\"=\"" + n + "\";\"key " + n + " of sixteen\"=v" + n + ";";
    }
    bytes += "\"7\"=\"last\";";
    ExpectIndexAsTable(bytes);
    capx::cf::StringsIndex index;
    capx::cf::IndexStringsFile(bytes, &index);
    EXPECT_EQ(index.Count(), 6000u);
    std::string text;
    ASSERT_TRUE(index.FindUTF8("7", &text));
    EXPECT_EQ(text, "last");
    ASSERT_TRUE(index.FindUTF8("key 2999 of sixteen", &text));
    EXPECT_EQ(text, "v2999");
}
