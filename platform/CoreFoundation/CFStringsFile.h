// SPDX-License-Identifier: GPL-2.0-or-later
// Old-style .strings files: "key" = "value"; pairs with comments and escapes, in UTF-8 or
// in UTF-16 with a byte-order mark.
#ifndef CAPX_CF_STRINGS_FILE_H
#define CAPX_CF_STRINGS_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// checks it, and the index holds the same pairs as its table. The keys are slots of one
// open-addressed table: a key written as its UTF-8 text is a view of the file's bytes.
class StringsIndex {
public:
    StringsIndex() = default;
    StringsIndex(const StringsIndex&) = delete;
    StringsIndex& operator=(const StringsIndex&) = delete;

    // The value for key (the key's text in UTF-8) into *value; false when there is none.
    bool Find(std::string_view key, std::u16string* value) const;
    // The same in UTF-8: a value of a UTF-8 file written without escapes is its bytes as they are.
    bool FindUTF8(std::string_view key, std::string* value) const;
    size_t Count() const { return count_; }

    bool malformed = false;
    std::string problem;  // what is wrong and where, when malformed

private:
    friend void IndexStringsFile(std::string bytes, StringsIndex* index);
    friend struct StringsIndexSink;
    struct Slot {
        std::string_view key;     // a view of the file or of keys_
        size_t valueAt = kEmpty;  // where the value's token starts; kEmpty for a free slot
        uint64_t hash = 0;
    };
    static constexpr size_t kEmpty = SIZE_MAX;
    // The slot of key: its own, or the free one where it would go.
    size_t SlotOf(std::string_view key, uint64_t hash) const;
    // Twice the slots, each key in its slot among them.
    void Grow();
    // Sets the value of key (a later pair of the same key wins, as in the table).
    void Put(std::string_view key, size_t valueAt);
    // Where the value of key starts, or kEmpty.
    size_t ValueAt(std::string_view key) const;

    std::string bytes_;             // a UTF-8 file as read
    size_t skip_ = 0;               // its byte-order mark
    std::u16string text16_;         // a UTF-16 file, decoded
    bool wide_ = false;             // the file is UTF-16
    std::deque<std::string> keys_;  // the keys not written as their UTF-8 text (escapes, UTF-16)
    std::vector<Slot> slots_;       // a power of two of them, at most three quarters used
    size_t count_ = 0;
};

// Indexes the bytes of a strings file into an empty index. Stops at the first error and keeps
// the pairs read before it.
void IndexStringsFile(std::string bytes, StringsIndex* index);

}  // namespace capx::cf

#endif
