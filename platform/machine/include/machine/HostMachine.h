// SPDX-License-Identifier: GPL-2.0-or-later
// The host machine (CAPX_MACHINE=host): the machine description built at start-up from the
// host's own block devices. Every whole disk whose first blocks hold an Apple partition map
// (block 0 starting with 'ER', block 1 with 'PM', 512 bytes apart) becomes a drive of the
// block-storage driver, with a registry stack like a Mac's: an interconnect entry with its
// "Protocol Characteristics", the driver entry with "Device Characteristics", the whole-disk
// IOMedia and its partitions. The disk and its partitions become Devices; the mounted
// partitions of those disks become Volumes. Disks are only ever opened read-only here.
#ifndef CAPX_MACHINE_HOSTMACHINE_H
#define CAPX_MACHINE_HOSTMACHINE_H

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/Machine.h"

namespace capx::machine {

// Everything the host machine is read from, so that tests point it at fixtures.
struct HostSources {
    std::string sysBlockRoot = "/sys/block";
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::string devRoot = "/dev";
    // Total and free bytes of the file system mounted at a mount point (statvfs); false
    // when they cannot be had.
    std::function<bool(const std::string& mountPoint, SInt64* totalBytes, SInt64* freeBytes)> volumeSizes;
    // The folder that stands for "/" for the drive icons under /System/Library/Extensions;
    // empty: the description names none.
    std::string systemRoot;
};

// The sources of this machine: /sys/block, /proc/self/mountinfo, /dev and statvfs, with the
// drive icons under ${XDG_STATE_HOME:-$HOME/.local/state}/capacity-extender/host/SystemRoot
// (written there when missing; no system root when they cannot be written).
HostSources ThisHostSources();

// The description of the host machine as the top level of a description file (a new
// dictionary for the caller to release), or null with *error when sysBlockRoot cannot be
// read at all. A disk that cannot be read is left out with one line in *notes saying which
// and why; finding no disk with a map is no error (a machine without drives).
CFDictionaryRef DescribeHostMachine(const HostSources& sources, std::vector<std::string>* notes, std::string* error);

// Describes the host from the sources in use (ThisHostSources() unless tests set others)
// and loads that description into out; false with *error when it cannot.
bool LoadHostMachine(Machine* out, std::vector<std::string>* notes, std::string* error);

// Tests: the sources LoadHostMachine uses from now on; null goes back to ThisHostSources().
void SetHostSourcesForTesting(const HostSources* sources);

}  // namespace capx::machine

#endif
