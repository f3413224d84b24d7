/* Preloaded into the program by a whole-program test: the allocation of the drive table's
   block (0xEDC800 bytes) fails, every other allocation is served as usual. */
#include <stddef.h>

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
    if (size == 0xEDC800) return NULL;
    return __libc_malloc(size);
}
