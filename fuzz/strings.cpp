// SPDX-License-Identifier: GPL-2.0-or-later
// The reader of .strings files (UTF-8, UTF-16 with a byte-order mark).
//
// Holds for every input:
// - a malformed file is named with a reason, a well-formed one has none;
// - the index the bundle looks texts up in says the same of it and holds the same pairs, each
//   value found as in the table, in UTF-16 and in UTF-8;
// - what was read, written again as a strings file (every character outside printable ASCII
//   as \Uxxxx), reads back as the same pairs, well formed, in UTF-8 and in UTF-16 of either
//   byte order.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/CoreFoundation/CFStringsFile.h"

namespace {

void Quote(const std::u16string& s, std::string* out) {
    static const char kHex[] = "0123456789ABCDEF";
    out->push_back('"');
    for (char16_t c : s) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out->push_back(static_cast<char>(c));
        } else {
            out->append("\\U");
            for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(c >> shift) & 15]);
        }
    }
    out->push_back('"');
}

std::string Utf16(const std::string& ascii, bool big) {
    std::string out = big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char c : ascii) {
        if (big) out.push_back('\0');
        out.push_back(c);
        if (!big) out.push_back('\0');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    capx::cf::StringsTable table = capx::cf::ParseStringsFile(bytes);
    FUZZ_CHECK(table.malformed == !table.problem.empty(), "malformed %d with the reason \"%s\"", table.malformed,
               table.problem.c_str());

    capx::cf::StringsIndex index;
    capx::cf::IndexStringsFile(bytes, &index);
    FUZZ_CHECK(index.malformed == table.malformed && index.problem == table.problem,
               "the index says \"%s\" where the table says \"%s\"", index.problem.c_str(), table.problem.c_str());
    FUZZ_CHECK(index.Count() == table.entries.size(), "the index holds %zu pairs, the table %zu", index.Count(),
               table.entries.size());
    for (const auto& [key, value] : table.entries) {
        std::string key8, value8, found8;
        capx::cf::AppendUTF8(key, &key8);
        capx::cf::AppendUTF8(value, &value8);
        std::u16string found;
        FUZZ_CHECK(index.Find(key8, &found) && found == value, "the index has another value for a key of %zu bytes",
                   key8.size());
        FUZZ_CHECK(index.FindUTF8(key8, &found8) && found8 == value8,
                   "the index has another UTF-8 value for a key of %zu bytes", key8.size());
    }

    std::string written = "/* written again */\n";
    for (const auto& [key, value] : table.entries) {
        Quote(key, &written);
        written += " = ";
        Quote(value, &written);
        written += ";\n";
    }
    for (const std::string& form : {written, Utf16(written, false), Utf16(written, true)}) {
        capx::cf::StringsTable again = capx::cf::ParseStringsFile(form);
        FUZZ_CHECK(!again.malformed, "the pairs read, written again, are malformed: %s", again.problem.c_str());
        FUZZ_CHECK(again.entries == table.entries, "the pairs read, written again, read as %zu other pairs",
                   again.entries.size());
    }
    return 0;
}
