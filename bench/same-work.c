// SPDX-License-Identifier: GPL-2.0-or-later
/* The same durable work as an extension, in plain C: the peer that makes the program's calls,
 * flush for flush, with none of the program's start (no machine description, no nib, no
 * strings, no registry, no survey of volumes).
 *
 *   same-work IMAGE BACKUPS-FOLDER NAME
 *
 * It opens the image through its folders without following a link, non-blocking first, and
 * locks it (flock); reads the 32 KiB map; makes the new map (the last entry of the map grows to
 * the end of the image and becomes Apple_HFS); takes the SHA-256 of the old and the new map;
 * opens the backups folder below BACKUPS-FOLDER the same way, making what is missing; creates
 * NAME-<UTC time>.apm (the old map) and .plist (the facts and both sums) with O_EXCL, starts
 * their write-back, fsyncs both and the folder; writes the map, fdatasyncs it, drops it from
 * the page cache and reads it back from the medium to compare. That is 3 fsync and 1
 * fdatasync, as the program makes. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kMapBytes = 32768, kBlock = 512, kMaxEntries = 63 };

static unsigned char gOld[kMapBytes], gNew[kMapBytes], gBack[kMapBytes];

/* ---- SHA-256 (FIPS 180-4) */

static const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void Sha256Block(uint32_t h[8], const unsigned char* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

/* The sum of a whole number of 64-byte blocks (the map is 512 of them), as 64 hex digits. */
static void Sha256Hex(const unsigned char* data, size_t n, char out[65]) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (size_t i = 0; i + 64 <= n; i += 64) Sha256Block(h, data + i);
    unsigned char last[64] = {0x80};
    uint64_t bits = (uint64_t)n * 8;
    for (int i = 0; i < 8; i++) last[63 - i] = (unsigned char)(bits >> (8 * i));
    Sha256Block(h, last);
    for (int i = 0; i < 8; i++) snprintf(out + 8 * i, 9, "%08x", h[i]);
}

/* ---- the map */

static uint32_t Get32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void Put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16), p[2] = (unsigned char)(v >> 8),
    p[3] = (unsigned char)v;
}

/* The last entry of the map grows to the end of the drive and becomes Apple_HFS. */
static int MakeNewMap(uint64_t driveBlocks) {
    memcpy(gNew, gOld, kMapBytes);
    unsigned char* first = gNew + kBlock;
    if (first[0] != 'P' || first[1] != 'M') return 0;
    uint32_t count = Get32(first + 4);
    if (count < 1 || count > kMaxEntries) return 0;
    unsigned char* last = gNew + kBlock * count;
    uint32_t start = Get32(last + 8);
    if (driveBlocks > 0xFFFFFFFFu || start >= driveBlocks) return 0;
    Put32(last + 12, (uint32_t)(driveBlocks - start));
    memset(last + 48, 0, 32);
    memcpy(last + 48, "Apple_HFS", 9);
    Put32(last + 84, (uint32_t)(driveBlocks - start));
    return 1;
}

/* ---- files */

/* Opens the folder (absolute) one component at a time without following a link, making what
 * is missing when make is set. */
static int OpenFolders(const char* path, int make) {
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char copy[4096];
    if (fd < 0 || snprintf(copy, sizeof copy, "%s", path) >= (int)sizeof copy) return -1;
    for (char* name = strtok(copy, "/"); name != NULL && fd >= 0; name = strtok(NULL, "/")) {
        int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make && mkdirat(fd, name, 0700) == 0)
            next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

static int Fail(const char* what) {
    fprintf(stderr, "same-work: %s: %s\n", what, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: same-work IMAGE BACKUPS-FOLDER NAME\n");
        return 2;
    }
    const char* image = argv[1];
    const char* slash = strrchr(image, '/');
    if (image[0] != '/' || slash == NULL) {
        fprintf(stderr, "same-work: the image must be an absolute path\n");
        return 2;
    }
    char folder[4096];
    snprintf(folder, sizeof folder, "%.*s", (int)(slash - image), image);
    int dir = OpenFolders(folder[0] != '\0' ? folder : "/", 0);
    int fd = dir < 0 ? -1 : openat(dir, slash + 1, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) close(dir);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(image);
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
        return Fail(image);
    if (pread(fd, gOld, kMapBytes, 0) != kMapBytes) return Fail(image);
    if (!MakeNewMap((uint64_t)st.st_size / kBlock)) {
        fprintf(stderr, "same-work: %s: no map to extend\n", image);
        return 1;
    }
    char oldSum[65], newSum[65];
    Sha256Hex(gOld, kMapBytes, oldSum);
    Sha256Hex(gNew, kMapBytes, newSum);

    char stamp[32], isoTime[32];
    time_t now = time(NULL);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    strftime(isoTime, sizeof isoTime, "%Y-%m-%dT%H:%M:%SZ", &utc);

    char backups[4096], apmName[256], plistName[256];
    snprintf(backups, sizeof backups, "%s/capacity-extender/backups", argv[2]);
    snprintf(apmName, sizeof apmName, "%s-%s.apm", argv[3], stamp);
    snprintf(plistName, sizeof plistName, "%s-%s.plist", argv[3], stamp);
    int folderFd = OpenFolders(backups, 1);
    if (folderFd < 0) return Fail(backups);
    int apm = openat(folderFd, apmName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int plist = openat(folderFd, plistName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (apm < 0 || plist < 0) return Fail(apmName);
    char facts[2048];
    int factsBytes = snprintf(facts, sizeof facts,
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                              "<plist version=\"1.0\">\n<dict>\n"
                              "\t<key>BSDName</key>\n\t<string>%s</string>\n"
                              "\t<key>DevicePath</key>\n\t<string>%s</string>\n"
                              "\t<key>SizeBytes</key>\n\t<integer>%lld</integer>\n"
                              "\t<key>Time</key>\n\t<string>%s</string>\n"
                              "\t<key>OldSHA256</key>\n\t<string>%s</string>\n"
                              "\t<key>NewSHA256</key>\n\t<string>%s</string>\n"
                              "</dict>\n</plist>\n",
                              argv[3], image, (long long)st.st_size, isoTime, oldSum, newSum);
    if (write(apm, gOld, kMapBytes) != kMapBytes || write(plist, facts, (size_t)factsBytes) != factsBytes)
        return Fail(apmName);
    (void)sync_file_range(apm, 0, 0, SYNC_FILE_RANGE_WRITE);
    (void)sync_file_range(plist, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (fsync(apm) != 0 || fsync(plist) != 0 || close(apm) != 0 || close(plist) != 0 || fsync(folderFd) != 0 ||
        close(folderFd) != 0)
        return Fail(apmName);

    if (pwrite(fd, gNew, kMapBytes, 0) != kMapBytes || fdatasync(fd) != 0) return Fail(image);
    (void)posix_fadvise(fd, 0, kMapBytes, POSIX_FADV_DONTNEED);
    if (pread(fd, gBack, kMapBytes, 0) != kMapBytes || memcmp(gNew, gBack, kMapBytes) != 0 || fstat(fd, &st) != 0)
        return Fail(image);
    if (close(fd) != 0) return Fail(image);
    printf("extended %s; the former map is kept in %s/%s\n", image, backups, apmName);
    return 0;
}
