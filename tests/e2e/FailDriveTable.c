// SPDX-License-Identifier: GPL-2.0-or-later
/* Preloaded into the program by a whole-program test: the allocation of the drive table's
   block (0xEDC800 bytes, from malloc or as a mapping of its own) fails, every other
   allocation is served as usual. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kDriveTableBytes = 0xEDC800 };

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
    if (size == kDriveTableBytes) return NULL;
    return __libc_malloc(size);
}

/* A mapping of the table's length rounded up to whole pages, with a guard page or without. */
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (length >= kDriveTableBytes && length < kDriveTableBytes + 2 * (size_t)sysconf(_SC_PAGESIZE) &&
        (flags & MAP_ANONYMOUS)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return (void*)syscall(SYS_mmap, address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return mmap(address, length, protection, flags, fd, offset);
}
