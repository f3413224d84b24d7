// SPDX-License-Identifier: GPL-2.0-or-later
// Old-style .strings files: "key" = "value"; pairs with comments and escapes, in UTF-8 or
// in UTF-16 with a byte-order mark.
#ifndef CAPX_CF_STRINGS_FILE_H
#define CAPX_CF_STRINGS_FILE_H

#include <MacTypes.h>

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

// The pairs of a strings file as the bundle looks them up: every text in one pool (a value
// that is its key, as most are in a table of the program's own language, is the key's text),
// found through an index by the key's hash; a key given again keeps its last value.
class StringsIndex {
public:
    // The value of key, a view into the index; false when the file has no such key.
    bool Find(std::u16string_view key, std::u16string_view* value) const;

    bool malformed = false;
    std::string problem;  // what is wrong and where, when malformed

    // For the parser (CFStringsFile.cpp).
    std::u16string& Pool() { return pool_; }
    void Expect(size_t units);
    void Put(size_t key, size_t keyEnd, size_t value, size_t valueEnd);
    void Finish();

private:
    struct Pair {
        UInt32 key, keyLength, value, valueLength;
        UInt32 hash;
    };
    std::u16string_view Text(UInt32 at, UInt32 length) const { return std::u16string_view(pool_).substr(at, length); }
    std::u16string pool_;
    std::vector<Pair> pairs_;    // in the file's order (a key given again stands twice)
    std::vector<UInt32> slots_;  // open addressing: a pair's position plus one, 0 free
};

// The same parse as ParseStringsFile, into an index.
StringsIndex ParseStringsIndex(const std::string& bytes);

}  // namespace capx::cf

#endif
