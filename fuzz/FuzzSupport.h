// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzz targets share: a scratch folder for the files a reader is handed (on tmpfs
// where there is one), an environment that keeps every target inside it, and the check that
// turns a broken invariant into a crash that libFuzzer records with its input.
#ifndef CAPX_FUZZ_FUZZSUPPORT_H
#define CAPX_FUZZ_FUZZSUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace capx::fuzz {

// Prints "INVARIANT: <what>" and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                         \
    do {                                                   \
        if (!(condition)) ::capx::fuzz::Fail(__VA_ARGS__); \
    } while (0)

// The process's scratch folder, made on first use and removed when the process ends. HOME
// and XDG_STATE_HOME point into it and CAPX_UI is headless, so nothing a target runs can
// reach the user's own folders or open a window.
const std::string& Scratch();

// Writes bytes to path (created or truncated); aborts when it cannot, which is no finding.
void WriteFileBytes(const std::string& path, const void* bytes, size_t count);

// Removes path and everything below it.
void RemoveTree(const std::string& path);

// A machine description (XML) with one drive: a driver entry of driverClass below an ATA
// controller, its whole-disk media bsdName of 256 GiB, and the device bsdName at imagePath
// (relative to the description's folder).
std::string OneDriveMachine(const char* driverClass, const char* bsdName, const char* imagePath);

// Big-endian fields.
inline uint32_t BE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t BE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t BE64(const uint8_t* p) { return (uint64_t(BE32(p)) << 32) | BE32(p + 4); }

}  // namespace capx::fuzz

#endif
