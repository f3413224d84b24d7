// Reading XML property lists into CF objects without an intermediate tree (CFXMLPropertyList.cpp).
#ifndef CAPX_CF_XMLPROPERTYLIST_H
#define CAPX_CF_XMLPROPERTYLIST_H

#include <stddef.h>

#include <string>

#include "platform/CoreFoundation/CFInternal.h"

namespace capx::cf {

// The value of the XML property list text[0, n), a new reference; null with *error saying why
// when the text is not a well-formed property list of the supported types.
CFTypeRef ReadXMLPropertyList(const char* text, size_t n, std::string* error);

// Whether [p, end) spells an integer: decimal or 0x hexadecimal, optionally signed, within
// -2^63 .. 2^64 - 1 (no surrounding white space).
bool ValidIntegerText(const char* p, const char* end);

}  // namespace capx::cf

#endif
