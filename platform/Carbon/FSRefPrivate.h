// SPDX-License-Identifier: GPL-2.0-or-later
// File references: an FSRef names an entry of a process-wide table, either a file-system
// path or the root directory of a mounted volume.
#ifndef CAPX_CARBON_FSREFPRIVATE_H
#define CAPX_CARBON_FSREFPRIVATE_H

#include <Carbon/Files.h>

#include <string>

namespace capx::carbon {

// A reference to the existing file or directory at path; false when there is none.
bool MakeFSRefForPath(const std::string& path, FSRef* out);
// A reference to the root directory of the volume with this reference number.
void MakeFSRefForVolumeRoot(SInt16 vRefNum, FSRef* out);
// The path an FSRef names; false for a volume root or a reference this table never made.
bool FSRefGetPath(const FSRef* ref, std::string* path);
// The volume whose root an FSRef names; false for anything else.
bool FSRefGetVolumeRoot(const FSRef* ref, SInt16* vRefNum);

}  // namespace capx::carbon

#endif
