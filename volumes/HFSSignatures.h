// SPDX-License-Identifier: GPL-2.0-or-later
// The signature words of the HFS family's volume headers and where they lie: the one table
// that the volume reader, the file-system names and the revert's volume guard all read.
// A word is the header's first two bytes, big-endian on disk, taken as a host-order number.
#ifndef CAPX_VOLUMES_HFSSIGNATURES_H
#define CAPX_VOLUMES_HFSSIGNATURES_H

#include <Carbon/Carbon.h>

enum {
    kHFSSigWord = 0x4244,      // 'BD': an HFS master directory block
    kHFSPlusSigWord = 0x482B,  // 'H+': an HFS Plus volume header
    kHFSXSigWord = 0x4858,     // 'HX': an HFSX volume header (HFS Plus with case-sensitive names)
    kHFSHeaderBlock = 2        // every one of them lies in 512-byte block 2 (byte 1024) of its volume
};

// True when sigWord begins a volume header of the HFS family.
static inline Boolean IsHFSFamilySignature(UInt16 sigWord) {
    static const UInt16 kHFSFamilySignatures[] = {kHFSSigWord, kHFSPlusSigWord, kHFSXSigWord};
    for (UInt16 known : kHFSFamilySignatures)
        if (sigWord == known) return true;
    return false;
}

#endif
