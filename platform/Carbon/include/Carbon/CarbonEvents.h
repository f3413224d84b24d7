// SPDX-License-Identifier: GPL-2.0-or-later
// Carbon Event Manager.
#ifndef CAPX_CARBONEVENTS_H
#define CAPX_CARBONEVENTS_H

#include <Carbon/Controls.h>
#include <Carbon/MacWindows.h>
#include <Carbon/Menus.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares events, the handlers that receive them and the loop that runs them. A caller lists the
// events it wants as EventTypeSpec entries and installs a handler for them on a target; the
// handler then reads the class, kind and parameters from the EventRef it is given. Its status
// steers what follows, since eventNotHandledErr lets the event go on to the next taker. Events and
// handler registrations are 32-bit numbers here, not pointers.
typedef UInt32 EventRef;
typedef UInt32 EventHandlerCallRef;
typedef UInt32 EventHandlerRef;
typedef OSType EventParamName;
typedef OSType EventParamType;
typedef double EventTime;
typedef UInt32 EventAttributes;
enum { kEventAttributeNone = 0 };

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void* inUserData);
// The same type as the procedure pointer, so the two convert without a cast.
typedef EventHandlerProcPtr EventHandlerUPP;

typedef struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
} EventTypeSpec;

#pragma pack(push, 2)
// 14 bytes.
typedef struct HICommand {
    // kHICommandFromMenu here says that the menu fields below name the item chosen.
    UInt32 attributes;
    UInt32 commandID;
    struct {
        MenuRef menuRef;
        MenuItemIndex menuItemIndex;
    } menu;
} HICommand;
#pragma pack(pop)

// Four-character codes hold the first character in the highest byte: 'cmds' is 0x636D6473.
enum {
    kEventClassCommand = 'cmds',
    kEventClassApplication = 'appl',
    kEventClassWindow = 'wind',
    kEventClassControl = 'cntl',
    kEventClassMenu = 'menu'
};
// Kinds are unique only within their class: 1 is also kEventAppActivated and kEventControlHit, so
// a handler serving several classes must compare the class too.
enum { kEventCommandProcess = 1 };
enum { kEventAppActivated = 1, kEventAppDeactivated = 2, kEventAppQuit = 3 };
enum { kEventWindowClose = 72, kEventWindowClosed = 73 };
enum { kEventControlHit = 1 };
enum { kEventParamDirectObject = '----' };
enum { typeHICommand = 'hcmd', typeControlRef = 'ctrl', typeWindowRef = 'wind', typeWildCard = '****' };
enum { kHICommandOK = 'ok  ', kHICommandCancel = 'not!', kHICommandQuit = 'quit', kHICommandAbout = 'abou' };
enum { kHICommandFromMenu = 1 };
enum {
    eventNotHandledErr = -9874,
    eventParameterNotFoundErr = -9870,
    eventInternalErr = -9868,
    eventLoopQuitErr = -9876
};
enum { errAECoercionFail = -1700, errAEBufferTooSmall = -1741 };

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
void DisposeEventHandlerUPP(EventHandlerUPP userUPP);
EventTargetRef GetApplicationEventTarget(void);
// inNumTypes counts the entries of inList, not its bytes.
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
// Events made by hand (as for sending to a target): one reference, released with ReleaseEvent.
OSStatus CreateEvent(CFAllocatorRef inAllocator, UInt32 inClassID, UInt32 kind, EventTime when, EventAttributes flags,
                     EventRef* outEvent);
// Each retain needs its own ReleaseEvent.
EventRef RetainEvent(EventRef inEvent);
void ReleaseEvent(EventRef inEvent);
OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType, UInt32 inSize,
                           const void* inDataPtr);
// Through the target's handlers, then the application's, then the standard handling.
OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget);
UInt32 GetEventClass(EventRef inEvent);
UInt32 GetEventKind(EventRef inEvent);
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, UInt32 inBufferSize, UInt32* outActualSize, void* outData);
// Runs until QuitApplicationEventLoop.
void RunApplicationEventLoop(void);
void QuitApplicationEventLoop(void);

#define InstallApplicationEventHandler(h, n, l, u, r) \
    InstallEventHandler(GetApplicationEventTarget(), (h), (n), (l), (u), (r))
// GetWindowEventTarget answers 0 for a handle that gives no window, and that 0 is passed on as the
// target.
#define InstallWindowEventHandler(t, h, n, l, u, r) \
    InstallEventHandler(GetWindowEventTarget(t), (h), (n), (l), (u), (r))

#ifdef __cplusplus
}
#endif

#endif
