// SPDX-License-Identifier: GPL-2.0-or-later
// Authorization: starting a program with administrator privileges.
#ifndef CAPX_AUTHORIZATION_H
#define CAPX_AUTHORIZATION_H

#include <stdio.h>

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// An opaque handle: callers hold the pointer and pass it back to the calls below, since the
// structure behind it is not defined here.
typedef const struct AuthorizationOpaqueRef* AuthorizationRef;
typedef UInt32 AuthorizationFlags;

// One named entry; value is untyped, so valueLength has to give its size in bytes.
typedef struct AuthorizationItem {
    const char* name;
    UInt32 valueLength;
    void* value;
    UInt32 flags;
} AuthorizationItem;
// A counted array: items points to count entries, with no end marker. Rights and environments
// share this layout, so the compiler does not tell the two apart.
typedef struct AuthorizationItemSet {
    UInt32 count;
    AuthorizationItem* items;
} AuthorizationItemSet;
typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

// Single bits, to be combined with |: interaction plus extended rights is 1 | 2 = 3.
enum {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0,
    kAuthorizationFlagExtendRights = 1 << 1,
    kAuthorizationFlagDestroyRights = 1 << 3
};
// Results in OSStatus form: zero is success, the failures are negative.
enum {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInternal = -60008,
    errAuthorizationToolExecuteFailure = -60031
};

// The handle comes back through authorization; the return value carries the status.
OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
// Ends the use of a handle from AuthorizationCreate.
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);
// Starts pathToTool as root with the arguments (a null-terminated list), without a shell;
// does not wait for it.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

#ifdef __cplusplus
}
#endif

#endif
