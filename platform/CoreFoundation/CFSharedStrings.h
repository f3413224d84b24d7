// SPDX-License-Identifier: GPL-2.0-or-later
// The table of shared strings of the XML property list reader (CFXMLPropertyList.cpp): keys,
// and short strings, that come again in a document are one CF string, so that a document of
// many alike entries stays small in memory. Past kMaxShared strings the table takes no more,
// and the short strings made last stand in a small table of their own (one a slot, by hash).
// Inline, as it is met at every key.
#ifndef CAPX_CF_SHAREDSTRINGS_H
#define CAPX_CF_SHAREDSTRINGS_H

#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CoreFoundation/CFInternal.h"

namespace capx::cf::xml {

class SharedStrings {
    struct Shared {
        UInt64 hash = 0;
        UInt32 offset = 0;  // of the text in pool_
        UInt32 length = 0;
        CFStringRef string = nullptr;  // null: a free slot
    };

public:
    // Where a text that is not in the table goes: its hash and its free slot.
    struct Place {
        UInt64 hash = 0;
        Shared* slot = nullptr;
    };

    // keyed: the texts' hashes are keyed with the process's random key, so that no document
    // can be written to make them collide. A document of at most kQuickHashBytes holds too few
    // strings for collisions to cost much (a few hundred, compared each with the others at
    // worst): its table may hash them unkeyed, more quickly.
    explicit SharedStrings(bool keyed = true) : shared_(kFirstSharedSlots), keyed_(keyed) {
        pool_.reserve(kFirstPoolBytes);
    }
    static const size_t kQuickHashBytes = 16 << 10;
    ~SharedStrings() {
        for (const Shared& slot : shared_)
            if (slot.string != nullptr) CFRelease(slot.string);
        if (later_ != nullptr)
            for (size_t i = 0; i < kLater; ++i)
                if (later_[i].string != nullptr) CFRelease(later_[i].string);
    }
    SharedStrings(const SharedStrings&) = delete;
    SharedStrings& operator=(const SharedStrings&) = delete;

    // Whether a text of this length is shared: keys up to kMaxSharedKeyLength bytes, other
    // strings up to kMaxSharedLength.
    static bool Shares(std::string_view text, bool isKey) {
        return text.size() <= (isKey ? kMaxSharedKeyLength : kMaxSharedLength);
    }

    // The string of text met before (the table's reference), or null with *place saying where
    // it goes. *inTable tells whether the string is the table's (not one of the short
    // strings past it): the one string of its text.
    CFStringRef Find(std::string_view text, Place* place, bool* inTable) {
        *inTable = true;
        if (sharedCount_ < kMaxShared && 2 * (sharedCount_ + 1) > shared_.size()) Grow();
        // The string last shared of this length and first and last byte, first: keys come
        // again in the same few names, entry after entry.
        const Shared* recent = recent_[RecentSlot(text)];
        if (recent != nullptr && recent->length == text.size() && SameBytes(pool_.data() + recent->offset, text))
            return recent->string;
        UInt64 hash = keyed_ ? HashBytes(text.data(), text.size()) : QuickHash(text);
        const size_t mask = shared_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Shared* slot = &shared_[i];
            if (slot->string == nullptr) {
                *place = {hash, slot};
                if (sharedCount_ < kMaxShared || text.size() > kMaxSharedLength) return nullptr;
                // The table is full: a short text made lately may still be at hand.
                *inTable = false;
                if (later_ == nullptr) return nullptr;
                const Later& later = later_[hash % kLater];
                if (later.string != nullptr && later.hash == hash && later.length == text.size() &&
                    SameBytes(later.text, text))
                    return later.string;
                return nullptr;
            }
            if (slot->hash == hash && slot->length == text.size() && SameBytes(pool_.data() + slot->offset, text)) {
                recent_[RecentSlot(text)] = slot;
                return slot->string;
            }
        }
    }

    // Shares s, the string of text, at the place Find gave (no other call between), while the
    // table holds fewer than kMaxShared; whether it went into the table.
    bool Add(std::string_view text, CFStringRef s, const Place& place) {
        if (sharedCount_ >= kMaxShared) {
            // Past the table, the short strings made last stand by their hash, one a slot, so
            // that a value given entry after entry (a path, a class) is still made once.
            if (text.size() > kMaxSharedLength) return false;
            if (later_ == nullptr) later_ = std::make_unique<Later[]>(kLater);
            Later& later = later_[place.hash % kLater];
            if (later.string != nullptr) CFRelease(later.string);
            later.hash = place.hash;
            later.length = static_cast<UInt32>(text.size());
            if (!text.empty()) memcpy(later.text, text.data(), text.size());
            later.string = static_cast<CFStringRef>(CFRetain(s));
            return false;
        }
        Shared* slot = place.slot;
        *slot = {place.hash, static_cast<UInt32>(pool_.size()), static_cast<UInt32>(text.size()),
                 static_cast<CFStringRef>(CFRetain(s))};
        pool_.append(text);
        ++sharedCount_;
        recent_[RecentSlot(text)] = slot;
        return true;
    }

private:
    static const size_t kMaxSharedLength = 24;
    static const size_t kMaxSharedKeyLength = 256;
    static const size_t kMaxShared = 8192;
    // The table starts small and doubles as it fills (at most half its slots used), up to
    // kMaxSharedSlots: a small document does not pay for the table a large one needs.
    static const size_t kMaxSharedSlots = 2 * kMaxShared;  // a power of two
    static const size_t kFirstSharedSlots = 64;
    static const size_t kFirstPoolBytes = 512;  // the texts of a small document's strings, about
    static const size_t kRecent = 64;
    static size_t RecentSlot(std::string_view text) {
        if (text.empty()) return 0;
        return (text.size() * 31 + static_cast<unsigned char>(text.front()) * 7 +
                static_cast<unsigned char>(text.back())) %
               kRecent;
    }

    // Whether the n bytes at a and b (sizeof(Word) <= n <= 2 * sizeof(Word)) are the same: their
    // first and their last Word, which overlap where n is less than two of them.
    template <typename Word>
    static bool SameEnds(const char* a, const char* b, size_t n) {
        Word a0, a1, b0, b1;
        memcpy(&a0, a, sizeof(Word));
        memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
        memcpy(&b0, b, sizeof(Word));
        memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
        return a0 == b0 && a1 == b1;
    }

    // Whether the pool's bytes at AT are TEXT; an empty text (whose data may be null, as may
    // an empty pool's) is never handed to memcmp.
    static bool SameBytes(const char* at, std::string_view text) {
        const char* t = text.data();
        const size_t n = text.size();
        // Short texts, the common case, compared in place: their first and last bytes, as one
        // word each (overlapping) or byte by byte.
        if (n >= 8 && n <= 16) return SameEnds<UInt64>(at, t, n);
        if (n >= 4 && n < 8) return SameEnds<UInt32>(at, t, n);
        if (n < 4) return n == 0 || (at[0] == t[0] && at[n / 2] == t[n / 2] && at[n - 1] == t[n - 1]);
        return memcmp(at, t, n) == 0;
    }

    // A hash of the text, unkeyed: a word at a time, each mixed in by a multiply.
    static UInt64 QuickHash(std::string_view text) {
        const char* p = text.data();
        size_t n = text.size();
        UInt64 h = 0x9E3779B97F4A7C15ull ^ n;
        for (; n >= 8; p += 8, n -= 8) {
            UInt64 w;
            memcpy(&w, p, 8);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        UInt64 tail = 0;  // the last bytes, as two words of four that overlap, or one by one
        if (n >= 4) {
            UInt32 low, high;
            memcpy(&low, p, 4);
            memcpy(&high, p + n - 4, 4);
            tail = static_cast<UInt64>(low) | static_cast<UInt64>(high) << 32;
        } else {
            for (size_t i = 0; i < n; ++i) tail |= static_cast<UInt64>(static_cast<unsigned char>(p[i])) << (8 * i);
        }
        h = (h ^ tail) * 0x94D049BB133111EBull;
        return h ^ (h >> 29);
    }

    // Twice the slots, each string placed again by its hash.
    void Grow() {
        if (shared_.size() >= kMaxSharedSlots) return;
        RehashSlots(&shared_, shared_.size() * 2);
        for (const Shared*& r : recent_) r = nullptr;
    }

    static const size_t kLater = 64;
    struct Later {
        UInt64 hash = 0;
        UInt32 length = 0;
        char text[kMaxSharedLength] = {};
        CFStringRef string = nullptr;  // null: a free slot
    };

    std::vector<Shared> shared_;          // open addressing, a power of two of slots
    std::unique_ptr<Later[]> later_;      // made once the table is full
    const Shared* recent_[kRecent] = {};  // by RecentSlot: the slot last met or made
    std::string pool_;                    // the texts of the shared strings
    size_t sharedCount_ = 0;
    bool keyed_;
};

}  // namespace capx::cf::xml

#endif
