// SPDX-License-Identifier: GPL-2.0-or-later
// Test hooks of the bundle code, for tests only (system code never includes this header).
#ifndef CAPX_CF_BUNDLE_PRIVATE_H
#define CAPX_CF_BUNDLE_PRIVATE_H

namespace capx::cf {

// Points the main bundle at bundlePath: an "X.app" folder (resources in X.app/Contents/Resources)
// or any other folder (which is then its own resources directory). Null goes back to the bundle
// of the running executable. The CFBundleRef that CFBundleGetMainBundle answers stays the same
// object; it follows the new path, and localized-string tables are read afresh.
void SetMainBundlePathForTesting(const char* bundlePathOrNull);

}  // namespace capx::cf

#endif
