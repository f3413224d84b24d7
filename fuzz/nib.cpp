// SPDX-License-Identifier: GPL-2.0-or-later
// The nib reader on arbitrary main.nib files. A malformed nib ends the program with one line
// and status 1; here that end comes back to the target as a refusal instead.
//
// Holds for every input:
// - the nib is read or refused with status 1, nothing else ends the process;
// - a nib that is read makes its windows and menu bar as the program asks for them (noErr,
//   or "no such object" when the nib has none of that name); every control of a window is
//   found by its ControlID and holds a value within its range.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/CoreFoundation/CFBundlePrivate.h"

namespace {

struct NibRefused {
    int status;
};

bool gReading = false;

void CheckWindow(IBNibRef nib, CFStringRef name) {
    WindowRef window = 0;
    OSStatus status = CreateWindowFromNib(nib, name, &window);
    FUZZ_CHECK(status == noErr || status == kIBCarbonRuntimeCantFindObject, "CreateWindowFromNib answers %d",
               (int)status);
    if (status != noErr) return;
    FUZZ_CHECK(window != 0, "a window made without a reference");
    const OSType kinds[] = {'push', 'popb', 'stxt', 'icon'};
    for (OSType signature : kinds) {
        for (SInt32 number = -1; number <= 4; number++) {
            ControlRef control = capx::headless::FindControl(window, signature, number);
            if (control == 0) continue;
            ControlID id = {signature, number};
            ControlRef found = 0;
            FUZZ_CHECK(GetControlByID(window, &id, &found) == noErr && found == control,
                       "GetControlByID does not find the control the window holds");
            SInt32 value = capx::headless::ControlValue(control);
            FUZZ_CHECK(
                capx::headless::ControlMinimum(control) <= value && value <= capx::headless::ControlMaximum(control),
                "a control's value %d lies outside its range", (int)value);
        }
    }
}

}  // namespace

// Every exit while a nib is read is the reader's refusal.
extern "C" void __real_exit(int status);
extern "C" void __wrap_exit(int status) {
    if (gReading) {
        gReading = false;
        throw NibRefused{status};
    }
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        std::string dir = capx::fuzz::Scratch() + "/nib";
        mkdir(dir.c_str(), 0755);
        capx::cf::SetMainBundlePathForTesting(dir.c_str());
        capx::headless::Reset();
        return dir;
    }();
    capx::fuzz::WriteFileBytes(folder + "/main.nib", data, size);

    IBNibRef nib = 0;
    OSStatus status = 0;
    gReading = true;
    try {
        status = CreateNibReference(CFSTR("main"), &nib);
        gReading = false;
    } catch (const NibRefused& refused) {
        FUZZ_CHECK(refused.status == 1, "a refused nib ends the program with status %d", refused.status);
        return 0;
    }
    FUZZ_CHECK(status == noErr && nib != 0, "CreateNibReference answers %d without ending the program", (int)status);
    CheckWindow(nib, CFSTR("MainWindow"));
    CheckWindow(nib, CFSTR("AboutWindow"));
    OSStatus menu = SetMenuBarFromNib(nib, CFSTR("MainMenu"));
    FUZZ_CHECK(menu == noErr || menu == kIBCarbonRuntimeCantFindObject, "SetMenuBarFromNib answers %d", (int)menu);
    DisposeNibReference(nib);
    capx::headless::Reset();
    return 0;
}
