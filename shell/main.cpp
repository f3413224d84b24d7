// SPDX-License-Identifier: GPL-2.0-or-later
// The application's entry point.
#include "shell/Startup.h"

int main(int argc, char** argv) { return CapacityExtenderMain(argc, argv); }
