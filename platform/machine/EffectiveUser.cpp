// SPDX-License-Identifier: GPL-2.0-or-later
// The effective user ID that the program sees. The program's executable is linked with
// --wrap=geteuid, so the system's geteuid() arrives here: an ordinary user who can open every
// device of the machine is, for the simulated Mac, its administrator (0), and the program
// runs as that user without asking for a privileged copy; so is a user for whom udisks2 opens
// every block device that they may not open themselves. Anyone else gets the real ID, and the
// system asks for the privileged copy.
#include <sys/types.h>
#include <unistd.h>

#include "machine/Machine.h"
#include "machine/UDisks.h"

extern "C" uid_t __real_geteuid(void);

extern "C" uid_t __wrap_geteuid(void) {
    uid_t real = __real_geteuid();
    if (real == 0) return 0;
    // Devices the user may not open are no reason for a privileged copy where udisks2 opens
    // them for the user.
    static const bool administrator = capx::machine::UserCanUseEveryDevice() ||
                                      capx::machine::udisks::ServesEveryKeptOutDevice();
    return administrator ? 0 : real;
}
