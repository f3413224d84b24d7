// SPDX-License-Identifier: GPL-2.0-or-later
// Application bundles: resources and localized strings.
#ifndef CAPX_CFBUNDLE_H
#define CAPX_CFBUNDLE_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

CF_EXTERN_C_BEGIN

typedef struct __CFBundle* CFBundleRef;

CFTypeID CFBundleGetTypeID(void);
// The bundle that holds the running executable (X.app/Contents/MacOS/X); without one, the
// executable's own folder stands as the bundle and as its resources directory.
CFBundleRef CFBundleGetMainBundle(void);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// The resource name.type (in subDirName of the resources directory when given); null when
// there is no such file.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
// Contents/Info.plist of the bundle, owned by the bundle; null when it has none.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// The value of key in tableName.strings (Localizable.strings when tableName is null) of the
// language the environment prefers, else of English, else value (else key, when value is null
// or empty). A new string.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value, CFStringRef tableName);

#define CFCopyLocalizedString(key, comment) CFBundleCopyLocalizedString(CFBundleGetMainBundle(), (key), (key), NULL)

CF_EXTERN_C_END

#endif
