// SPDX-License-Identifier: GPL-2.0-or-later
// Strings: one byte a character when every character is Latin-1, UTF-16 code units else;
// constant strings, and conversion from and to the encodings the
// system uses (ASCII, Mac Roman, UTF-8, the Latin-1 pair and UTF-16). A conversion that meets
// a character the encoding lacks fails; it never substitutes.
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>

#include <mutex>
#include <new>
#include <unordered_map>

using namespace capx::cf;

namespace {

// Unicode of Mac Roman bytes 0x80-0xFF.
const UniChar kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Unicode of Windows Latin 1 bytes 0x80-0x9F; 0 where the code page defines no character.
const UniChar kWindowsLatin1C1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Groups the encodings with two-byte units. The C string functions below turn them away, since
// ASCII text in UTF-16 has zero bytes that would end a C string early.
bool IsUTF16(CFStringEncoding e) {
    return e == kCFStringEncodingUTF16 || e == kCFStringEncodingUTF16BE || e == kCFStringEncodingUTF16LE;
}

bool DecodeByte(UInt8 b, CFStringEncoding encoding, UniChar* out) {
    if (b < 0x80) {
        *out = b;
        return true;
    }
    switch (encoding) {
        case kCFStringEncodingASCII: return false;
        case kCFStringEncodingMacRoman: *out = kMacRomanHigh[b - 0x80]; return true;
        case kCFStringEncodingISOLatin1: *out = b; return true;
        case kCFStringEncodingWindowsLatin1: *out = b < 0xA0 ? kWindowsLatin1C1[b - 0x80] : b; return *out != 0;
        default: return false;
    }
}

// The reverse of DecodeByte. Characters from 0x80 up are found by searching the same tables, so
// the two directions cannot drift apart when an entry changes. A false result leaves the output
// unset.
bool EncodeChar(UniChar c, CFStringEncoding encoding, UInt8* out) {
    if (c < 0x80) {
        *out = static_cast<UInt8>(c);
        return true;
    }
    switch (encoding) {
        case kCFStringEncodingMacRoman:
            // The position found gives the byte: a match at index 5 is byte 0x85.
            for (int i = 0; i < 128; ++i) {
                if (kMacRomanHigh[i] == c) {
                    *out = static_cast<UInt8>(0x80 + i);
                    return true;
                }
            }
            return false;
        case kCFStringEncodingISOLatin1:
            if (c > 0xFF) return false;
            *out = static_cast<UInt8>(c);
            return true;
        case kCFStringEncodingWindowsLatin1:
            // From 0xA0 up the code page agrees with Unicode. Characters U+0080 to U+009F are not
            // let through here, because those byte values stand for the characters in the table.
            if (c >= 0xA0 && c <= 0xFF) {
                *out = static_cast<UInt8>(c);
                return true;
            }
            for (int i = 0; i < 32; ++i) {
                if (kWindowsLatin1C1[i] != 0 && kWindowsLatin1C1[i] == c) {
                    *out = static_cast<UInt8>(0x80 + i);
                    return true;
                }
            }
            return false;
        default: return false;  // ASCII, and encodings we do not have
    }
}

// Starts by emptying the output, but may leave part of the text there when it fails, so callers
// use it after success alone. The external flag matters in two places: it drops a UTF-8 byte-order
// mark and sets the default byte order of plain UTF-16.
bool Decode(const UInt8* bytes, size_t n, CFStringEncoding encoding, bool external, std::u16string* out) {
    out->clear();
    if (encoding == kCFStringEncodingUTF8) {
        // For data in memory the same three bytes are kept and decode to the character U+FEFF.
        if (external && n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            n -= 3;
        }
        return DecodeUTF8(bytes, n, out);
    }
    if (IsUTF16(encoding)) {
        // Units are two bytes wide, so an odd count means that the last one is cut off.
        if (n % 2 != 0) return false;
        bool bigEndian = encoding == kCFStringEncodingUTF16BE;
        if (encoding == kCFStringEncodingUTF16) {
            // A byte-order mark decides; without one, external data is big-endian, memory is host order.
            bigEndian = external;
            // Looked for just when the encoding leaves the order open. With the BE or LE encodings
            // these two bytes are decoded as an ordinary character.
            if (n >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
                bigEndian = bytes[0] == 0xFE;
                bytes += 2;
                n -= 2;
            }
        }
        out->reserve(n / 2);
        for (size_t i = 0; i + 1 < n; i += 2) {
            // Bytes 00 41 give 0x0041 in big-endian order and 0x4100 in little-endian. Surrogates
            // are not paired up here, so a lone one passes; it is refused later if the string is
            // encoded as UTF-8.
            out->push_back(bigEndian ? static_cast<UniChar>(bytes[i] << 8 | bytes[i + 1])
                                     : static_cast<UniChar>(bytes[i + 1] << 8 | bytes[i]));
        }
        return true;
    }
    // Needed ahead of the loop: DecodeByte accepts ASCII bytes whatever the encoding, so plain
    // text in an unsupported encoding would otherwise succeed.
    if (encoding != kCFStringEncodingASCII && encoding != kCFStringEncodingMacRoman &&
        encoding != kCFStringEncodingISOLatin1 && encoding != kCFStringEncodingWindowsLatin1) {
        return false;
    }
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
        UniChar c;
        if (!DecodeByte(bytes[i], encoding, &c)) return false;
        out->push_back(c);
    }
    return true;
}

// The bytes of chars in encoding, without a terminator; false when a character does not convert.
bool Encode(std::u16string_view chars, CFStringEncoding encoding, std::string* out) {
    out->clear();
    if (encoding == kCFStringEncodingUTF8) {
        // This pass looks for unpaired surrogates before anything is written. AppendUTF8 would
        // replace them with U+FFFD, and a conversion here has to fail instead.
        for (size_t i = 0; i < chars.size(); ++i) {
            UniChar c = chars[i];
            if (c >= 0xD800 && c <= 0xDFFF) {
                bool pair = c <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF;
                if (!pair) return false;
                // Steps over the low half of a pair; seen on its own in the next round it would be
                // refused.
                ++i;
            }
        }
        AppendUTF8(chars, out);
        return true;
    }
    if (IsUTF16(encoding)) {
        // Plain UTF-16 is written low byte first like the LE encoding, and no byte-order mark is
        // added.
        bool bigEndian = encoding == kCFStringEncodingUTF16BE;
        for (UniChar c : chars) {
            char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out->push_back(bigEndian ? hi : lo);
            out->push_back(bigEndian ? lo : hi);
        }
        return true;
    }
    out->reserve(chars.size());
    for (UniChar c : chars) {
        UInt8 b;
        // Output gathered up to this point stays in out, so a false result means its contents must
        // be dropped.
        if (!EncodeChar(c, encoding, &b)) return false;
        out->push_back(static_cast<char>(b));
    }
    return true;
}

// Turns an object that is not a string into nullptr, so the functions below test one pointer and
// then read the characters directly.
const __CFString* Str(CFStringRef s) { return IsA(s, kStringTypeID) ? s : nullptr; }

}  // namespace

namespace capx::cf {

bool DecodeUTF8(const UInt8* bytes, size_t n, std::u16string* out) {
    // A UTF-8 text never has more UTF-16 units than bytes: the units are written in place and
    // the text cut to what they took.
    size_t at = out->size();
    out->resize(at + n);
    char16_t* start = out->data();
    char16_t* to = start + at;
    auto finish = [&](bool ok) {
        out->resize(static_cast<size_t>(to - start));
        return ok;
    };
    size_t i = 0;
    while (i < n) {
        UInt8 b = bytes[i];
        if (b < 0x80) {
            *to++ = b;
            ++i;
            continue;
        }
        UInt32 cp;
        size_t len;
        if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            return finish(false);
        }
        if (len > n - i) return finish(false);
        for (size_t k = 1; k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return finish(false);
            cp = cp << 6 | (bytes[i + k] & 0x3F);
        }
        static const UInt32 kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return finish(false);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *to++ = static_cast<UniChar>(0xD800 + (cp >> 10));
            *to++ = static_cast<UniChar>(0xDC00 + (cp & 0x3FF));
        } else {
            *to++ = static_cast<UniChar>(cp);
        }
        i += len;
    }
    return finish(true);
}

// Does no checking of its own: the caller must pass a code point up to 0x10FFFF that is not a
// surrogate. U+00E9 becomes C3 A9, with the top bits in the lead byte and six bits in the byte
// after it.
void AppendUTF8CodePoint(UInt32 cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | cp >> 6));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | cp >> 12));
        out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | cp >> 18));
        out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Cannot fail: a surrogate without its partner becomes U+FFFD. Code that must report such text
// instead checks it beforehand, as Encode does.
void AppendUTF8(std::u16string_view chars, std::string* out) {
    for (size_t i = 0; i < chars.size(); ++i) {
        UInt32 cp = chars[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
            // Joins the halves again: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUTF8CodePoint(cp, out);
    }
}

size_t StringBytes(size_t n, bool narrow) { return sizeof(__CFString) + (narrow ? n + 1 : 2 * n); }

namespace {

// A string of n characters in the given form, its characters still to be written; null past
// the 32-bit length.
__CFString* Allocate(size_t n, bool narrow, bool constant) {
    static_assert(sizeof(__CFString) % alignof(char16_t) == 0);
    if (n > UINT32_MAX) return nullptr;
    auto* s = NewObject<__CFString>(StringBytes(n, narrow), constant, static_cast<UInt32>(n));
    if (narrow) s->flags = __CFString::kNarrow;
    return s;
}

// What n bytes hold, in one pass a word at a time: the flags of a narrow string of them
// (kASCII when every byte is below 0x80, kHasNul when one is 0).
UInt8 NarrowFlags(const UInt8* bytes, size_t n) {
    const UInt64 kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    UInt64 any = 0, zero = 0;
    auto word = [&](UInt64 w) {
        any |= w;
        zero |= (w - kLow) & ~w & kHigh;  // a high bit where (at or below) a byte is 0
    };
    size_t i = 0;
    for (UInt64 w; n - i >= 8; i += 8) {
        memcpy(&w, bytes + i, sizeof w);
        word(w);
    }
    if (i < n && n >= 8) {
        UInt64 w;  // the last eight bytes, some of them seen already
        memcpy(&w, bytes + n - 8, sizeof w);
        word(w);
    } else if (i < n && n >= 4) {
        UInt32 low, high;  // the first and the last four bytes, overlapping
        memcpy(&low, bytes, sizeof low);
        memcpy(&high, bytes + n - 4, sizeof high);
        word((UInt64{high} << 32 | low));
    } else {
        for (; i < n; ++i) {
            any |= bytes[i];
            if (bytes[i] == 0) zero = kHigh;
        }
    }
    UInt8 flags = 0;
    if ((any & kHigh) == 0) flags |= __CFString::kASCII;
    if (zero != 0) flags |= __CFString::kHasNul;
    return flags;
}

// A narrow string once its characters are written: the NUL after them, and what they are.
CFStringRef SealNarrow(__CFString* s) {
    UInt8* bytes = reinterpret_cast<UInt8*>(s + 1);
    bytes[s->length] = 0;
    s->flags |= NarrowFlags(bytes, s->length);
    return s;
}

CFStringRef Make(std::u16string_view chars, bool constant) {
    bool narrow = true;
    for (char16_t c : chars) narrow = narrow && c <= 0xFF;
    __CFString* s = Allocate(chars.size(), narrow, constant);
    if (s == nullptr) return nullptr;
    if (!narrow) {
        if (!chars.empty()) memcpy(reinterpret_cast<char*>(s + 1), chars.data(), chars.size() * sizeof(char16_t));
        return s;
    }
    UInt8* bytes = reinterpret_cast<UInt8*>(s + 1);
    for (size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<UInt8>(chars[i]);
    return SealNarrow(s);
}

// The characters of s as UTF-16: a view of a wide string's own, or of *held for a narrow one.
std::u16string_view Wide(const __CFString* s, std::u16string* held) {
    if (!s->Narrow()) return std::u16string_view(s->Units(), s->length);
    held->resize(s->length);
    for (UInt32 i = 0; i < s->length; ++i) (*held)[i] = s->Bytes()[i];
    return *held;
}

// C strings of strings that do not hold them as they are (CFStringGetCStringPtr), by string;
// a string's goes when it does.
struct CStringCache {
    std::mutex lock;
    std::unordered_map<const __CFString*, std::pair<CFStringEncoding, std::string>> byString;
    std::atomic<size_t> size{0};
};
CStringCache& TheCStringCache() {
    static auto* cache = new CStringCache();  // never freed
    return *cache;
}

}  // namespace

std::string StringToUTF8(CFStringRef s) {
    std::string out;
    const __CFString* str = Str(s);
    if (str == nullptr) return out;
    if ((str->flags & __CFString::kASCII) != 0)
        return std::string(reinterpret_cast<const char*>(str->Bytes()), str->length);
    std::u16string held;
    AppendUTF8(Wide(str, &held), &out);
    return out;
}

std::u16string StringUTF16(CFStringRef s) {
    const __CFString* str = Str(s);
    if (str == nullptr) return std::u16string();
    std::u16string held;
    return std::u16string(Wide(str, &held));
}

CFStringRef StringCreateWithLatin1(const UInt8* bytes, size_t n, bool constant) {
    __CFString* s = Allocate(n, true, constant);
    if (s == nullptr) return nullptr;
    if (n > 0) memcpy(reinterpret_cast<UInt8*>(s + 1), bytes, n);
    return SealNarrow(s);
}

CFStringRef StringCreateWithUTF16(std::u16string_view chars) { return Make(chars, false); }

CFStringRef StringCreateWithUTF8(const char* bytes, size_t n) {
    // ASCII, the common case, is stored as it is (what it holds seen once); anything else goes
    // through the decoder.
    const UInt8 flags = NarrowFlags(reinterpret_cast<const UInt8*>(bytes), n);
    if ((flags & __CFString::kASCII) != 0) {
        __CFString* s = Allocate(n, true, false);
        if (s == nullptr) return nullptr;
        UInt8* chars = reinterpret_cast<UInt8*>(s + 1);
        if (n > 0) memcpy(chars, bytes, n);
        chars[n] = 0;
        s->flags |= flags;
        return s;
    }
    std::u16string chars;
    if (!DecodeUTF8(reinterpret_cast<const UInt8*>(bytes), n, &chars)) return nullptr;
    return StringCreateWithUTF16(chars);
}

void StringFinalize(Object* o) {
    auto* s = static_cast<__CFString*>(o);
    CStringCache& cache = TheCStringCache();
    if (cache.size.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.byString.erase(s) != 0) cache.size.store(cache.byString.size(), std::memory_order_release);
    }
    DeleteObject(s);
}

Boolean StringEqual(const Object* a, const Object* b) {
    return SameCharacters(static_cast<const __CFString*>(a), static_cast<const __CFString*>(b));
}

CFHashCode StringHash(const Object* o) {
    // Worked out once: strings do not change, and keys are hashed at every look-up.
    const auto* s = static_cast<const __CFString*>(o);
    UInt32 h = s->hash.load(std::memory_order_relaxed);
    if (h == 0) {
        UInt64 full = HashBytes(s->Bytes(), s->StoredBytes());
        h = static_cast<UInt32>(full ^ full >> 32);
        if (h == 0) h = 1;  // 0 stands for "not yet"
        s->hash.store(h, std::memory_order_relaxed);
    }
    return h;
}

}  // namespace capx::cf

extern "C" CFTypeID CFStringGetTypeID(void) { return kStringTypeID; }

namespace {

// The constant strings by their text, in a table of open addressing: a slot holds the text's
// hash, the string and the text it was made of (an ASCII string's own characters, which are
// its text, else a copy kept for the table), so that asking makes no copy and a string made
// costs no allocation of the table's. ASCII strings, nearly all, are cut from chunks kept for
// ever, as they are never freed.
class ConstantTable {
public:
    // The string of text, made if it is new.
    CFStringRef Get(std::string_view text) {
        std::lock_guard<std::mutex> guard(lock_);
        if (2 * (count_ + 1) > slots_.size()) Grow();
        // The texts are the program's own (its literals, its nib's names): a hash unkeyed.
        const UInt64 hash = std::hash<std::string_view>()(text);
        const size_t mask = slots_.size() - 1;
        size_t at = hash & mask;
        for (;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.string == nullptr) break;
            if (slot.hash == hash && slot.text == text) return slot.string;
        }
        const UInt8* bytes = reinterpret_cast<const UInt8*>(text.data());
        Slot made{hash, nullptr, {}};
        if (BytesAreASCII(bytes, text.size()) && text.size() < kChunkBytes / 4) {
            const size_t size = (StringBytes(text.size(), true) + 7) & ~size_t{7};
            if (chunkUsed_ + size > kChunkBytes) {
                chunk_ = static_cast<char*>(::operator new(kChunkBytes));  // kept for ever
                chunkUsed_ = 0;
            }
            auto* s = new (chunk_ + chunkUsed_) __CFString(true, static_cast<UInt32>(text.size()));
            chunkUsed_ += size;
            s->flags = __CFString::kNarrow | __CFString::kASCII;
            UInt8* to = reinterpret_cast<UInt8*>(s + 1);
            if (!text.empty()) memcpy(to, bytes, text.size());
            to[text.size()] = 0;
            if (!text.empty() && memchr(to, 0, text.size()) != nullptr) s->flags |= __CFString::kHasNul;
            made.string = s;
            made.text = std::string_view(reinterpret_cast<const char*>(to), text.size());
        } else {
            // Source files are UTF-8; a literal that is not is taken as Mac Roman.
            std::u16string chars;
            if (!Decode(bytes, text.size(), kCFStringEncodingUTF8, false, &chars)) {
                Decode(bytes, text.size(), kCFStringEncodingMacRoman, false, &chars);
            }
            made.string = Make(chars, true);
            char* copy = new char[text.size() + 1];  // kept with the string, for ever
            memcpy(copy, text.data(), text.size());
            made.text = std::string_view(copy, text.size());
        }
        slots_[at] = made;
        ++count_;
        return made.string;
    }

private:
    struct Slot {
        UInt64 hash;
        CFStringRef string;  // null: a free slot
        std::string_view text;
    };
    static constexpr size_t kChunkBytes = 4096;

    // Twice the slots (or the first ones), each string placed again by its hash.
    void Grow() { RehashSlots(&slots_, slots_.empty() ? 256 : 2 * slots_.size()); }

    std::mutex lock_;
    std::vector<Slot> slots_;
    size_t count_ = 0;
    char* chunk_ = nullptr;
    size_t chunkUsed_ = kChunkBytes;
};

}  // namespace

extern "C" CFStringRef __CFStringMakeConstantString(const char* cStr) {
    static auto* table = new ConstantTable();  // never freed
    if (cStr == nullptr) return nullptr;
    return table->Get(std::string_view(cStr));
}

namespace {

// Whether every byte below 0x80 stands for its ASCII character in the encoding.
bool ExtendsASCII(CFStringEncoding e) {
    return e == kCFStringEncodingUTF8 || e == kCFStringEncodingASCII || e == kCFStringEncodingMacRoman ||
           e == kCFStringEncodingISOLatin1 || e == kCFStringEncodingWindowsLatin1;
}

}  // namespace

extern "C" CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                               CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) return nullptr;
    size_t n = static_cast<size_t>(numBytes);
    if (ExtendsASCII(encoding)) {
        // ASCII (or any Latin-1 text) is stored as it is.
        size_t i = 0;
        while (i < n && bytes[i] < 0x80) ++i;
        if (i == n || encoding == kCFStringEncodingISOLatin1) return StringCreateWithLatin1(bytes, n);
    }
    std::u16string chars;
    if (!Decode(bytes, n, encoding, isExternalRepresentation, &chars)) return nullptr;
    return StringCreateWithUTF16(chars);
}

// The length comes from strlen, so the text ends at its first zero byte and the encoding should be
// one that does not use such bytes within text.
extern "C" CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) return nullptr;
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr), static_cast<CFIndex>(strlen(cStr)),
                                   encoding, false);
}

extern "C" CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (chars == nullptr && numChars > 0)) return nullptr;
    return StringCreateWithUTF16(
        std::u16string_view(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(numChars)));
}

extern "C" CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data,
                                                                CFStringEncoding encoding) {
    if (!IsA(data, kDataTypeID)) return nullptr;
    // The true argument marks the bytes as external: a leading UTF-8 mark is dropped, and plain
    // UTF-16 without a mark is read as big-endian.
    return CFStringCreateWithBytes(alloc, CFDataGetBytePtr(data), CFDataGetLength(data), encoding, true);
}

extern "C" CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    // Strings are immutable: the copy is the string itself, retained.
    if (Str(theString) == nullptr) return nullptr;
    // The retain gives the caller a reference of its own, to be released like that of a newly made
    // string.
    return static_cast<CFStringRef>(CFRetain(theString));
}

extern "C" CFIndex CFStringGetLength(CFStringRef theString) {
    const __CFString* s = Str(theString);
    return s == nullptr ? 0 : static_cast<CFIndex>(s->length);
}

extern "C" UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    const __CFString* s = Str(theString);
    if (s == nullptr || idx < 0 || static_cast<size_t>(idx) >= s->length) return 0;
    return s->At(static_cast<size_t>(idx));
}

extern "C" void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    const __CFString* s = Str(theString);
    if (s == nullptr || buffer == nullptr || !RangeWithin(range, s->length)) return;
    if (!s->Narrow()) {
        memcpy(buffer, s->Units() + range.location, static_cast<size_t>(range.length) * sizeof(UniChar));
        return;
    }
    const UInt8* from = s->Bytes() + range.location;
    for (CFIndex i = 0; i < range.length; ++i) buffer[i] = from[i];
}

extern "C" Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                      CFStringEncoding encoding) {
    if (buffer == nullptr || bufferSize <= 0) return false;
    const __CFString* s = Str(theString);
    // ASCII is the same in every byte encoding here: copied straight into the buffer.
    if (s != nullptr && !IsUTF16(encoding) && (s->flags & __CFString::kASCII) != 0 &&
        s->length < static_cast<size_t>(bufferSize)) {
        memcpy(buffer, s->Bytes(), s->length);
        buffer[s->length] = '\0';
        return true;
    }
    std::string bytes;
    std::u16string held;
    // On failure the buffer holds an empty string, never a half-converted one.
    if (s == nullptr || IsUTF16(encoding) || !Encode(Wide(s, &held), encoding, &bytes) ||
        bytes.size() + 1 > static_cast<size_t>(bufferSize)) {
        buffer[0] = '\0';
        return false;
    }
    memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

extern "C" const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    const __CFString* s = Str(theString);
    if (s == nullptr) return nullptr;
    // An ASCII string's own bytes, with the NUL after them, in an encoding that extends ASCII:
    // the common case, told first.
    const UInt8 form = s->flags & (__CFString::kNarrow | __CFString::kASCII | __CFString::kHasNul);
    if (form == (__CFString::kNarrow | __CFString::kASCII) && ExtendsASCII(encoding))
        return reinterpret_cast<const char*>(s->Bytes());
    if (IsUTF16(encoding)) return nullptr;
    // A narrow string's own bytes, with the NUL after them, when they are its C string.
    if (s->Narrow() && (s->flags & __CFString::kHasNul) == 0 &&
        (((s->flags & __CFString::kASCII) != 0 && ExtendsASCII(encoding)) || encoding == kCFStringEncodingISOLatin1))
        return reinterpret_cast<const char*>(s->Bytes());
    CStringCache& cache = TheCStringCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.byString.find(s);
    if (found != cache.byString.end() && found->second.first == encoding) return found->second.second.c_str();
    std::string bytes;
    std::u16string held;
    if (!Encode(Wide(s, &held), encoding, &bytes) || bytes.find('\0') != std::string::npos) return nullptr;
    // The pointer handed out before stays valid only until the string is asked in another encoding.
    auto& slot = cache.byString[s];
    slot = {encoding, std::move(bytes)};
    cache.size.store(cache.byString.size(), std::memory_order_release);
    return slot.second.c_str();
}

// An upper bound for length units, without room for a terminator. In UTF-8 one unit takes at most
// three bytes, and a surrogate pair takes four, less than the six counted for it.
extern "C" CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) return 0;
    if (encoding == kCFStringEncodingUTF8) return length * 3;
    if (IsUTF16(encoding)) return length * 2;
    return length;
}

extern "C" CFStringEncoding CFStringGetSystemEncoding(void) { return kCFStringEncodingMacRoman; }

namespace {

// Folds the capitals of ASCII and Latin-1, which lie 0x20 below their small letters: 0xC9 becomes
// 0xE9. The multiplication sign 0xD7 sits among them and is no letter. Characters outside these
// ranges come back unchanged, so they still compare by case.
UniChar FoldCase(UniChar c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<UniChar>(c + 0x20);
    return c;
}

}  // namespace

extern "C" CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                              CFOptionFlags compareOptions) {
    const __CFString* a = Str(theString1);
    const __CFString* b = Str(theString2);
    std::u16string heldX, heldY;
    const std::u16string_view x = a != nullptr ? Wide(a, &heldX) : std::u16string_view();
    const std::u16string_view y = b != nullptr ? Wide(b, &heldY) : std::u16string_view();
    bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
    bool numeric = (compareOptions & kCFCompareNumerically) != 0;
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (numeric && x[i] >= '0' && x[i] <= '9' && y[j] >= '0' && y[j] <= '9') {
            // Runs of digits compare by value: leading zeros skipped, then length, then digits.
            size_t si = i, sj = j;
            while (si < x.size() && x[si] == '0') ++si;
            while (sj < y.size() && y[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < x.size() && x[ei] >= '0' && x[ei] <= '9') ++ei;
            while (ej < y.size() && y[ej] >= '0' && y[ej] <= '9') ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj ? kCFCompareLessThan : kCFCompareGreaterThan;
            for (size_t k = 0; k < ei - si; ++k) {
                if (x[si + k] != y[sj + k]) return x[si + k] < y[sj + k] ? kCFCompareLessThan : kCFCompareGreaterThan;
            }
            i = ei;
            j = ej;
            continue;
        }
        UniChar c = fold ? FoldCase(x[i]) : x[i];
        UniChar d = fold ? FoldCase(y[j]) : y[j];
        if (c != d) return c < d ? kCFCompareLessThan : kCFCompareGreaterThan;
        ++i;
        ++j;
    }
    if (i < x.size()) return kCFCompareGreaterThan;
    if (j < y.size()) return kCFCompareLessThan;
    return kCFCompareEqualTo;
}
