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

    // Appends the token's text to out.
    bool Token(std::u16string* out) {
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
        out->reserve(out->size() + (pos - start));
        for (size_t i = start; i < pos; ++i) out->push_back(static_cast<char16_t>(text[i]));
        return true;
    }

    // One pair: its key and its value appended to the pool, handed to table->Put as the
    // pool's ranges [key, value) and [value, end) (value == key's start when the value is the
    // key itself), which may cut the pool back.
    template <typename Table>
    bool Pair(Table* table) {
        std::u16string& pool = table->Pool();
        const size_t key = pool.size();
        const size_t keyAt = pos;
        if (!Token(&pool)) return false;
        const size_t keyEnd = pool.size();
        // The key's text as written, quotes included: a value written the same way (most
        // texts of a table in its own language) is the same string, and is not decoded again.
        const std::basic_string_view<Char> keyText = text.substr(keyAt, pos - keyAt);
        if (!SkipSpace()) return false;
        if (Peek() == ';') {
            Advance();
            table->Put(key, keyEnd, key, keyEnd);
            return true;
        }
        if (Peek() != '=') return Fail("expected '=' or ';'");
        Advance();
        if (!SkipSpace()) return false;
        if (AtEnd()) return Fail("missing value");
        size_t value = key, valueEnd = keyEnd;
        if (keyText.size() >= 2 && keyText.front() == '"' && text.substr(pos, keyText.size()) == keyText) {
            pos += keyText.size();
        } else {
            value = pool.size();
            if (!Token(&pool)) return false;
            valueEnd = pool.size();
        }
        if (!SkipSpace()) return false;
        if (Peek() != ';') return Fail("expected ';'");
        Advance();
        table->Put(key, keyEnd, value, valueEnd);
        return true;
    }

    // Every pair of the text into table; stops at the first error, keeping the pairs before it.
    template <typename Table>
    void Parse(Table* table) {
        table->Expect(text.size());
        while (SkipSpace() && !AtEnd()) {
            if (!Pair(table)) break;
        }
        table->Finish();
        if (!problem.empty()) {
            table->malformed = true;
            table->problem = problem;
        }
    }
};

// The pairs into a StringsTable's map, through a pool that each pair is cut back from.
struct MapSink {
    StringsTable* table;
    std::u16string pool;
    bool& malformed;
    std::string& problem;
    explicit MapSink(StringsTable* t) : table(t), malformed(t->malformed), problem(t->problem) {}
    std::u16string& Pool() { return pool; }
    void Expect(size_t units) {
        // About one pair for every 100 units of a table (a key, a value, the syntax between):
        // room for that many at the start, so that the table seldom grows while it is read.
        table->entries.reserve(units / 100 + 1);
    }
    void Put(size_t key, size_t keyEnd, size_t value, size_t valueEnd) {
        table->entries.insert_or_assign(pool.substr(key, keyEnd - key), pool.substr(value, valueEnd - value));
        pool.clear();
    }
    void Finish() {}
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

namespace {

// Parses the bytes of a strings file into table (a sink with Pool, Expect, Put and Finish).
template <typename Table>
void ParseInto(const std::string& bytes, Table* table) {
    const UInt8* p = reinterpret_cast<const UInt8*>(bytes.data());
    size_t n = bytes.size();
    // UTF-16 with a byte-order mark, decoded first.
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (n % 2 != 0) {
            table->malformed = true;
            table->problem = "not UTF-8 or UTF-16 text";
            return;
        }
        bool big = p[0] == 0xFE;
        std::u16string text(n / 2 - 1, u'\0');
        char16_t* to = text.data();
        for (size_t i = 2; i + 1 < n; i += 2)
            *to++ = big ? static_cast<char16_t>(p[i] << 8 | p[i + 1]) : static_cast<char16_t>(p[i + 1] << 8 | p[i]);
        Parser<char16_t> parser;
        parser.text = text;
        parser.Parse(table);
        return;
    }
    // Else UTF-8, an optional mark skipped, read in place.
    size_t skip = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    if (!IsUTF8(p + skip, n - skip)) {
        table->malformed = true;
        table->problem = "not UTF-8 or UTF-16 text";
        return;
    }
    Parser<char> parser;
    parser.text = std::string_view(bytes).substr(skip);
    parser.Parse(table);
}

}  // namespace

StringsTable ParseStringsFile(const std::string& bytes) {
    StringsTable table;
    MapSink sink(&table);
    ParseInto(bytes, &sink);
    return table;
}

namespace {

// The index's hash of a key: of its length and of its first and last 8 units, so that a long
// key (a whole sentence, as most are) costs no more to hash than a short one; keys alike there
// are told apart by their whole text.
UInt32 KeyHash(std::u16string_view key) {
    char16_t units[17];
    size_t n = 0;
    units[n++] = static_cast<char16_t>(key.size());
    size_t head = key.size() < 8 ? key.size() : 8;
    for (size_t i = 0; i < head; ++i) units[n++] = key[i];
    size_t tail = key.size() - head < 8 ? key.size() - head : 8;
    for (size_t i = key.size() - tail; i < key.size(); ++i) units[n++] = key[i];
    return static_cast<UInt32>(HashBytes(units, n * sizeof(char16_t)));
}

}  // namespace

void StringsIndex::Expect(size_t units) {
    // The texts take at most the units of the file (fewer, for the syntax and the values that
    // are their keys); one pair for about every 100 units.
    pool_.reserve(units);
    pairs_.reserve(units / 100 + 1);
}

void StringsIndex::Put(size_t key, size_t keyEnd, size_t value, size_t valueEnd) {
    pairs_.push_back({static_cast<UInt32>(key), static_cast<UInt32>(keyEnd - key), static_cast<UInt32>(value),
                      static_cast<UInt32>(valueEnd - value), 0});
}

void StringsIndex::Finish() {
    size_t slots = 16;
    while (slots < 2 * pairs_.size()) slots *= 2;
    slots_.assign(slots, 0);
    const size_t mask = slots - 1;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& pair = pairs_[i];
        std::u16string_view key = Text(pair.key, pair.keyLength);
        pair.hash = KeyHash(key);
        for (size_t at = pair.hash & mask;; at = (at + 1) & mask) {
            UInt32& slot = slots_[at];
            if (slot == 0) {
                slot = static_cast<UInt32>(i + 1);
                break;
            }
            Pair& met = pairs_[slot - 1];
            if (met.hash == pair.hash && Text(met.key, met.keyLength) == key) {
                // A key given again: its last value stands.
                met.value = pair.value;
                met.valueLength = pair.valueLength;
                break;
            }
        }
    }
}

bool StringsIndex::Find(std::u16string_view key, std::u16string_view* value) const {
    if (slots_.empty()) return false;
    const UInt32 hash = KeyHash(key);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        UInt32 slot = slots_[at];
        if (slot == 0) return false;
        const Pair& pair = pairs_[slot - 1];
        if (pair.hash == hash && Text(pair.key, pair.keyLength) == key) {
            *value = Text(pair.value, pair.valueLength);
            return true;
        }
    }
}

StringsIndex ParseStringsIndex(const std::string& bytes) {
    StringsIndex index;
    if (bytes.size() >= UINT32_MAX) {  // a pool position is 32 bits
        index.malformed = true;
        index.problem = "the file is too large";
        return index;
    }
    ParseInto(bytes, &index);
    return index;
}

}  // namespace capx::cf
