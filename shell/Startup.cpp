// Start-up, privilege elevation and shutdown. (Being written.)
#include "shell/Startup.h"

#include <stdio.h>

SInt32 CapacityExtenderMain(int argc, char** argv) {
    fprintf(stderr, "Capacity Extender: the start-up is not built yet.\n");
    return 0;
}
