// SPDX-License-Identifier: GPL-2.0-or-later
// The image machine: CAPX_MACHINE naming disk image files or block devices instead of a
// machine description. Each one whose block 1 begins with "PM" (a device's block 0 also with
// "ER") becomes a drive of the block-storage driver, with the registry stack the host machine
// gives a disk: the product name from the file's name (a device's model), "Size" and "Whole"
// from the medium, its map entries as partitions, and an interface line that says what it is.
// Several paths joined by ':' give several drives. Media are only read here, never written.
#ifndef CAPX_MACHINE_IMAGEMACHINE_H
#define CAPX_MACHINE_IMAGEMACHINE_H

#include <CoreFoundation/CoreFoundation.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "machine/HostMachine.h"
#include "machine/Machine.h"

namespace capx::machine {

// Whether CAPX_MACHINE's value names images or devices rather than a description. A
// description is one regular file whose content is a property list (XML or binary); anything
// else is taken for images, so that what is wrong with it is said by the image reader.
// Nothing is waited on: only a regular file is opened, non-blocking.
// When it tells a description, the file it opened is kept for the description reader
// (TakeSniffedDescription), which then reads it without opening it again.
bool NamesImages(const std::string& value);

// The descriptor NamesImages kept open on the description at path (a regular file, opened
// read-only and non-blocking), handed over to the caller, who closes it; -1 when there is
// none for that path. *st, when given, becomes the fstat NamesImages took of it. Whatever was
// kept goes at the first call.
int TakeSniffedDescription(const std::string& path, struct stat* st = nullptr);

// The paths of CAPX_MACHINE's value, split at ':'.
std::vector<std::string> ImagePaths(const std::string& value);

// The description of the machine whose drives are the media at paths (a new dictionary), or
// null with *error: one line naming the path and why it is no drive (no map, a folder, a
// FIFO, unreadable, a partition, named twice). Lines worth saying that do not stop it (a
// mount table that cannot be read) go to *notes.
CFDictionaryRef DescribeImageMachine(const std::vector<std::string>& paths, const HostSources& sources,
                                     std::vector<std::string>* notes, std::string* error);

// Describes the media of CAPX_MACHINE's value and loads that description into out.
bool LoadImageMachine(const std::string& value, Machine* out, std::vector<std::string>* notes, std::string* error);

}  // namespace capx::machine

#endif
