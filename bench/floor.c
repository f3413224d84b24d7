/* The floor of an extension: the least a process can do to rewrite a partition map. Opens
 * the image, reads its first 32 KiB, writes them back, makes them durable (fdatasync) and
 * reads them back to compare.
 *   floor IMAGE */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kMapBytes = 32768 };

static unsigned char gOld[kMapBytes], gBack[kMapBytes];

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor IMAGE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    if (pread(fd, gOld, kMapBytes, 0) != kMapBytes || pwrite(fd, gOld, kMapBytes, 0) != kMapBytes ||
        fdatasync(fd) != 0 || pread(fd, gBack, kMapBytes, 0) != kMapBytes || memcmp(gOld, gBack, kMapBytes) != 0) {
        perror(argv[1]);
        return 1;
    }
    return close(fd) == 0 ? 0 : 1;
}
