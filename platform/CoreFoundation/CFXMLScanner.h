// SPDX-License-Identifier: GPL-2.0-or-later
// The XML syntax that property lists use, read in place: the prolog and the comments between
// elements, tags (attributes skipped), and an element's character data with the five
// predefined entities, character references and CDATA resolved. The property list reader
// (CFXMLPropertyList.cpp) builds on it; the members are inline, as they are the reader's
// inner loop.
#ifndef CAPX_CF_XMLSCANNER_H
#define CAPX_CF_XMLSCANNER_H

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string>
#include <string_view>

#include "platform/CoreFoundation/CFInternal.h"

namespace capx::cf::xml {

constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters of XML white space, by byte: a look-up per byte where runs of them are skipped.
struct SpaceChars {
    bool table[256] = {};
    constexpr SpaceChars() {
        for (int c = 0; c < 256; ++c) table[c] = IsSpace(static_cast<char>(c));
    }
};
constexpr SpaceChars kSpaceChars;

// The first byte from p on that is not white space (end when all are).
inline const char* SkipSpace(const char* p, const char* end) {
    if (p == end || !kSpaceChars.table[static_cast<unsigned char>(*p)]) return p;  // none, the common case
#if defined(__SSE2__)
    // Sixteen bytes at a time while as many remain: a line's end and its indentation are one look.
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFu;
        if (other != 0) return p + __builtin_ctz(other);
        p += 16;
    }
#endif
    while (p < end && kSpaceChars.table[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Whether an element name is the literal: a compare of known length, made inline.
template <size_t N>
inline bool Is(std::string_view name, const char (&literal)[N]) {
    return name.size() == N - 1 && memcmp(name.data(), literal, N - 1) == 0;
}

// Whether two element names (short, as a rule) are the same.
inline bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Where a text's plain run stops: '<' and '&'.
struct TextStops {
    bool table[256] = {};
    constexpr TextStops() { table['<'] = table['&'] = true; }
};
constexpr TextStops kTextStops;

// The first '<' or '&' from p on, before near (near when there is none).
inline const char* FindTextStop(const char* p, const char* near) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&');
    while (near - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp))));
        if (stops != 0) return p + __builtin_ctz(stops);
        p += 16;
    }
#endif
    while (p < near && !kTextStops.table[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// A character of an element name as this reader takes them: ASCII letters and digits, '_',
// '-' and ':'.
struct NameChars {
    bool table[256] = {};
    constexpr NameChars() {
        for (int c = 0; c < 256; ++c)
            table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == ':';
    }
};
constexpr NameChars kNameChars;

inline bool IsNameChar(char c) { return kNameChars.table[static_cast<unsigned char>(c)]; }

inline const char* NameEndByBytes(const char* p, const char* end) {
    while (p < end && IsNameChar(*p)) ++p;
    return p;
}

// The end of the element name that begins at p (before end): the first byte that is no name
// character. The names of property lists are lower-case letters: their run is found sixteen
// bytes a look, and the rest of the name, if it goes on, a byte at a time.
inline const char* NameEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Below 'a' or above 'z' as unsigned bytes, compared as signed ones moved by 0x80.
        const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8('a')), _mm_set1_epi8(char(0x80)));
        const unsigned others = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpgt_epi8(shifted, _mm_set1_epi8(char(0x80 + 25)))));
        if (others == 0) return NameEndByBytes(p + 16, end);
        p += __builtin_ctz(others);
    }
#endif
    return NameEndByBytes(p, end);
}

// Up to 40 bytes of a text for a message, as printable ASCII, so that it can always be told.
inline std::string Excerpt(std::string_view text) {
    std::string excerpt(text.substr(0, 40));
    for (char& c : excerpt)
        if (c < 0x20 || c > 0x7E) c = '?';
    return excerpt;
}

// The text [p, end) read from the front; every failure leaves its reason in *error_, which the
// reader sets before it reads.
class Scanner {
public:
    struct Tag {
        std::string_view name;
        bool closing = false;
        bool empty = false;  // <name/>
    };

protected:
    Scanner(const char* text, size_t n) : p_(text), end_(text + n) {}

    std::nullptr_t Fail(const std::string& why) {
        *error_ = why;
        return nullptr;
    }

    template <size_t N>
    bool StartsWith(const char (&s)[N]) const {
        return static_cast<size_t>(end_ - p_) >= N - 1 && memcmp(p_, s, N - 1) == 0;
    }

    // Moves past the first occurrence of s; false when there is none.
    bool SkipPast(std::string_view s) {
        std::string_view rest(p_, static_cast<size_t>(end_ - p_));
        size_t at = rest.find(s);
        if (at == std::string_view::npos) return false;
        p_ += at + s.size();
        return true;
    }

    // White space, comments and (in the prolog) the declaration, processing instructions and
    // a DOCTYPE, whose internal subset is skipped unread.
    bool SkipMisc(bool prolog) {
        for (;;) {
            const char* p = SkipSpace(p_, end_);
            p_ = p;
            // An element's tag, the common case, needs no closer look.
            if (end_ - p >= 2 && p[0] == '<' && p[1] != '!' && p[1] != '?') return true;
            if (StartsWith("<!--")) {
                if (!SkipPast("-->")) return Fail("a comment is not closed"), false;
            } else if (StartsWith("<?")) {
                if (!SkipPast("?>")) return Fail("a processing instruction is not closed"), false;
            } else if (prolog && StartsWith("<!DOCTYPE")) {
                const char* q = p_;
                while (q < end_ && *q != '>' && *q != '[') ++q;
                p_ = q;
                if (p_ < end_ && *p_ == '[' && !SkipPast("]")) return Fail("the DOCTYPE is not closed"), false;
                if (!SkipPast(">")) return Fail("the DOCTYPE is not closed"), false;
            } else {
                return true;
            }
        }
    }

    // SkipMisc (outside the prolog) and ReadTag: the common case, white space and a plain
    // <name>, </name> or <name/>, read here at once; anything else as they read it.
    __attribute__((always_inline)) bool NextTag(Tag* tag) {
        const char* p = SkipSpace(p_, end_);
        if (p < end_ && *p == '<') {
            const char* q = p + 1;
            const bool closing = q < end_ && *q == '/';
            if (closing) ++q;
            const char* name = q;
            q = NameEnd(q, end_);
            if (q > name && q < end_ && *q == '>') {
                tag->name = std::string_view(name, static_cast<size_t>(q - name));
                tag->closing = closing;
                tag->empty = false;
                p_ = q + 1;
                return true;
            }
        }
        p_ = p;
        return SkipMisc(false) && ReadTag(tag);
    }

    bool ReadTag(Tag* tag) {
        *tag = Tag();
        if (p_ >= end_ || *p_ != '<')
            return Fail(p_ >= end_ ? "the document ends early" : "text where an element belongs"), false;
        const char* p = p_ + 1;
        if (p < end_ && *p == '/') {
            tag->closing = true;
            ++p;
        }
        const char* name = p;
        while (p < end_ && IsNameChar(*p)) ++p;
        p_ = p;
        tag->name = std::string_view(name, static_cast<size_t>(p - name));
        if (tag->name.empty()) return Fail("an element has no name"), false;
        // The common tag, with no attributes: <name>, </name> or <name/>.
        if (p_ < end_ && *p_ == '>') {
            ++p_;
            return true;
        }
        if (end_ - p_ >= 2 && p_[0] == '/' && p_[1] == '>') {
            tag->empty = !tag->closing;
            p_ += 2;
            return true;
        }
        // Attributes are skipped; a quoted value may hold '>'.
        while (p_ < end_ && *p_ != '>') {
            if (*p_ == '"' || *p_ == '\'') {
                const char* close = static_cast<const char*>(memchr(p_ + 1, *p_, static_cast<size_t>(end_ - p_ - 1)));
                if (close == nullptr) break;
                p_ = close;
            }
            ++p_;
        }
        if (p_ >= end_) return Fail("an element's tag is not closed"), false;
        tag->empty = p_[-1] == '/' && !tag->closing;
        ++p_;
        return true;
    }

    // The character data up to the closing tag of name, entities and CDATA resolved: a view
    // into the document when the text is plain, else into a buffer of the reader's (valid
    // until the next call).
    __attribute__((always_inline)) bool Text(std::string_view name, std::string_view* text) {
        const char* start = p_;
        // A short text (the common case) is looked through here for its end and an entity at
        // once; a longer one by memchr.
        const char* near = end_ - start > kShortText ? start + kShortText : end_;
        const char* lt = FindTextStop(start, near);
        if (lt < near && *lt == '<' && lt + 1 < end_ && lt[1] == '/' &&
            static_cast<size_t>(end_ - lt) > name.size() + 2 && SameName(lt + 2, name) && lt[2 + name.size()] == '>') {
            // Plain text and at once the close, </name>: no tag reading.
            *text = std::string_view(start, static_cast<size_t>(lt - start));
            p_ = lt + 3 + name.size();
            return true;
        }
        return TextAt(name, text, lt, near);
    }

    // Text past the common case: lt is where the look for its end stopped, near where it would.
    bool TextAt(std::string_view name, std::string_view* text, const char* lt, const char* near) {
        const char* start = p_;
        bool plain = true;  // no '&' before lt
        if (lt == near) {
            lt = static_cast<const char*>(memchr(lt, '<', static_cast<size_t>(end_ - lt)));
            plain = lt != nullptr && memchr(start, '&', static_cast<size_t>(lt - start)) == nullptr;
        } else if (*lt == '&') {
            plain = false;
        }
        if (plain && lt + 1 < end_ && lt[1] != '!') {
            *text = std::string_view(start, static_cast<size_t>(lt - start));
            // The common close, </name> at once, needs no tag reading.
            if (lt[1] == '/' && static_cast<size_t>(end_ - lt) > name.size() + 2 && SameName(lt + 2, name) &&
                lt[2 + name.size()] == '>') {
                p_ = lt + 3 + name.size();
                return true;
            }
            p_ = lt;
            Tag close;
            if (!ReadTag(&close)) return false;
            if (!close.closing || !Same(close.name, name))
                return Fail("<" + std::string(name) + "> holds an element where text belongs"), false;
            *text = std::string_view(start, static_cast<size_t>(lt - start));
            return true;
        }
        if (!TextInto(name, &buffer_)) return false;
        *text = buffer_;
        return true;
    }

    // Whether the bytes at `at` are the element name: compared in one or two loads for the
    // names of property lists.
    static bool SameName(const char* at, std::string_view name) {
        switch (name.size()) {
            case 3: return memcmp(at, name.data(), 3) == 0;
            case 4: return memcmp(at, name.data(), 4) == 0;
            case 5: return memcmp(at, name.data(), 5) == 0;
            case 6: return memcmp(at, name.data(), 6) == 0;
            case 7: return memcmp(at, name.data(), 7) == 0;
            default: return memcmp(at, name.data(), name.size()) == 0;
        }
    }

    bool TextInto(std::string_view name, std::string* out) {
        out->clear();
        for (;;) {
            const char* lt = static_cast<const char*>(memchr(p_, '<', static_cast<size_t>(end_ - p_)));
            if (lt == nullptr) return Fail("an element is not closed"), false;
            if (!AppendCharacters(p_, lt, out)) return false;
            p_ = lt;
            if (StartsWith("<![CDATA[")) {
                const char* start = p_ + 9;
                if (!SkipPast("]]>")) return Fail("a CDATA section is not closed"), false;
                out->append(start, static_cast<size_t>(p_ - 3 - start));
            } else if (StartsWith("<!--")) {
                if (!SkipPast("-->")) return Fail("a comment is not closed"), false;
            } else {
                Tag close;
                if (!ReadTag(&close)) return false;
                if (!close.closing || !Same(close.name, name))
                    return Fail("<" + std::string(name) + "> holds an element where text belongs"), false;
                return true;
            }
        }
    }

    bool AppendCharacters(const char* p, const char* end, std::string* out) {
        while (p < end) {
            const char* amp = static_cast<const char*>(memchr(p, '&', static_cast<size_t>(end - p)));
            if (amp == nullptr) amp = end;
            out->append(p, static_cast<size_t>(amp - p));
            if (amp == end) return true;
            const char* semi = static_cast<const char*>(memchr(amp, ';', static_cast<size_t>(end - amp)));
            if (semi == nullptr || semi - amp > 12) return Fail("an entity reference is not closed"), false;
            std::string_view ref(amp + 1, static_cast<size_t>(semi - amp - 1));
            if (ref == "amp")
                out->push_back('&');
            else if (ref == "lt")
                out->push_back('<');
            else if (ref == "gt")
                out->push_back('>');
            else if (ref == "quot")
                out->push_back('"');
            else if (ref == "apos")
                out->push_back('\'');
            else if (!AppendCharacterReference(ref, out))
                return false;
            p = semi + 1;
        }
        return true;
    }

    bool AppendCharacterReference(std::string_view ref, std::string* out) {
        UInt32 c = 0;
        bool hex = ref.size() > 1 && ref[0] == '#' && (ref[1] == 'x' || ref[1] == 'X');
        size_t i = hex ? 2 : 1;
        if (ref.empty() || ref[0] != '#' || i >= ref.size())
            return Fail("unknown entity &" + Excerpt(std::string(ref)) + ";"), false;
        for (; i < ref.size(); i++) {
            char d = ref[i];
            UInt32 v;
            if (d >= '0' && d <= '9')
                v = static_cast<UInt32>(d - '0');
            else if (hex && d >= 'a' && d <= 'f')
                v = static_cast<UInt32>(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F')
                v = static_cast<UInt32>(d - 'A' + 10);
            else
                return Fail("a character reference is malformed"), false;
            c = c * (hex ? 16 : 10) + v;
            if (c > 0x10FFFF) return Fail("a character reference is out of range"), false;
        }
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return Fail("a character reference names no character"), false;
        AppendUTF8CodePoint(c, out);
        return true;
    }

    static const ptrdiff_t kShortText = 32;

    const char* p_;
    const char* end_;
    std::string* error_ = nullptr;
    std::string buffer_;  // text with entities or CDATA, resolved
};

}  // namespace capx::cf::xml

#endif
