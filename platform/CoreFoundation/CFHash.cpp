// SPDX-License-Identifier: GPL-2.0-or-later
// The hash of strings, data and the XML reader's table of shared strings: SipHash-1-3 under a
// key drawn from the system's random source when the process first hashes, so that no set of
// keys chosen in advance falls into one slot of a table on every run.
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace capx::cf {
namespace {

struct Key {
    UInt64 k0, k1;
};

const Key& ProcessKey() {
    static const Key key = [] {
        Key k{};
        size_t got = 0;
        auto* p = reinterpret_cast<unsigned char*>(&k);
        while (got < sizeof k) {
            // Not waiting for the pool at an early start: the fallback below serves then.
            ssize_t n = getrandom(p + got, sizeof k - got, GRND_NONBLOCK);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof k) {
            // No random source (a seccomp filter, a kernel without getrandom): the clock, the
            // process and where this program lies, mixed, still differ from run to run.
            struct timespec ts {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            k.k0 ^= static_cast<UInt64>(ts.tv_nsec) << 32 ^ static_cast<UInt64>(ts.tv_sec) ^
                    static_cast<UInt64>(getpid()) << 16;
            k.k1 ^= reinterpret_cast<UInt64>(&k) ^ reinterpret_cast<UInt64>(&ProcessKey);
        }
        return k;
    }();
    return key;
}

inline UInt64 Rotate(UInt64 x, int b) { return x << b | x >> (64 - b); }

struct SipState {
    UInt64 v0, v1, v2, v3;
    void Round() {
        v0 += v1;
        v1 = Rotate(v1, 13);
        v1 ^= v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotate(v1, 17);
        v1 ^= v2;
        v2 = Rotate(v2, 32);
    }
    void Word(UInt64 m) {  // one compression round per word
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

}  // namespace

UInt64 HashBytesWithKey(const void* data, size_t n, UInt64 k0, UInt64 k1) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    SipState s{k0 ^ 0x736F6D6570736575ull, k1 ^ 0x646F72616E646F6Dull, k0 ^ 0x6C7967656E657261ull,
               k1 ^ 0x7465646279746573ull};
    const UInt64 last = static_cast<UInt64>(n) << 56;
    for (; n >= 8; p += 8, n -= 8) {
        UInt64 w;
        memcpy(&w, p, 8);
        s.Word(w);
    }
    // The last bytes, byte i at bit 8 i: from 4 on, two words of four that overlap (alike in
    // the bytes both hold); below, the first, middle and last byte (alike, too, where they
    // are one).
    UInt64 tail = last;
    if (n >= 4) {
        UInt32 low, high;
        memcpy(&low, p, 4);
        memcpy(&high, p + n - 4, 4);
        tail |= static_cast<UInt64>(low) | static_cast<UInt64>(high) << (8 * (n - 4));
    } else if (n > 0) {
        tail |= static_cast<UInt64>(p[0]) | static_cast<UInt64>(p[n / 2]) << (8 * (n / 2)) |
                static_cast<UInt64>(p[n - 1]) << (8 * (n - 1));
    }
    s.Word(tail);
    s.v2 ^= 0xFF;
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

UInt64 HashBytes(const void* data, size_t n) {
    const Key& key = ProcessKey();
    return HashBytesWithKey(data, n, key.k0, key.k1);
}

UInt64 HashSlotKey() { return HashBytes("slot", 4) | 1; }

}  // namespace capx::cf
