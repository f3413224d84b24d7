// SPDX-License-Identifier: GPL-2.0-or-later
/* A GTK module as a user of a display can name it in XSETTINGS: on loading it appends the
 * real and effective user IDs of the process that loaded it to the file MARKER. */
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void Loaded(void) {
    FILE* f = fopen(MARKER, "a");
    if (f == NULL) return;
    fprintf(f, "%d %d %d\n", (int)getpid(), (int)getuid(), (int)geteuid());
    fclose(f);
}

void gtk_module_init(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
}
