// SPDX-License-Identifier: GPL-2.0-or-later
// The platform's own alerts (Notices.h).
#include "platform/Carbon/Notices.h"

#include <stdio.h>
#include <string.h>

#include <Carbon/Carbon.h>

#include "machine/Machine.h"
#include "machine/UDisks.h"
#include "platform/Carbon/UIBackend.h"
#include "platform/CoreFoundation/CFLocalizedText.h"

namespace capx::carbon {
namespace {

CFStringRef Text(const std::string& utf8) {
    return CFStringCreateWithCString(kCFAllocatorDefault, utf8.c_str(), kCFStringEncodingUTF8);
}

std::string Fill(const std::string& text, const std::string& value) {
    size_t at = text.find("%@");
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

void Refused(const std::string& path, const std::string& why) {
    fprintf(stderr, "capacity-extender: %s: %s\n", path.c_str(), why.c_str());
    fflush(stderr);
    std::string explanation = why;
    if (!explanation.empty() && explanation[0] >= 'a' && explanation[0] <= 'z')
        explanation[0] = static_cast<char>(explanation[0] - 'a' + 'A');
    AlertUser(Fill(capx::cf::LocalizedUtf8("The drive %@ cannot be opened."), path), explanation + ".");
}

// A machine that does not load ends the program: from a window, the user sees why there.
void MachineStops(const std::string& line) {
    if (strcmp(capx::carbon::CurrentBackend().name, "gtk") != 0) return;  // the console has the line
    AlertUser(capx::cf::LocalizedUtf8("The machine cannot be loaded."), line);
}

}  // namespace

void AlertUser(const std::string& message, const std::string& explanation) {
    CFStringRef error = Text(message);
    CFStringRef more = explanation.empty() ? nullptr : Text(explanation);
    DialogRef alert = 0;
    if (error != nullptr && CreateStandardAlert(kAlertStopAlert, error, more, nullptr, &alert) == noErr) {
        SetWindowTitleWithCFString(GetDialogWindow(alert), CFSTR("Error"));  // shown localized
        DialogItemIndex hit = 0;
        RunStandardAlert(alert, nullptr, &hit);
    }
    if (more != nullptr) CFRelease(more);
    if (error != nullptr) CFRelease(error);
}

void InstallNotices() {
    machine::udisks::SetRefusalHandler(Refused);
    machine::SetStopNotice(MachineStops);
}

}  // namespace capx::carbon
