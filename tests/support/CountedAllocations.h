// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the allocations the program's code makes through operator new, for tests that keep a
// path's allocations to a number. It replaces the global operator new and delete, so it is
// included by one source file of a test program only.
#ifndef CAPX_TESTS_SUPPORT_COUNTEDALLOCATIONS_H
#define CAPX_TESTS_SUPPORT_COUNTEDALLOCATIONS_H

#include <stdlib.h>

#include <atomic>
#include <new>

namespace capx::test {
inline std::atomic<size_t> gCountedAllocations{0};

// The allocations made so far.
inline size_t Allocations() { return gCountedAllocations.load(std::memory_order_relaxed); }
}  // namespace capx::test

void* operator new(size_t bytes) {
    capx::test::gCountedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

#endif
