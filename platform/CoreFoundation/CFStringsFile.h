// SPDX-License-Identifier: GPL-2.0-or-later
// Old-style .strings files: "key" = "value"; pairs with comments and escapes, in UTF-8 or
// in UTF-16 with a byte-order mark.
#ifndef CAPX_CF_STRINGS_FILE_H
#define CAPX_CF_STRINGS_FILE_H

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace capx::cf {

struct StringsTable {
    std::unordered_map<std::u16string, std::u16string> entries;
    bool malformed = false;
    std::string problem;  // what is wrong and where, when malformed
};

// Parses the bytes of a strings file. Stops at the first error and keeps the pairs read before it.
StringsTable ParseStringsFile(const std::string& bytes);

// A strings table kept as the file's text and, for each key, where its value is written: a
// value is decoded when it is asked for, so a table of many texts of which a run shows a few
// costs no string per pair. The file is checked whole when it is indexed, as ParseStringsFile
// checks it, and the index holds the same pairs as its table.
class StringsIndex {
public:
    StringsIndex() = default;
    StringsIndex(const StringsIndex&) = delete;
    StringsIndex& operator=(const StringsIndex&) = delete;

    // The value for key (the key's text in UTF-8) into *value; false when there is none.
    bool Find(std::string_view key, std::u16string* value) const;
    size_t Count() const { return values_.size(); }

    bool malformed = false;
    std::string problem;  // what is wrong and where, when malformed

private:
    friend void IndexStringsFile(std::string bytes, StringsIndex* index);
    friend struct StringsIndexSink;
    std::string bytes_;        // a UTF-8 file as read
    size_t skip_ = 0;          // its byte-order mark
    std::u16string text16_;    // a UTF-16 file, decoded
    bool wide_ = false;        // the file is UTF-16
    std::deque<std::string> keys_;  // the keys not written as their UTF-8 text (escapes, UTF-16)
    std::unordered_map<std::string_view, size_t> values_;  // key -> where its value's token starts
};

// Indexes the bytes of a strings file into an empty index. Stops at the first error and keeps
// the pairs read before it.
void IndexStringsFile(std::string bytes, StringsIndex* index);

}  // namespace capx::cf

#endif
