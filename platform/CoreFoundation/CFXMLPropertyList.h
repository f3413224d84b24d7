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

// The property list of an XML document of n bytes at text, the start of a private anonymous
// mapping (page-aligned) that the caller gives up to the reader: the pages it has read go back
// to the system as it goes, so that a large document and the objects made of it are not in
// memory at once. Null when the document is binary, holds a NUL or a character reference
// (text then untouched), or is not read (text then partly zeros): the caller reads the file
// again and asks CFPropertyListCreateFromXMLData, which answers as for any document.
CFTypeRef ReadXMLPropertyListGivingBack(char* text, size_t n);

// Whether "&#" (a character reference) occurs in text[0, n).
bool HasCharacterReference(const char* text, size_t n);

// Whether [p, end) spells an integer: decimal or 0x hexadecimal, optionally signed, within
// -2^63 .. 2^64 - 1 (no surrounding white space).
bool ValidIntegerText(const char* p, const char* end);

}  // namespace capx::cf

#endif
