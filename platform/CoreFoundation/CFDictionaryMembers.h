// SPDX-License-Identifier: GPL-2.0-or-later
// A dictionary's keys and values, in its order, for a walk over all of them: on the stack for
// the small dictionaries that nearly all are, on the heap past that.
#ifndef CAPX_CF_DICTIONARY_MEMBERS_H
#define CAPX_CF_DICTIONARY_MEMBERS_H

#include <CoreFoundation/CoreFoundation.h>

#include <vector>

namespace capx::cf {

class DictionaryMembers {
public:
    explicit DictionaryMembers(CFDictionaryRef dict) : n_(CFDictionaryGetCount(dict)) {
        if (n_ > kSmall) {
            large_.resize(2 * static_cast<size_t>(n_));
            keys_ = large_.data();
        }
        CFDictionaryGetKeysAndValues(dict, keys_, keys_ + n_);
    }
    DictionaryMembers(const DictionaryMembers&) = delete;
    DictionaryMembers& operator=(const DictionaryMembers&) = delete;

    CFIndex Count() const { return n_; }
    const void** Keys() { return keys_; }
    const void** Values() { return keys_ + n_; }

private:
    static constexpr CFIndex kSmall = 16;
    CFIndex n_;
    const void* small_[2 * kSmall];
    std::vector<const void*> large_;
    const void** keys_ = small_;
};

}  // namespace capx::cf

#endif
