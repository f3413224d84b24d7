// libplist, opened the first time a binary property list is read or the demo machine is
// written, not at every start of the program (XML lists go through our own reader).
#ifndef CAPX_CF_PLIST_LIBRARY_H
#define CAPX_CF_PLIST_LIBRARY_H

#include <string>

namespace capx::cf {

// Whether libplist can be opened and has every call the program makes; when not, PROBLEM
// says why.
bool PlistLibraryAvailable(std::string* problem);

}  // namespace capx::cf

#endif
