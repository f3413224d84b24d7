// SPDX-License-Identifier: GPL-2.0-or-later
// The parser of old-style .strings files. Accepted: "key" = "value"; and "key"; (the key is its
// own value), unquoted words of letters, digits and _$:./-, /* */ and // comments, and the
// escapes \" \\ \n \t \r \a \b \f \v, \ooo (octal) and \Uxxxx.
#include "platform/CoreFoundation/CFStringsFile.h"

#include "platform/CoreFoundation/CFInternal.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string_view>
#include <utility>

namespace capx::cf {
namespace {

// The parser reads the text as it is in the file: the bytes of a UTF-8 file (char), whose
// syntax is all ASCII and whose strings are decoded as each token is taken, or the units of a
// UTF-16 file (char16_t), decoded from the file first.
template <typename Char>
struct Parser {
    static constexpr bool kBytes = sizeof(Char) == 1;
    std::basic_string_view<Char> text;
    size_t pos = 0;
    std::string problem;

    bool AtEnd() const { return pos >= text.size(); }
    // The unit at pos + ahead, as an unsigned value (a byte of a UTF-8 file is 0x80 or more
    // only inside a multi-byte sequence, which the syntax never looks into).
    char16_t Peek(size_t ahead = 0) const {
        if (pos + ahead >= text.size()) return 0;
        return kBytes ? static_cast<unsigned char>(text[pos + ahead]) : static_cast<char16_t>(text[pos + ahead]);
    }
    void Advance() { ++pos; }

    // The line of pos is counted only for a message, when something is wrong.
    bool Fail(const char* what) {
        int line = 1;
        for (size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n';
        char buf[96];
        snprintf(buf, sizeof(buf), "%s at line %d", what, line);
        problem = buf;
        return false;
    }

    // A byte-order mark inside the text (U+FEFF): white space. Its length in units at pos, or 0.
    size_t MarkAt() const {
        if (!kBytes) return Peek() == 0xFEFF ? 1 : 0;
        return Peek() == 0xEF && Peek(1) == 0xBB && Peek(2) == 0xBF ? 3 : 0;
    }

    // Skips white space and comments; false on an unterminated comment.
    bool SkipSpace() {
        static constexpr Char kCommentEnd[] = {'*', '/', 0};
        while (!AtEnd()) {
            char16_t c = Peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos;
            } else if (size_t mark = MarkAt()) {
                pos += mark;
            } else if (c == '/' && Peek(1) == '*') {
                size_t end = text.find(kCommentEnd, pos + 2);
                pos = end == text.npos ? text.size() : end;
                if (end == text.npos) return Fail("unterminated comment");
                pos = end + 2;
            } else if (c == '/' && Peek(1) == '/') {
                size_t end = text.find(Char('\n'), pos);
                pos = end == text.npos ? text.size() : end;
            } else {
                return true;
            }
        }
        return true;
    }

    // The first '"' or '\\' in [p, end), or end; a word of units at a time while none of
    // them is one.
    static const Char* SkipPlain(const Char* p, const Char* end) {
        constexpr size_t kUnits = 8 / sizeof(Char);
        constexpr uint64_t kOnes = sizeof(Char) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
        constexpr uint64_t kHigh = kOnes << (8 * sizeof(Char) - 1);
        while (static_cast<size_t>(end - p) >= kUnits) {
            uint64_t w;
            memcpy(&w, p, sizeof w);
            uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
            // Nonzero when some unit of the word is zero after the exclusive or.
            if ((((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) break;
            p += kUnits;
        }
        while (p < end && *p != '"' && *p != '\\') ++p;
        return p;
    }

    // n ASCII bytes as as many UTF-16 units, sixteen at a time where the processor has the
    // instructions for it.
    static void Widen(const UInt8* p, size_t n, char16_t* to) {
        size_t k = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; n - k >= 16; k += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 8), _mm_unpackhi_epi8(bytes, zero));
        }
#endif
        for (; k < n; ++k) to[k] = p[k];
    }

    // Appends the units [begin, end) of the text to out as UTF-16.
    static void AppendText(const Char* begin, const Char* end, std::u16string* out) {
        if constexpr (kBytes) {
            // Runs of ASCII are widened as they are; the runs of other bytes between them are
            // decoded (the whole file was checked to be UTF-8 before it was parsed, and a run
            // between two ASCII characters holds whole sequences).
            const UInt8* p = reinterpret_cast<const UInt8*>(begin);
            const size_t n = static_cast<size_t>(end - begin);
            // Most runs are ASCII throughout (told a word at a time): widened in one pass.
            uint64_t any = 0;
            size_t i = 0;
            for (uint64_t w; n - i >= 8; i += 8) {
                memcpy(&w, p + i, sizeof w);
                any |= w;
            }
            for (; i < n; ++i) any |= p[i];
            if ((any & 0x8080808080808080ull) == 0) {
                size_t at = out->size();
                out->resize(at + n);
                Widen(p, n, out->data() + at);
                return;
            }
            i = 0;
            while (i < n) {
                size_t start = i;
                while (i < n && p[i] < 0x80) ++i;
                if (i > start) {
                    size_t at = out->size();
                    out->resize(at + (i - start));
                    char16_t* to = out->data() + at;
                    for (size_t k = start; k < i; ++k) *to++ = p[k];
                }
                start = i;
                while (i < n && p[i] >= 0x80) ++i;
                if (i > start) DecodeUTF8(p + start, i - start, out);
            }
        } else {
            out->append(begin, static_cast<size_t>(end - begin));
        }
    }

    static bool IsWordChar(char16_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == ':' || c == '.' || c == '/' || c == '-';
    }

    static int HexValue(char16_t c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool Escape(std::u16string* out) {
        Advance();  // the backslash
        if (AtEnd()) return Fail("unterminated string");
        char16_t c = Peek();
        switch (c) {
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case 'r': out->push_back('\r'); break;
            case 'a': out->push_back('\a'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'v': out->push_back('\v'); break;
            case 'U':
            case 'u': {
                UniChar v = 0;
                int digits = 0;
                while (digits < 4 && HexValue(Peek(1)) >= 0) {
                    Advance();
                    v = static_cast<UniChar>(v << 4 | HexValue(Peek()));
                    ++digits;
                }
                if (digits == 0) return Fail("bad \\U escape");
                out->push_back(v);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    unsigned v = 0;
                    int digits = 0;
                    while (digits < 3 && Peek() >= '0' && Peek() <= '7') {
                        v = v << 3 | (Peek() - '0');
                        ++digits;
                        Advance();
                    }
                    out->push_back(static_cast<char16_t>(v & 0xFF));
                    return true;
                }
                // \" \\ \' and any other character stand for themselves; a character of more
                // than one byte is left for the plain text that follows, which decodes it.
                if (kBytes && c >= 0x80) return true;
                out->push_back(c);
        }
        Advance();
        return true;
    }

    bool Token(std::u16string* out) {
        out->clear();
        if (Peek() == '"') {
            Advance();
            while (!AtEnd() && Peek() != '"') {
                if (Peek() == '\\') {
                    if (!Escape(out)) return false;
                } else {
                    // A run of plain characters goes over at once.
                    const Char* begin = text.data() + pos;
                    const Char* p = SkipPlain(begin, text.data() + text.size());
                    pos += static_cast<size_t>(p - begin);
                    AppendText(begin, p, out);
                }
            }
            if (AtEnd()) return Fail("unterminated string");
            Advance();
            return true;
        }
        if (!IsWordChar(Peek())) return Fail("expected a quoted string");
        size_t start = pos;
        while (pos < text.size() && IsWordChar(Peek())) ++pos;  // a word holds no line break
        out->reserve(pos - start);
        for (size_t i = start; i < pos; ++i) out->push_back(static_cast<char16_t>(text[i]));
        return true;
    }

    bool Pair(StringsTable* table) {
        std::u16string key, value;
        const size_t keyAt = pos;
        if (!Token(&key)) return false;
        // The key's text as written, quotes included: a value written the same way (most
        // texts of a table in its own language) is the same string, and is not decoded again.
        const std::basic_string_view<Char> keyText = text.substr(keyAt, pos - keyAt);
        if (!SkipSpace()) return false;
        if (Peek() == ';') {
            Advance();
            std::u16string value = key;
            table->entries.insert_or_assign(std::move(key), std::move(value));
            return true;
        }
        if (Peek() != '=') return Fail("expected '=' or ';'");
        Advance();
        if (!SkipSpace()) return false;
        if (AtEnd()) return Fail("missing value");
        if (keyText.size() >= 2 && keyText.front() == '"' && text.substr(pos, keyText.size()) == keyText) {
            pos += keyText.size();
            value = key;
        } else if (!Token(&value)) {
            return false;
        }
        if (!SkipSpace()) return false;
        if (Peek() != ';') return Fail("expected ';'");
        Advance();
        table->entries.insert_or_assign(std::move(key), std::move(value));
        return true;
    }

    // Every pair of the text into table; stops at the first error, keeping the pairs before it.
    void Parse(StringsTable* table) {
        // About one pair for every 100 units of a table (a key, a value, the syntax between):
        // room for that many at the start, so that the table seldom grows while it is read.
        table->entries.reserve(text.size() / 100 + 1);
        while (SkipSpace() && !AtEnd()) {
            if (!Pair(table)) break;
        }
        if (!problem.empty()) {
            table->malformed = true;
            table->problem = problem;
        }
    }
};

// Whether the bytes are UTF-8: runs of ASCII are passed over a word at a time where they are
// long, and the runs of other bytes between them decoded into scratch (a UTF-8 sequence holds
// no ASCII byte, so no sequence is split, and one cut short by an ASCII byte is malformed
// either way).
bool IsUTF8(const UInt8* p, size_t n) {
    std::u16string scratch;
    size_t i = 0;
    while (i < n) {
        for (uint64_t w; n - i >= 8; i += 8) {
            memcpy(&w, p + i, sizeof w);
            if (w & 0x8080808080808080ull) break;
        }
        while (i < n && p[i] < 0x80) ++i;
        size_t start = i;
        while (i < n && p[i] >= 0x80) ++i;
        scratch.clear();
        if (i > start && !DecodeUTF8(p + start, i - start, &scratch)) return false;
    }
    return true;
}

}  // namespace

StringsTable ParseStringsFile(const std::string& bytes) {
    StringsTable table;
    const UInt8* p = reinterpret_cast<const UInt8*>(bytes.data());
    size_t n = bytes.size();
    // UTF-16 with a byte-order mark, decoded first.
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (n % 2 != 0) {
            table.malformed = true;
            table.problem = "not UTF-8 or UTF-16 text";
            return table;
        }
        bool big = p[0] == 0xFE;
        std::u16string text(n / 2 - 1, u'\0');
        char16_t* to = text.data();
        for (size_t i = 2; i + 1 < n; i += 2)
            *to++ = big ? static_cast<char16_t>(p[i] << 8 | p[i + 1]) : static_cast<char16_t>(p[i + 1] << 8 | p[i]);
        Parser<char16_t> parser;
        parser.text = text;
        parser.Parse(&table);
        return table;
    }
    // Else UTF-8, an optional mark skipped, read in place.
    size_t skip = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    if (!IsUTF8(p + skip, n - skip)) {
        table.malformed = true;
        table.problem = "not UTF-8 or UTF-16 text";
        return table;
    }
    Parser<char> parser;
    parser.text = std::string_view(bytes).substr(skip);
    parser.Parse(&table);
    return table;
}

}  // namespace capx::cf
