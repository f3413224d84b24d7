// SPDX-License-Identifier: GPL-2.0-or-later
// Reading binary property lists ("bplist00") into CF objects without an intermediate tree
// (CFBinaryPropertyList.cpp).
#ifndef CAPX_CF_BINARYPROPERTYLIST_H
#define CAPX_CF_BINARYPROPERTYLIST_H

#include <stddef.h>

#include <string>

#include "platform/CoreFoundation/CFInternal.h"

namespace capx::cf {

struct BinaryReading {
    // No object deeper than this below the top one (the top at depth 0); deeper is refused as
    // the XML reader refuses it, counting the document element and the leaf as it does.
    int maxDepth = 256;
    // An object referred to from many places is made once and shared: containers only when
    // shareContainers (the caller asked for immutable ones), others unless !shareLeaves.
    bool shareContainers = true;
    bool shareLeaves = true;
    // What the objects made may take, in bytes (0: PropertyListBudgetBytes of the document).
    UInt64 budget = 0;
};

// The value of the binary property list bytes[0, n), a new reference; null with *error saying
// why (one line) when the document is malformed, holds what has no CF property-list form,
// nests too deeply, holds a container inside itself, or would make more than the budget.
// Each object made is charged once, shared or not: its bytes (a string two per UTF-16
// character, data its length, an array 8 per member, a dictionary 32 per pair) and
// kObjectCharge. And a walk of the result (writing it, comparing it), which meets a shared
// object wherever it is referred to, meets at most one object per 8 bytes of the budget
// (about one per byte of the document): containers that share containers, each holding the
// next twice, are refused past that with the budget's line. Linear in the document; no
// recursion.
CFTypeRef ReadBinaryPropertyList(const UInt8* bytes, size_t n, const BinaryReading& how, std::string* error);

}  // namespace capx::cf

#endif
