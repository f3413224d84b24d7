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

#include <bit>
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
    size_t escapes = 0;  // read so far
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
    [[gnu::cold]] bool Fail(const char* what) {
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

    // Skips white space and comments; false on an unterminated comment. Most tokens are
    // followed at once by syntax or by white space, which is passed here; a comment or a
    // mark is left to SkipComments.
    bool SkipSpace() {
        const Char* const units = text.data();
        const size_t n = text.size();
        size_t at = pos;
        while (at < n) {
            const char16_t c = kBytes ? static_cast<unsigned char>(units[at]) : static_cast<char16_t>(units[at]);
            if (c <= ' ' && (c == ' ' || c == '\n' || c == '\t' || c == '\r')) {
                ++at;
                continue;
            }
            pos = at;
            return c == '/' || c == (kBytes ? 0xEF : 0xFEFF) ? SkipComments() : true;
        }
        pos = at;
        return true;
    }

    bool SkipComments() {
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

    // The first '"' or '\\' in [p, end), or end: sixteen bytes at a time where the processor
    // has the instructions for it, else a word of units at a time while none of them is one.
    static const Char* SkipPlain(const Char* p, const Char* end) {
#if defined(__SSE2__)
        constexpr size_t kUnits = 16 / sizeof(Char);
        const __m128i quote = kBytes ? _mm_set1_epi8('"') : _mm_set1_epi16('"');
        const __m128i backslash = kBytes ? _mm_set1_epi8('\\') : _mm_set1_epi16('\\');
        while (static_cast<size_t>(end - p) >= kUnits) {
            __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit = kBytes ? _mm_or_si128(_mm_cmpeq_epi8(units, quote), _mm_cmpeq_epi8(units, backslash))
                                 : _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash));
            if (int found = _mm_movemask_epi8(hit)) {
                return p + __builtin_ctz(static_cast<unsigned>(found)) / sizeof(Char);
            }
            p += kUnits;
        }
#else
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
#endif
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
            if (BytesAreASCII(p, n)) {
                size_t at = out->size();
                out->resize(at + n);
                Widen(p, n, out->data() + at);
                return;
            }
            size_t i = 0;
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

    // Reads an escape onto out; with out null it is only checked.
    bool Escape(std::u16string* out) {
        Advance();  // the backslash
        ++escapes;
        if (AtEnd()) return Fail("unterminated string");
        char16_t c = Peek();
        switch (c) {
            case 'n': Put(out, '\n'); break;
            case 't': Put(out, '\t'); break;
            case 'r': Put(out, '\r'); break;
            case 'a': Put(out, '\a'); break;
            case 'b': Put(out, '\b'); break;
            case 'f': Put(out, '\f'); break;
            case 'v': Put(out, '\v'); break;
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
                Put(out, v);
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
                    Put(out, static_cast<char16_t>(v & 0xFF));
                    return true;
                }
                // \" \\ \' and any other character stand for themselves; a character of more
                // than one byte is left for the plain text that follows, which decodes it.
                if (kBytes && c >= 0x80) return true;
                Put(out, c);
        }
        Advance();
        return true;
    }

    static void Put(std::u16string* out, char16_t c) {
        if (out != nullptr) out->push_back(c);
    }

    // Reads a token (a quoted string or a word) into out; with out null it is only checked
    // (the text is known to be UTF-8 or UTF-16 already).
    bool Token(std::u16string* out) {
        if (out != nullptr) out->clear();
        if (Peek() == '"') {
            Advance();
            const Char* const end = text.data() + text.size();
            for (;;) {
                // A run of plain characters goes over at once, up to the closing quote or an escape.
                const Char* begin = text.data() + pos;
                const Char* p = SkipPlain(begin, end);
                pos += static_cast<size_t>(p - begin);
                if (out != nullptr && p != begin) AppendText(begin, p, out);
                if (p == end) return Fail("unterminated string");
                if (*p == '"') break;
                if (!Escape(out)) return false;
            }
            Advance();
            return true;
        }
        if (!IsWordChar(Peek())) return Fail("expected a quoted string");
        size_t start = pos;
        while (pos < text.size() && IsWordChar(Peek())) ++pos;  // a word holds no line break
        if (out == nullptr) return true;
        out->reserve(pos - start);
        for (size_t i = start; i < pos; ++i) out->push_back(static_cast<char16_t>(text[i]));
        return true;
    }

    // Passes over a token, checking it as Token does: a quoted string's runs of plain
    // characters at once, anything else by Token.
    bool SkipToken() {
        if (Peek() != '"') return Token(nullptr);
        const Char* const begin = text.data();
        const Char* const end = begin + text.size();
        const Char* p = SkipPlain(begin + pos + 1, end);
        while (p != end && *p == '\\') {
            pos = static_cast<size_t>(p - begin);
            if (!Escape(nullptr)) return false;
            p = SkipPlain(begin + pos, end);
        }
        pos = static_cast<size_t>(p - begin);
        if (p == end) return Fail("unterminated string");
        ++pos;
        return true;
    }

    // Reads a token into out in UTF-8. In a UTF-8 text the plain runs of a quoted string and a
    // word are their bytes as they are (the text was checked to be UTF-8, which the decoder
    // takes only in the form that it writes back), and the units of the escapes between them are
    // written together: as the whole token decoded and written again would be, since a plain
    // run neither begins with the second half of a surrogate pair nor ends with the first.
    bool TokenUTF8(std::string* out) {
        out->clear();
        if constexpr (kBytes) {
            if (Peek() == '"') {
                Advance();
                const Char* const end = text.data() + text.size();
                const Char* p = SkipPlain(text.data() + pos, end);
                if (p != end && *p == '"') {  // no escape: the bytes as they are
                    out->assign(text.data() + pos, p);
                    pos = static_cast<size_t>(p + 1 - text.data());
                    return true;
                }
                std::u16string units;  // of the escapes since the last plain run
                while (!AtEnd() && Peek() != '"') {
                    if (Peek() == '\\') {
                        if (!Escape(&units)) return false;
                        if (units.size() == 1 && units[0] < 0x80) {  // an ASCII character alone: its byte
                            out->push_back(static_cast<char>(units[0]));
                            units.clear();
                        }
                    } else {
                        const Char* begin = text.data() + pos;
                        const Char* p = SkipPlain(begin, text.data() + text.size());
                        pos += static_cast<size_t>(p - begin);
                        if (!units.empty()) AppendUTF8(units, out);
                        units.clear();
                        out->append(begin, p);
                    }
                }
                if (AtEnd()) return Fail("unterminated string");
                Advance();
                AppendUTF8(units, out);
                return true;
            }
            if (!IsWordChar(Peek())) return Fail("expected a quoted string");
            const size_t start = pos;
            while (pos < text.size() && IsWordChar(Peek())) ++pos;
            out->assign(text.data() + start, pos - start);
            return true;
        } else {
            std::u16string wide;
            if (!Token(&wide)) return false;
            AppendUTF8(wide, out);
            return true;
        }
    }

    // One pair into sink: sink.Pair(key, keyText, plainKey, valueAt, value) with the decoded
    // key, the key's text as written (quotes included), whether that holds no escape, where
    // the value's token starts (the key's own place when the key is its own value) and the
    // decoded value (null when it is the key).
    template <typename Sink>
    bool Pair(Sink& sink, std::u16string* key, std::u16string* value) {
        const size_t keyAt = pos, escapesBefore = escapes;
        if (!(Sink::kDecodes ? Token(key) : SkipToken())) return false;
        const bool plainKey = escapes == escapesBefore;
        // The key's text as written, quotes included: a value written the same way (most
        // texts of a table in its own language) is the same string, and is not decoded again.
        const std::basic_string_view<Char> keyText = text.substr(keyAt, pos - keyAt);
        if (!SkipSpace()) return false;
        if (Peek() == ';') {
            Advance();
            sink.Pair(key, keyText, plainKey, keyAt, nullptr);
            return true;
        }
        if (Peek() != '=') return Fail("expected '=' or ';'");
        Advance();
        if (!SkipSpace()) return false;
        if (AtEnd()) return Fail("missing value");
        size_t valueAt = pos;
        bool same = false;
        if (keyText.size() >= 2 && keyText.front() == '"' && text.substr(pos, keyText.size()) == keyText) {
            pos += keyText.size();
            valueAt = keyAt;
            same = true;
        } else if (!(Sink::kDecodes ? Token(value) : SkipToken())) {
            return false;
        }
        if (!SkipSpace()) return false;
        if (Peek() != ';') return Fail("expected ';'");
        Advance();
        sink.Pair(key, keyText, plainKey, valueAt, same ? nullptr : value);
        return true;
    }

    // Every pair of the text into sink; stops at the first error, keeping the pairs before it.
    template <typename Sink>
    void Parse(Sink& sink) {
        std::u16string key, value;
        while (SkipSpace() && !AtEnd()) {
            if (!Pair(sink, &key, &value)) break;
        }
    }
};

// Pairs into a table of decoded strings.
struct TableSink {
    static constexpr bool kDecodes = true;  // every key and value
    StringsTable* table;
    template <typename View>
    void Pair(std::u16string* key, View, bool, size_t, std::u16string* value) {
        std::u16string v = value != nullptr ? std::move(*value) : *key;
        table->entries.insert_or_assign(std::move(*key), std::move(v));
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
#if defined(__SSE2__)
        for (; n - i >= 64; i += 64) {
            const __m128i* at = reinterpret_cast<const __m128i*>(p + i);
            __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                       _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
        }
#endif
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

template <typename Char>
void Finish(Parser<Char>& parser, StringsTable* table) {
    // About one pair for every 100 units of a table (a key, a value, the syntax between):
    // room for that many at the start, so that the table seldom grows while it is read.
    table->entries.reserve(parser.text.size() / 100 + 1);
    TableSink sink{table};
    parser.Parse(sink);
    if (!parser.problem.empty()) {
        table->malformed = true;
        table->problem = parser.problem;
    }
}

const char kNotText[] = "not UTF-8 or UTF-16 text";

// How a strings file's bytes are read: UTF-16 after a byte-order mark (decoded into *wide),
// else UTF-8 in place from *skip (past an optional mark); kNotText when they are neither.
enum class TextForm { kUTF8, kUTF16, kNotText };

TextForm ReadTextForm(const std::string& bytes, std::u16string* wide, size_t* skip) {
    const UInt8* p = reinterpret_cast<const UInt8*>(bytes.data());
    size_t n = bytes.size();
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (n % 2 != 0) return TextForm::kNotText;
        bool big = p[0] == 0xFE;
        wide->assign(n / 2 - 1, u'\0');
        char16_t* to = wide->data();
        for (size_t i = 2; i + 1 < n; i += 2)
            *to++ = big ? static_cast<char16_t>(p[i] << 8 | p[i + 1]) : static_cast<char16_t>(p[i + 1] << 8 | p[i]);
        return TextForm::kUTF16;
    }
    *skip = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    return IsUTF8(p + *skip, n - *skip) ? TextForm::kUTF8 : TextForm::kNotText;
}

}  // namespace

StringsTable ParseStringsFile(const std::string& bytes) {
    StringsTable table;
    std::u16string wide;
    size_t skip = 0;
    switch (ReadTextForm(bytes, &wide, &skip)) {
        case TextForm::kUTF16: {
            Parser<char16_t> parser;
            parser.text = wide;
            Finish(parser, &table);
            break;
        }
        case TextForm::kUTF8: {
            Parser<char> parser;
            parser.text = std::string_view(bytes).substr(skip);
            Finish(parser, &table);
            break;
        }
        case TextForm::kNotText:
            table.malformed = true;
            table.problem = kNotText;
            break;
    }
    return table;
}

// Pairs into an index: a key written as its UTF-8 text (no escape in it) is a view of the
// file; any other key is kept in UTF-8 beside it.
struct StringsIndexSink {
    static constexpr bool kDecodes = false;  // tokens are only checked; a key is decoded where it must be
    StringsIndex* index;
    template <typename Char>
    void Pair(std::u16string*, std::basic_string_view<Char> keyText, bool plainKey, size_t valueAt, std::u16string*) {
        std::string_view key;
        bool asWritten = false;
        if constexpr (sizeof(Char) == 1) {
            if (plainKey) {
                key = keyText.front() == '"' ? keyText.substr(1, keyText.size() - 2) : keyText;
                asWritten = true;
            }
        }
        if (!asWritten) {
            // The key's token read again on its own, into UTF-8.
            Parser<Char> token;
            token.text = keyText;
            std::string& decoded = index->keys_.emplace_back();
            token.TokenUTF8(&decoded);
            key = decoded;
        }
        index->Put(key, valueAt);
    }
};

namespace {

// A hash of a key's bytes, eight at a time. The keys are a bundle's own texts; the slot they
// take is told by the hash's low bits, which the last multiply and shift spread.
inline uint64_t KeyHash(std::string_view key) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const char* p = key.data();
    const size_t n = key.size();
    uint64_t h = n * kMul, w = 0;
    if (n >= 8) {
        size_t i = 0;
        for (uint64_t v; i + 16 < n; i += 16) {
            memcpy(&w, p + i, sizeof w);
            memcpy(&v, p + i + 8, sizeof v);
            h = std::rotl((std::rotl((h ^ w) * kMul, 29) ^ v) * kMul, 29);
        }
        if (i + 8 < n) {
            memcpy(&w, p + i, sizeof w);
            h = std::rotl((h ^ w) * kMul, 29);
        }
        memcpy(&w, p + n - 8, sizeof w);  // the last eight, which may overlap the word before
    } else {
        for (size_t k = 0; k < n; ++k) w |= uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    }
    h = (h ^ w) * kMul;
    return h ^ h >> 32;
}

template <typename Char>
void FinishIndex(Parser<Char>& parser, StringsIndex* index, StringsIndexSink& sink) {
    parser.Parse(sink);
    if (!parser.problem.empty()) {
        index->malformed = true;
        index->problem = parser.problem;
    }
}

// Slots for about one pair for every 100 units of a table (a key, a value, the syntax
// between), at most three quarters used: the index seldom grows while it is read.
size_t SlotsFor(size_t units) {
    size_t pairs = units / 100 + 1, slots = 8;
    while (slots / 4 * 3 < pairs) slots *= 2;
    return slots;
}

}  // namespace

inline size_t StringsIndex::SlotOf(std::string_view key, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].valueAt != kEmpty && (slots_[at].hash != hash || slots_[at].key != key)) at = (at + 1) & mask;
    return at;
}

void StringsIndex::Grow() {
    std::vector<Slot> old(slots_.empty() ? 8 : 2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
        if (slot.valueAt != kEmpty) slots_[SlotOf(slot.key, slot.hash)] = slot;
    }
}

void StringsIndex::Put(std::string_view key, size_t valueAt) {
    if (count_ + 1 > slots_.size() / 4 * 3) Grow();
    const uint64_t hash = KeyHash(key);
    Slot& slot = slots_[SlotOf(key, hash)];
    if (slot.valueAt == kEmpty) {
        slot.key = key;
        slot.hash = hash;
        ++count_;
    }
    slot.valueAt = valueAt;  // a later pair of the key wins
}

size_t StringsIndex::ValueAt(std::string_view key) const {
    return slots_.empty() ? kEmpty : slots_[SlotOf(key, KeyHash(key))].valueAt;
}

void IndexStringsFile(std::string bytes, StringsIndex* index) {
    index->bytes_ = std::move(bytes);
    StringsIndexSink sink{index};
    switch (ReadTextForm(index->bytes_, &index->text16_, &index->skip_)) {
        case TextForm::kUTF16: {
            index->wide_ = true;
            index->bytes_.clear();
            index->bytes_.shrink_to_fit();
            Parser<char16_t> parser;
            parser.text = index->text16_;
            index->slots_.resize(SlotsFor(parser.text.size()));
            FinishIndex(parser, index, sink);
            return;
        }
        case TextForm::kNotText:
            index->malformed = true;
            index->problem = kNotText;
            return;
        case TextForm::kUTF8: break;
    }
    Parser<char> parser;
    parser.text = std::string_view(index->bytes_).substr(index->skip_);
    index->slots_.resize(SlotsFor(parser.text.size()));
    FinishIndex(parser, index, sink);
}

namespace {

// The token at a value's place, read again as it was read when the file was indexed, by
// read(parser, value) in the file's text form.
template <typename Value, typename Read>
bool ReadTokenAt(bool wide, const std::u16string& text16, std::string_view text8, size_t at, Value* value, Read read) {
    if (wide) {
        Parser<char16_t> parser;
        parser.text = text16;
        parser.pos = at;
        return read(parser, value);
    }
    Parser<char> parser;
    parser.text = text8;
    parser.pos = at;
    return read(parser, value);
}

}  // namespace

bool StringsIndex::Find(std::string_view key, std::u16string* value) const {
    const size_t at = ValueAt(key);
    return at != kEmpty && ReadTokenAt(wide_, text16_, std::string_view(bytes_).substr(skip_), at, value,
                                       [](auto& parser, std::u16string* v) { return parser.Token(v); });
}

bool StringsIndex::FindUTF8(std::string_view key, std::string* value) const {
    const size_t at = ValueAt(key);
    return at != kEmpty && ReadTokenAt(wide_, text16_, std::string_view(bytes_).substr(skip_), at, value,
                                       [](auto& parser, std::string* v) { return parser.TokenUTF8(v); });
}

}  // namespace capx::cf
