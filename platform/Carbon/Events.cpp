// SPDX-License-Identifier: GPL-2.0-or-later
// Carbon Event Manager: handlers on the application and window targets, event parameters,
// dispatch with the standard handling of what handlers leave, and the application event loop.
#include <string.h>

#include "platform/Carbon/UIModelPrivate.h"

using namespace capx::carbon;

namespace {

// Keeps events and handlers in the shared Model and carries each event to whoever should answer
// it. SendEvent and SendEventToEventTarget both end in Dispatch, which tries the target's
// handlers, then the application's, then StandardHandling; eventNotHandledErr is the result that
// passes an event on. Objects are named by handles that hold an index, and a handler may release,
// remove or install things while it runs, so whatever is needed after a handler call is looked up
// again. An event lives from NewEvent until ReleaseEvent drops its last reference.
const EventTargetRef kApplicationTarget = MakeHandle(kObjTarget, 0);

// Returns null for a handle of another kind and for an event already erased, so callers can use it
// to test a reference again after handlers have run.
Event* GetEvent(EventRef ref) {
    long i = HandleIndex(ref, kObjEvent);
    if (i < 0) return nullptr;
    auto& events = TheModel().events;
    auto it = events.find(static_cast<UInt32>(i));
    return it != events.end() ? &it->second : nullptr;
}

// Index 0 is the application and window n has index n + 1, so target index 3 stands for window 2.
// A window target is valid only while GetWindow still finds its window.
bool ValidTarget(EventTargetRef target) {
    long i = HandleIndex(target, kObjTarget);
    if (i < 0) return false;
    if (i == 0) return true;
    return GetWindow(MakeHandle(kObjWindow, static_cast<size_t>(i - 1))) != nullptr;
}

// The window a window target stands for; 0 for the application target.
WindowRef TargetWindow(EventTargetRef target) {
    long i = HandleIndex(target, kObjTarget);
    return i > 0 ? MakeHandle(kObjWindow, static_cast<size_t>(i - 1)) : 0;
}

// A handler installed with an empty type list matches nothing.
bool Wants(const Handler& h, UInt32 eventClass, UInt32 eventKind) {
    for (const EventTypeSpec& t : h.types)
        if (t.eventClass == eventClass && t.eventKind == eventKind) return true;
    return false;
}

// Calls the handlers installed on one target, newest first, until one takes the event.
OSStatus DispatchToTarget(EventTargetRef target, EventRef event, UInt32 eventClass, UInt32 eventKind) {
    // Handlers may install others while they run: take the ones that apply now.
    std::vector<size_t> chosen;
    const auto& handlers = TheModel().handlers;
    // The index is unsigned, so it is tested before it is lowered: three handlers are visited as
    // 2, 1, 0, and an empty list ends at once.
    for (size_t i = handlers.size(); i-- > 0;)
        if (handlers[i].live && handlers[i].target == target && Wants(handlers[i], eventClass, eventKind))
            chosen.push_back(i);
    for (size_t i : chosen) {
        if (i >= TheModel().handlers.size() || !TheModel().handlers[i].live) continue;  // removed meanwhile
        const Handler& h = TheModel().handlers[i];
        // The fields are copied out before the call, because a handler that installs another grows
        // the list and may leave h dangling.
        EventHandlerUPP proc = h.proc;
        void* userData = h.userData;
        OSStatus result = proc(MakeHandle(kObjHandler, i), event, userData);
        // Any other result takes the event, errors included: a handler that returns 1234 ends the
        // search and 1234 goes back to the sender.
        if (result != eventNotHandledErr) return result;
    }
    return eventNotHandledErr;
}

// What the platform does with an event no handler took.
OSStatus StandardHandling(EventTargetRef target, const Event& e) {
    if (e.eventClass == kEventClassCommand && e.eventKind == kEventCommandProcess) {
        auto it = e.params.find(kEventParamDirectObject);
        // The size is tested before the copy; a command with no direct object, or one of another
        // size, is left unhandled.
        if (it != e.params.end() && it->second.bytes.size() == sizeof(HICommand)) {
            HICommand command;
            memcpy(&command, it->second.bytes.data(), sizeof(command));
            if (command.commandID == kHICommandQuit) {
                QuitApplicationEventLoop();
                return noErr;
            }
        }
        return eventNotHandledErr;
    }
    if (e.eventClass == kEventClassWindow && e.eventKind == kEventWindowClose) {
        WindowRef window = TargetWindow(target);
        // A handler may have disposed of the window before declining the event, so it is looked up
        // once more.
        if (window != 0 && GetWindow(window) != nullptr) {
            HideWindow(window);
            return noErr;
        }
    }
    return eventNotHandledErr;
}

// A new event with one reference; its number is one no live event has.
EventRef NewEvent(UInt32 eventClass, UInt32 eventKind) {
    Model& m = TheModel();
    // Events live only while they are used, so their numbers may come round again.
    while (m.events.count(m.nextEvent) != 0) m.nextEvent = (m.nextEvent + 1) % 0xFFFFFEu;
    UInt32 index = m.nextEvent;
    // Numbers run from 0 to 0xFFFFFD and then start again at 0; the loop above steps over those
    // still in use.
    m.nextEvent = (m.nextEvent + 1) % 0xFFFFFEu;
    Event e;
    e.eventClass = eventClass;
    e.eventKind = eventKind;
    m.events[index] = e;
    return MakeHandle(kObjEvent, index);
}

// Dispatch: the target's handlers, then the application's, then the standard handling.
OSStatus Dispatch(EventRef ref, EventTargetRef target) {
    Event* e = GetEvent(ref);
    if (e == nullptr || !ValidTarget(target)) return paramErr;
    // Copied now because e may dangle once a handler has released the event.
    UInt32 eventClass = e->eventClass, eventKind = e->eventKind;
    OSStatus result = DispatchToTarget(target, ref, eventClass, eventKind);
    // Without the second test, an event sent to the application would run its handlers twice.
    if (result == eventNotHandledErr && target != kApplicationTarget)
        result = DispatchToTarget(kApplicationTarget, ref, eventClass, eventKind);
    if (result == eventNotHandledErr) {
        // If a handler dropped the last reference, the event is gone and the result stays
        // eventNotHandledErr.
        Event* still = GetEvent(ref);
        if (still != nullptr) {
            // The standard handling gets a copy, so nothing it calls can erase the event it is
            // reading.
            Event copy = *still;
            result = StandardHandling(target, copy);
        }
    }
    return result;
}

}  // namespace

namespace capx::carbon {

OSStatus SendEvent(EventTargetRef target, UInt32 eventClass, UInt32 eventKind, EventParamType directType,
                   const void* direct, UInt32 directSize) {
    // Refused before NewEvent, so a bad target leaves no event behind.
    if (!ValidTarget(target)) return paramErr;
    EventRef ref = NewEvent(eventClass, eventKind);
    if (direct != nullptr) SetEventParameter(ref, kEventParamDirectObject, directType, directSize, direct);
    OSStatus result = Dispatch(ref, target);
    // Drops the reference NewEvent made; the event outlives this call only if a handler retained
    // it.
    ReleaseEvent(ref);
    return result;
}

OSStatus SendCommand(MenuCommand commandID, MenuRef menu, MenuItemIndex item) {
    HICommand command;
    // The struct is stored as raw bytes, so all of it is given a value first.
    memset(&command, 0, sizeof(command));
    command.attributes = menu != 0 ? static_cast<UInt32>(kHICommandFromMenu) : 0;
    command.commandID = commandID;
    command.menu.menuRef = menu;
    command.menu.menuItemIndex = item;
    // A command goes to the front window first, then to the application.
    WindowRef front = FrontWindow();
    EventTargetRef target = front != 0 ? GetWindowEventTarget(front) : kApplicationTarget;
    return SendEvent(target, kEventClassCommand, kEventCommandProcess, typeHICommand, &command, sizeof(command));
}

OSStatus SendWindowClose(WindowRef window) {
    if (GetWindow(window) == nullptr) return paramErr;
    return SendEvent(GetWindowEventTarget(window), kEventClassWindow, kEventWindowClose, typeWindowRef, &window,
                     sizeof(window));
}

OSStatus SendControlHit(ControlRef control) {
    Control* c = GetControl(control);
    if (c == nullptr) return paramErr;
    // Only the control's existence is tested here, not whether it is active.
    WindowRef owner = c->owner;
    return SendEvent(GetWindowEventTarget(owner), kEventClassControl, kEventControlHit, typeControlRef, &control,
                     sizeof(control));
}

}  // namespace capx::carbon

extern "C" {

// The UPP is the routine's own pointer; nothing is allocated, which is why disposing of it does
// nothing.
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine) { return userRoutine; }

void DisposeEventHandlerUPP(EventHandlerUPP userUPP) {}

EventTargetRef GetApplicationEventTarget(void) { return kApplicationTarget; }

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef) {
    // Cleared first, so a refused install leaves 0 in the caller's variable.
    if (outRef != nullptr) *outRef = 0;
    if (!ValidTarget(inTarget) || inHandler == nullptr || (inNumTypes > 0 && inList == nullptr)) return paramErr;
    Handler h;
    h.target = inTarget;
    h.proc = inHandler;
    // The list is copied, so the caller's array may be a local one.
    h.types.assign(inList, inList + inNumTypes);
    h.userData = inUserData;
    Model& m = TheModel();
    m.handlers.push_back(h);
    if (outRef != nullptr) *outRef = MakeHandle(kObjHandler, m.handlers.size() - 1);
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef) {
    long i = HandleIndex(inHandlerRef, kObjHandler);
    auto& handlers = TheModel().handlers;
    if (i < 0 || static_cast<size_t>(i) >= handlers.size() || !handlers[i].live) return paramErr;
    // The slot stays in the list, so the indexes in other handler references and in a dispatch
    // under way keep their meaning. Removing the same handler again finds it dead and gives
    // paramErr.
    handlers[i].live = false;
    return noErr;
}

OSStatus CreateEvent(CFAllocatorRef inAllocator, UInt32 inClassID, UInt32 kind, EventTime when, EventAttributes flags,
                     EventRef* outEvent) {
    if (outEvent == nullptr) return paramErr;
    *outEvent = NewEvent(inClassID, kind);
    return noErr;
}

EventRef RetainEvent(EventRef inEvent) {
    if (Event* e = GetEvent(inEvent)) ++e->refCount;
    return inEvent;
}

void ReleaseEvent(EventRef inEvent) {
    Event* e = GetEvent(inEvent);
    if (e == nullptr) return;
    // The last release erases the event, and its number becomes free for NewEvent.
    if (--e->refCount <= 0) TheModel().events.erase(static_cast<UInt32>(HandleIndex(inEvent, kObjEvent)));
}

OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType, UInt32 inSize,
                           const void* inDataPtr) {
    Event* e = GetEvent(inEvent);
    if (e == nullptr || (inSize > 0 && inDataPtr == nullptr)) return paramErr;
    EventParam p;
    p.type = inType;
    if (inSize > 0) p.bytes.assign(static_cast<const UInt8*>(inDataPtr), static_cast<const UInt8*>(inDataPtr) + inSize);
    // Setting a name again replaces its type and bytes; a size of 0 stores an empty parameter.
    e->params[inName] = p;
    return noErr;
}

OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget) {
    if (GetEvent(inEvent) == nullptr) return paramErr;
    RetainEvent(inEvent);  // a handler may release the caller's reference
    OSStatus result = Dispatch(inEvent, inTarget);
    // Undoes the retain above; if a handler released the caller's reference, the event ends here.
    ReleaseEvent(inEvent);
    return result;
}

UInt32 GetEventClass(EventRef inEvent) {
    Event* e = GetEvent(inEvent);
    return e != nullptr ? e->eventClass : 0;
}

UInt32 GetEventKind(EventRef inEvent) {
    Event* e = GetEvent(inEvent);
    return e != nullptr ? e->eventKind : 0;
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, UInt32 inBufferSize, UInt32* outActualSize, void* outData) {
    Event* e = GetEvent(inEvent);
    if (e == nullptr) return paramErr;
    auto it = e->params.find(inName);
    if (it == e->params.end()) return eventParameterNotFoundErr;
    const EventParam& p = it->second;
    // Nothing is converted: the type must match exactly unless the caller asks for typeWildCard.
    if (inDesiredType != p.type && inDesiredType != typeWildCard) return errAECoercionFail;
    if (outActualType != nullptr) *outActualType = p.type;
    UInt32 size = static_cast<UInt32>(p.bytes.size());
    // Written before the buffer is looked at, so a caller can pass no buffer and size 0 to learn
    // how much room is needed.
    if (outActualSize != nullptr) *outActualSize = size;
    if (outData == nullptr) return inBufferSize == 0 ? static_cast<OSStatus>(noErr) : static_cast<OSStatus>(paramErr);
    // Never more than the caller's buffer holds.
    if (inBufferSize < size) {
        // For a 14-byte HICommand and a 2-byte buffer, two bytes are copied and outActualSize
        // still says 14.
        memcpy(outData, p.bytes.data(), inBufferSize);
        return errAEBufferTooSmall;
    }
    memcpy(outData, p.bytes.data(), size);
    return noErr;
}

void RunApplicationEventLoop(void) {
    Model& m = TheModel();
    // A call made from inside the running loop returns at once.
    if (m.loopRunning) return;
    m.loopRunning = true;
    // A quit asked for before the loop starts is forgotten here.
    m.quitRequested = false;
    if (auto run = capx::carbon::CurrentBackend().runEventLoop) run();
    TheModel().loopRunning = false;
}

void QuitApplicationEventLoop(void) {
    // Set before the backend is told, so its quit function already sees the flag.
    TheModel().quitRequested = true;
    if (auto quit = capx::carbon::CurrentBackend().quitEventLoop) quit();
}

}  // extern "C"
