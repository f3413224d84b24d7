// The demo machine: a description and sparse disk images of drives worth trying the
// utility on, written on first use when CAPX_MACHINE names no machine.
#include "machine/Machine.h"

namespace capx::machine {

bool WriteDemoMachine(const std::string& dir, std::string* error) {
    if (error != nullptr)
        *error = "the demo machine is not part of this build yet; set CAPX_MACHINE to a machine description";
    return false;
}

}  // namespace capx::machine
