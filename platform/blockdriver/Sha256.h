// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 (FIPS 180-4) of a byte range, as the lowercase hex text that the backups record.
#ifndef CAPX_BLOCKDRIVER_SHA256_H
#define CAPX_BLOCKDRIVER_SHA256_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace capx::blockdriver {

class Sha256 {
public:
    Sha256();
    void Update(const void* bytes, size_t count);
    // The 32-byte digest; the object is spent afterwards.
    void Finish(uint8_t digest[32]);
    // a->Update(bytesA, count) and b->Update(bytesB, count), the two side by side where the
    // processor's instructions do the work.
    static void UpdatePair(Sha256* a, const void* bytesA, Sha256* b, const void* bytesB, size_t count);

private:
    void Blocks(const uint8_t* data, size_t blocks);
    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingBytes_ = 0;
    uint64_t totalBytes_ = 0;
};

// Whether the processor's SHA-256 instructions do the work (where it has them, by default);
// the tests turn them off to check the plain code too.
bool Sha256UsesProcessor();
void Sha256UseProcessor(bool use);

// The 64 lowercase hex digits of the SHA-256 of count bytes.
std::string Sha256Hex(const void* bytes, size_t count);

// Sha256Hex of count bytes at a and of count bytes at b, worked out side by side.
void Sha256HexPair(const void* a, const void* b, size_t count, std::string* hexA, std::string* hexB);

}  // namespace capx::blockdriver

#endif
