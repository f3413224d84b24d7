// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 as FIPS 180-4 gives it: 64-byte blocks, big-endian words, the length in bits at the end.
#include "platform/blockdriver/Sha256.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define CAPX_SHA_INSTRUCTIONS 1
// The C library's header is C: its _Bool is a keyword only GCC's C++ takes.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>  // the processor's features as the C library found them at start
#define CAPX_LIBC_CPU_FEATURES 1
#endif
#endif

namespace capx::blockdriver {
namespace {

// Entry i is added in round i. The processor path loads four neighbouring entries per step, so
// order and contiguity matter to both paths.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31, since with 0 the left shift by 32 would be undefined. The callers
// here use 2 to 25.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One 64-byte block into the state, in plain C++.
void PortableBlock(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#if CAPX_SHA_INSTRUCTIONS
// Blocks into the states of Lanes messages of as many blocks each, with the processor's SHA-256
// instructions, four rounds per step. Each state is kept as the instructions want it: ABEF in
// one register, CDGH in the other. Lanes side by side let the processor work on one while
// another's last step is still under way; the loops over the lanes are unrolled, so that each
// lane's registers stay registers.
template <int Lanes>
__attribute__((target("sha,ssse3,sse4.1"))) void ProcessorLanes(uint32_t* const states[Lanes],
                                                                 const uint8_t* const dataOf[Lanes], size_t blocks) {
    const __m128i kByteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abef[Lanes], cdgh[Lanes];
    const uint8_t* data[Lanes];
    #pragma GCC unroll 4
    for (int k = 0; k < Lanes; k++) {
        __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[k][0])), 0xB1);
        __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[k][4])), 0x1B);
        abef[k] = _mm_alignr_epi8(dcba, hgfe, 8);  // ABEF
        cdgh[k] = _mm_blend_epi16(hgfe, dcba, 0xF0);  // CDGH
        data[k] = dataOf[k];
    }
    for (; blocks > 0; blocks--) {
        __m128i abefBefore[Lanes], cdghBefore[Lanes];
        __m128i w[Lanes][4];  // the message words of the last four steps, w[k][i & 3] of step i
        #pragma GCC unroll 4
        for (int k = 0; k < Lanes; k++) {
            abefBefore[k] = abef[k];
            cdghBefore[k] = cdgh[k];
        }
        for (int i = 0; i < 16; i++) {
            const __m128i round = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i]));
            __m128i m[Lanes];
            // Each stage for every lane before the next stage, so that the lanes' steps overlap.
            #pragma GCC unroll 4
            for (int k = 0; k < Lanes; k++) {
                if (i < 4) {
                    w[k][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data[k] + 16 * i)),
                                               kByteOrder);
                } else {
                    __m128i last = w[k][(i + 3) & 3];
                    __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w[k][i & 3], w[k][(i + 1) & 3]),
                                              _mm_alignr_epi8(last, w[k][(i + 2) & 3], 4));
                    w[k][i & 3] = _mm_sha256msg2_epu32(t, last);
                }
                m[k] = _mm_add_epi32(w[k][i & 3], round);
            }
            #pragma GCC unroll 4
            for (int k = 0; k < Lanes; k++) cdgh[k] = _mm_sha256rnds2_epu32(cdgh[k], abef[k], m[k]);
            #pragma GCC unroll 4
            for (int k = 0; k < Lanes; k++)
                abef[k] = _mm_sha256rnds2_epu32(abef[k], cdgh[k], _mm_shuffle_epi32(m[k], 0x0E));
        }
        #pragma GCC unroll 4
        for (int k = 0; k < Lanes; k++) {
            abef[k] = _mm_add_epi32(abef[k], abefBefore[k]);
            cdgh[k] = _mm_add_epi32(cdgh[k], cdghBefore[k]);
            data[k] += 64;
        }
    }
    #pragma GCC unroll 4
    for (int k = 0; k < Lanes; k++) {
        __m128i feba = _mm_shuffle_epi32(abef[k], 0x1B);
        __m128i dchg = _mm_shuffle_epi32(cdgh[k], 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[k][0]), _mm_blend_epi16(feba, dchg, 0xF0));  // DCBA
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[k][4]), _mm_alignr_epi8(dchg, feba, 8));     // HGFE
    }
}

void ProcessorBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
    uint32_t* const states[1] = {state};
    const uint8_t* const dataOf[1] = {data};
    ProcessorLanes<1>(states, dataOf, blocks);
}

void ProcessorBlocksPair(uint32_t stateA[8], const uint8_t* dataA, uint32_t stateB[8], const uint8_t* dataB,
                         size_t blocks) {
    uint32_t* const states[2] = {stateA, stateB};
    const uint8_t* const dataOf[2] = {dataA, dataB};
    ProcessorLanes<2>(states, dataOf, blocks);
}

// Whether the processor has the instructions and the system lets them run. The C library has
// asked the processor already as the program started; asking again costs a trap to the
// hypervisor per question on a virtual machine (several microseconds each).
bool ProcessorHasSha() {
#if CAPX_LIBC_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(SHA) && CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(SSE4_1);
#endif
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && ((b >> 29) & 1);
}
#endif

// Until this initializer has run the flag is zero, so hashing during another file's static
// initialization takes the portable path and gets the same digest.
bool gUseProcessor =
#if CAPX_SHA_INSTRUCTIONS
    ProcessorHasSha();
#else
    false;
#endif

}  // namespace

bool Sha256UsesProcessor() { return gUseProcessor; }

void Sha256UseProcessor(bool use) {
#if CAPX_SHA_INSTRUCTIONS
    // Asking for the instructions on a processor without them leaves the portable path chosen.
    gUseProcessor = use && ProcessorHasSha();
#else
    (void)use;
#endif
}

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Blocks(const uint8_t* data, size_t blocks) {
#if CAPX_SHA_INSTRUCTIONS
    if (gUseProcessor) {
        ProcessorBlocks(state_, data, blocks);
        return;
    }
#endif
    for (; blocks > 0; blocks--, data += 64) PortableBlock(state_, data);
}

void Sha256::Update(const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    totalBytes_ += count;
    // Whole blocks straight from the caller's bytes once nothing is pending.
    if (pendingBytes_ == 0 && count >= 64) {
        Blocks(p, count / 64);
        p += count / 64 * 64;
        count %= 64;
    }
    // At most 63 bytes stay pending between calls. With 60 pending and 100 more, 4 complete a
    // block, 64 make another and 32 remain.
    while (count > 0) {
        size_t take = sizeof pending_ - pendingBytes_;
        if (take > count) take = count;
        memcpy(pending_ + pendingBytes_, p, take);
        pendingBytes_ += take;
        p += take;
        count -= take;
        if (pendingBytes_ == sizeof pending_) {
            Blocks(pending_, 1);
            pendingBytes_ = 0;
        }
    }
}

void Sha256::Finish(uint8_t digest[32]) {
    // Taken before the padding goes through Update, which would count it as message.
    uint64_t bits = totalBytes_ * 8;
    uint8_t pad[72] = {0x80};
    // One 0x80 byte, zeros up to 56 mod 64, then the length as 8 big-endian bytes.
    size_t padBytes = (pendingBytes_ < 56 ? 56 : 120) - pendingBytes_;
    for (int i = 0; i < 8; i++) pad[padBytes + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    uint64_t total = totalBytes_;
    Update(pad, padBytes + 8);
    totalBytes_ = total;
    // The state is not reset, so a new message needs a new object.
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++) digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
}

void Sha256::UpdatePair(Sha256* a, const void* bytesA, Sha256* b, const void* bytesB, size_t count) {
#if CAPX_SHA_INSTRUCTIONS
    if (gUseProcessor && a->pendingBytes_ == 0 && b->pendingBytes_ == 0 && count >= 64) {
        size_t whole = count / 64 * 64;
        ProcessorBlocksPair(a->state_, static_cast<const uint8_t*>(bytesA), b->state_,
                            static_cast<const uint8_t*>(bytesB), count / 64);
        a->totalBytes_ += whole;
        b->totalBytes_ += whole;
        bytesA = static_cast<const uint8_t*>(bytesA) + whole;
        bytesB = static_cast<const uint8_t*>(bytesB) + whole;
        count -= whole;
    }
#endif
    a->Update(bytesA, count);
    b->Update(bytesB, count);
}

namespace {

std::string HexOf(Sha256* sha) {
    uint8_t digest[32];
    sha->Finish(digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

}  // namespace

std::string Sha256Hex(const void* bytes, size_t count) {
    Sha256 sha;
    sha.Update(bytes, count);
    return HexOf(&sha);
}

void Sha256HexPair(const void* a, const void* b, size_t count, std::string* hexA, std::string* hexB) {
    Sha256 shaA, shaB;
    Sha256::UpdatePair(&shaA, a, &shaB, b, count);
    *hexA = HexOf(&shaA);
    *hexB = HexOf(&shaB);
}

}  // namespace capx::blockdriver
