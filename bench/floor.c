// SPDX-License-Identifier: GPL-2.0-or-later
/* The floor of an extension: the least a process can do to rewrite a partition map. Opens
 * the image, reads its first 32 KiB, writes them back, makes them durable (fdatasync) and
 * reads them back to compare. With a folder, it first keeps the old 32 KiB there as a new
 * file, made durable with its folder (fsync both), as a careful tool must before it writes.
 *   floor IMAGE [BACKUP-FOLDER] */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kMapBytes = 32768 };

static unsigned char gOld[kMapBytes], gBack[kMapBytes];

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: floor IMAGE [BACKUP-FOLDER]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    if (pread(fd, gOld, kMapBytes, 0) != kMapBytes) {
        perror(argv[1]);
        return 1;
    }
    if (argc == 3) {
        int dir = open(argv[2], O_RDONLY | O_DIRECTORY);
        int kept = dir < 0 ? -1 : openat(dir, "floor.apm", O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (kept < 0 || write(kept, gOld, kMapBytes) != kMapBytes || fsync(kept) != 0 || close(kept) != 0 ||
            fsync(dir) != 0 || close(dir) != 0) {
            perror(argv[2]);
            return 1;
        }
    }
    if (pwrite(fd, gOld, kMapBytes, 0) != kMapBytes || fdatasync(fd) != 0 ||
        pread(fd, gBack, kMapBytes, 0) != kMapBytes || memcmp(gOld, gBack, kMapBytes) != 0) {
        perror(argv[1]);
        return 1;
    }
    return close(fd) == 0 ? 0 : 1;
}
