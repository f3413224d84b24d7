// SPDX-License-Identifier: GPL-2.0-or-later
// The platform's own texts for people (console lines, window texts, kernel notes): the main
// bundle's localized string for an English key, as UTF-8.
#ifndef CAPX_CF_LOCALIZEDTEXT_H
#define CAPX_CF_LOCALIZEDTEXT_H

#include <string>
#include <string_view>

namespace capx::cf {

// The text of key in the main bundle's default strings table, or key itself when the bundle
// has none or the text cannot be had.
std::string LocalizedUtf8(std::string_view key);

}  // namespace capx::cf

#endif
