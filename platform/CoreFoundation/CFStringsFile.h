// SPDX-License-Identifier: GPL-2.0-or-later
// Old-style .strings files: "key" = "value"; pairs with comments and escapes, in UTF-8 or
// in UTF-16 with a byte-order mark.
#ifndef CAPX_CF_STRINGS_FILE_H
#define CAPX_CF_STRINGS_FILE_H

#include <string>
#include <unordered_map>

namespace capx::cf {

struct StringsTable {
    std::unordered_map<std::u16string, std::u16string> entries;
    bool malformed = false;
    std::string problem;  // what is wrong and where, when malformed
};

// Parses the bytes of a strings file. Stops at the first error and keeps the pairs read before it.
StringsTable ParseStringsFile(const std::string& bytes);

}  // namespace capx::cf

#endif
