// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces the demo machine is written from: sparse disk images with an Apple partition map,
// HFS Plus and HFS wrapper volume headers, and drive icon files.
#ifndef CAPX_MACHINE_DEMOMACHINEPRIVATE_H
#define CAPX_MACHINE_DEMOMACHINEPRIVATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "machine/Machine.h"

namespace capx::machine::demo {

// One partition map entry; the data count equals the block count unless dataCount is set.
struct MapEntry {
    uint32_t start = 0;
    uint32_t count = 0;
    const char* name = "";
    const char* type = "";
    uint32_t status = 0;
    uint32_t dataCount = 0;  // 0: the block count
};

// Blocks 0 to 63 of a drive: the driver descriptor map and the entries, big-endian.
std::vector<uint8_t> MapImage(uint32_t sbBlkCount, const std::vector<MapEntry>& entries);

enum class VolumeFormat { HFSPlus, HFSPlusJournaled, HFSWrapper };

// Bytes to be written at an offset of a file.
struct Chunk {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

// The headers of a volume of totalBytes, at offsets from the volume's start: the header at
// byte 1024 (for a wrapper, its master directory block there and the embedded HFS Plus
// header where it points).
std::vector<Chunk> VolumeHead(VolumeFormat format, const std::string& name, uint64_t totalBytes, uint64_t freeBytes);

// Makes path a sparse file of size bytes holding the chunks; false with *error.
bool WriteSparseFile(const std::string& path, uint64_t size, const std::vector<Chunk>& chunks, std::string* error);
// Writes a small file whole.
bool WriteFile(const std::string& path, const std::string& bytes, std::string* error);
// Makes every folder of path (Machine.h).
using capx::machine::MakeFolders;

enum class DriveLook { Internal, External, SerialATA };
// An icon family (.icns) of a drive, drawn at 16, 32 and 128 pixels.
std::string DriveIconFamily(DriveLook look);

}  // namespace capx::machine::demo

#endif
