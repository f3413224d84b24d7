// SPDX-License-Identifier: GPL-2.0-or-later
// Basic Mac types: fixed-width integers, Boolean, status codes, four-character codes and
// length-prefixed strings. Shared by every framework of the platform.
#ifndef CAPX_MACTYPES_H
#define CAPX_MACTYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;

typedef float Float32;
typedef double Float64;

typedef unsigned char Boolean;

typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 OSType;
typedef UInt32 FourCharCode;
typedef UInt32 ResType;
typedef UInt32 ByteCount;
typedef UInt32 ItemCount;
typedef UInt32 OptionBits;
typedef SInt32 Size;
typedef UInt32 UTF32Char;
typedef UInt16 UniChar;
typedef UInt32 UniCharCount;
typedef SInt16 ScriptCode;

typedef char* Ptr;
// Handles, like every Carbon reference type here, are 32-bit numbers in the layer's own tables.
typedef UInt32 Handle;

typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char Str27[28];
typedef unsigned char Str15[16];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;
typedef const unsigned char* ConstStr63Param;
typedef const unsigned char* ConstStr31Param;

typedef void (*ProcPtr)(void);

enum { noErr = 0 };
enum {
    paramErr = -50,
    memFullErr = -108,
    nilHandleErr = -109,
    fnfErr = -43,
    ioErr = -36,
    nsvErr = -35,
    eofErr = -39,
    unimpErr = -4,
    resNotFound = -192,
    dirNFErr = -120,
    afpItemNotFound = -5012
};

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A four-character code from a literal: FOUR_CHAR_CODE('popb') is written as 'popb' in C++,
// which g++ accepts as a multi-character constant of that big-endian value.
#define FOUR_CHAR_CODE(x) ((UInt32)(x))

#endif
