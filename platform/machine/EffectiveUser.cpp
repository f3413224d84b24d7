// The effective user ID that the program sees. The program's executable is linked with
// --wrap=geteuid, so the system's geteuid() arrives here: an ordinary user who can open every
// device of the machine is, for the simulated Mac, its administrator (0), and the program
// runs as that user without asking for a privileged copy. Anyone else gets the real ID, and
// the system asks for the privileged copy.
#include <sys/types.h>
#include <unistd.h>

#include "machine/Machine.h"

extern "C" uid_t __real_geteuid(void);

extern "C" uid_t __wrap_geteuid(void) {
    uid_t real = __real_geteuid();
    if (real == 0) return 0;
    static const bool administrator = capx::machine::UserCanUseEveryDevice();
    return administrator ? 0 : real;
}
