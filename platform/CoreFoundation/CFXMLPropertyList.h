// SPDX-License-Identifier: GPL-2.0-or-later
// Reading XML property lists into CF objects without an intermediate tree (CFXMLPropertyList.cpp).
#ifndef CAPX_CF_XMLPROPERTYLIST_H
#define CAPX_CF_XMLPROPERTYLIST_H

#include <stddef.h>

#include <string>

#include "platform/CoreFoundation/CFInternal.h"

namespace capx::cf {

// The value of the XML property list text[0, n), a new reference; null with *error saying why
// when the text is not a well-formed property list of the supported types, or when what it
// makes passes the budget (bytes, charged as PropertyListBudget does; by default that of a
// document of n bytes).
CFTypeRef ReadXMLPropertyList(const char* text, size_t n, std::string* error, UInt64 budget);
inline CFTypeRef ReadXMLPropertyList(const char* text, size_t n, std::string* error) {
    return ReadXMLPropertyList(text, n, error, PropertyListBudgetBytes(n));
}

// The property list of the XML document in the file fd, of n bytes (its size when asked),
// read (read(2)) from its offset, at its start, through a window of 1 MiB that moves on between the members of its
// containers, so that a large document is never in memory whole beside the objects made of it.
// Null when the document is not read this way (binary, a NUL or a character reference, a
// value or comment longer than the window holds ahead of it, at least 256 KiB, a read that
// fails or a file that changes size, or a document that is not well-formed): the caller reads the file whole and asks
// CFPropertyListCreateFromXMLData, which answers as for any document.
CFTypeRef ReadXMLPropertyListStream(int fd, size_t n);

// Whether "&#" (a character reference) occurs in text[0, n).
bool HasCharacterReference(const char* text, size_t n);

// Whether [p, end) spells an integer: decimal or 0x hexadecimal, optionally signed, within
// -2^63 .. 2^64 - 1 (no surrounding white space).
bool ValidIntegerText(const char* p, const char* end);
// The same, and its sign and magnitude (which, when negative, is at most 2^63).
bool ReadIntegerText(const char* p, const char* end, bool* negative, UInt64* magnitude);

}  // namespace capx::cf

#endif
