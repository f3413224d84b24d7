// SPDX-License-Identifier: GPL-2.0-or-later
/* An XSETTINGS manager for a test display: it owns _XSETTINGS_S0 and names one setting,
 * Gtk/Modules, whose value is argv[1], as a user of the display can. It prints "ready" once
 * the selection is its own and stays until it is ended. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static size_t Padded(size_t n) { return (n + 3) & ~(size_t)3; }

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: owner MODULES\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fprintf(stderr, "owner: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(d);
    Window w = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    Atom selection = XInternAtom(d, "_XSETTINGS_S0", False);
    Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
    Atom manager = XInternAtom(d, "MANAGER", False);

    const char* name = "Gtk/Modules";
    const char* value = argv[1];
    size_t nameLength = strlen(name), valueLength = strlen(value);
    size_t size = 12 + 4 + Padded(nameLength) + 4 + 4 + Padded(valueLength);
    unsigned char* data = calloc(1, size);
    unsigned char* p = data;
    int little = 1;
    *p = *(unsigned char*)&little ? 0 : 1; /* LSBFirst 0, MSBFirst 1: this machine's order */
    p += 4;
    unsigned int serial = 1, count = 1;
    memcpy(p, &serial, 4), p += 4;
    memcpy(p, &count, 4), p += 4;
    *p = 1; /* XSettingsTypeString */
    p += 2;
    unsigned short n16 = (unsigned short)nameLength;
    memcpy(p, &n16, 2), p += 2;
    memcpy(p, name, nameLength), p += Padded(nameLength);
    unsigned int lastChange = 0, n32 = (unsigned int)valueLength;
    memcpy(p, &lastChange, 4), p += 4;
    memcpy(p, &n32, 4), p += 4;
    memcpy(p, value, valueLength);

    XChangeProperty(d, w, settings, settings, 8, PropModeReplace, data, (int)size);
    XSetSelectionOwner(d, selection, w, CurrentTime);
    if (XGetSelectionOwner(d, selection) != w) {
        fprintf(stderr, "owner: the selection is not ours\n");
        return 1;
    }
    XClientMessageEvent m;
    memset(&m, 0, sizeof m);
    m.type = ClientMessage;
    m.window = root;
    m.message_type = manager;
    m.format = 32;
    m.data.l[0] = CurrentTime;
    m.data.l[1] = (long)selection;
    m.data.l[2] = (long)w;
    XSendEvent(d, root, False, StructureNotifyMask, (XEvent*)&m);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
    }
}
