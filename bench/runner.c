// SPDX-License-Identifier: GPL-2.0-or-later
/* Times whole processes side by side: runs each case in turn (A B A B ...) for a number of
 * rounds and prints, per case, the median and minimum wall time from fork to exit, the median
 * peak resident memory and the median CPU time (user + system, of the process and the children
 * it waited for), both from wait4's rusage, one line each:
 *
 *   LABEL median_ms min_ms median_rss_kib runs median_cpu_ms
 *
 * Usage: runner ROUNDS WARMUP CASE [:: CASE ...]
 *   CASE = [-l LABEL] [-p PREP] [-i STDIN] [-e NAME=VALUE]... PROGRAM [ARG...]
 * PREP is a shell command run (untimed) before every run of its case, e.g. to put an image
 * back as it was; STDIN is a file given to the program as standard input; standard output and
 * error go to /dev/null. The first WARMUP rounds are run but not counted. A run that exits
 * with a non-zero status stops the measurement (status 1), so that a failing program is never
 * timed as a fast one. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCases = 12, kMaxEnv = 16, kMaxRounds = 10000 };

struct Case {
    const char* label;
    const char* prep;
    const char* input;
    const char* env[kMaxEnv];
    int envCount;
    char** argv;
    double ms[kMaxRounds];
    double cpu[kMaxRounds];
    long rss[kMaxRounds];
};

static struct Case gCases[kMaxCases];

static int CompareDouble(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static int CompareLong(const void* a, const void* b) {
    long x = *(const long*)a, y = *(const long*)b;
    return x < y ? -1 : x > y;
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double Median(double* values, int n) {
    qsort(values, (size_t)n, sizeof values[0], CompareDouble);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static double Milliseconds(struct timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

/* One run of the case: wall and CPU milliseconds and peak RSS (KiB); false when it failed. */
static int RunOnce(struct Case* c, double* ms, double* cpu, long* rss) {
    if (c->prep != NULL && system(c->prep) != 0) {
        fprintf(stderr, "runner: %s: the preparation failed: %s\n", c->label, c->prep);
        return 0;
    }
    double start = Now();
    pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        int in = open(c->input != NULL ? c->input : "/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (int i = 0; i < c->envCount; i++) putenv((char*)c->env[i]);
        execvp(c->argv[0], c->argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 0;
    *ms = Now() - start;
    *rss = usage.ru_maxrss;
    *cpu = Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "runner: %s: %s ended with status %d\n", c->label, c->argv[0],
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: runner ROUNDS WARMUP CASE [:: CASE ...]\n");
        return 2;
    }
    int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
    if (rounds < 1 || rounds > kMaxRounds || warmup < 0) {
        fprintf(stderr, "runner: ROUNDS must be 1 to %d, WARMUP 0 or more\n", kMaxRounds);
        return 2;
    }
    int n = 0;
    for (int i = 3; i < argc && n < kMaxCases; n++) {
        struct Case* c = &gCases[n];
        static char labels[kMaxCases][16];
        snprintf(labels[n], sizeof labels[n], "case%d", n + 1);
        c->label = labels[n];
        for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] != '\0' && argv[i][2] == '\0'; i += 2) {
            switch (argv[i][1]) {
                case 'l': c->label = argv[i + 1]; break;
                case 'p': c->prep = argv[i + 1]; break;
                case 'i': c->input = argv[i + 1]; break;
                case 'e':
                    if (c->envCount < kMaxEnv) c->env[c->envCount++] = argv[i + 1];
                    break;
                default: fprintf(stderr, "runner: unknown option %s\n", argv[i]); return 2;
            }
        }
        int end = i;
        while (end < argc && strcmp(argv[end], "::") != 0) end++;
        if (end == i) {
            fprintf(stderr, "runner: %s names no program\n", c->label);
            return 2;
        }
        argv[end < argc ? end : argc] = NULL; /* argv[argc] is already null */
        c->argv = &argv[i];
        i = end + 1;
    }
    for (int r = 0; r < warmup + rounds; r++) {
        for (int k = 0; k < n; k++) {
            double ms, cpu;
            long rss;
            if (!RunOnce(&gCases[k], &ms, &cpu, &rss)) return 1;
            if (r >= warmup) {
                gCases[k].ms[r - warmup] = ms;
                gCases[k].cpu[r - warmup] = cpu;
                gCases[k].rss[r - warmup] = rss;
            }
        }
    }
    for (int k = 0; k < n; k++) {
        struct Case* c = &gCases[k];
        qsort(c->rss, (size_t)rounds, sizeof c->rss[0], CompareLong);
        double median = Median(c->ms, rounds), cpu = Median(c->cpu, rounds);
        printf("%s %.3f %.3f %ld %d %.3f\n", c->label, median, c->ms[0], c->rss[rounds / 2], rounds, cpu);
    }
    return 0;
}
