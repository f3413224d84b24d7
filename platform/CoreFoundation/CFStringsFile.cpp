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
            while (!AtEnd() && Peek() != '"') {
                if (Peek() == '\\') {
                    if (!Escape(out)) return false;
                } else {
                    // A run of plain characters goes over at once.
                    const Char* begin = text.data() + pos;
                    const Char* p = SkipPlain(begin, text.data() + text.size());
                    pos += static_cast<size_t>(p - begin);
                    if (out != nullptr) AppendText(begin, p, out);
                }
            }
            if (AtEnd()) return Fail("unterminated string");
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

    // One pair into sink: sink.Pair(key, keyText, valueAt) with the decoded key, the key's
    // text as written (quotes included) and where the value's token starts (the key's own
    // place when the key is its own value).
    template <typename Sink>
    bool Pair(Sink& sink, std::u16string* key, std::u16string* value) {
        const size_t keyAt = pos;
        if (!Token(Sink::kDecodes ? key : nullptr)) return false;
        // The key's text as written, quotes included: a value written the same way (most
        // texts of a table in its own language) is the same string, and is not decoded again.
        const std::basic_string_view<Char> keyText = text.substr(keyAt, pos - keyAt);
        if (!Sink::kDecodes && sink.NeedsKey(keyText)) {
            const size_t end = pos;
            pos = keyAt;
            Token(key);
            pos = end;
        }
        if (!SkipSpace()) return false;
        if (Peek() == ';') {
            Advance();
            sink.Pair(key, keyText, keyAt, nullptr);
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
        } else if (!Token(Sink::kDecodes ? value : nullptr)) {
            return false;
        }
        if (!SkipSpace()) return false;
        if (Peek() != ';') return Fail("expected ';'");
        Advance();
        sink.Pair(key, keyText, valueAt, same ? nullptr : value);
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
    template <typename View>
    bool NeedsKey(View) const {
        return true;
    }
    StringsTable* table;
    template <typename View>
    void Pair(std::u16string* key, View, size_t, std::u16string* value) {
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
    static constexpr bool kDecodes = false;  // tokens are only checked; a key where it must be
    StringsIndex* index;
    // Whether a key written so must be decoded to be kept: one with an escape, or of UTF-16.
    template <typename Char>
    static bool NeedsKey(std::basic_string_view<Char> keyText) {
        if constexpr (sizeof(Char) == 1) return keyText.find('\\') != keyText.npos;
        return true;
    }
    template <typename Char>
    void Pair(std::u16string* key, std::basic_string_view<Char> keyText, size_t valueAt, std::u16string*) {
        std::string_view k;
        bool asWritten = false;
        if constexpr (sizeof(Char) == 1) {
            if (!NeedsKey(keyText)) {
                k = keyText.front() == '"' ? keyText.substr(1, keyText.size() - 2) : keyText;
                asWritten = true;
            }
        }
        if (!asWritten) {
            index->keys_.emplace_back();
            AppendUTF8(*key, &index->keys_.back());
            k = index->keys_.back();
        }
        index->values_.insert_or_assign(k, valueAt);
    }
};

namespace {

template <typename Char>
void FinishIndex(Parser<Char>& parser, StringsIndex* index, StringsIndexSink& sink) {
    parser.Parse(sink);
    if (!parser.problem.empty()) {
        index->malformed = true;
        index->problem = parser.problem;
    }
}

}  // namespace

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
            index->values_.reserve(parser.text.size() / 100 + 1);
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
    index->values_.reserve(parser.text.size() / 100 + 1);
    FinishIndex(parser, index, sink);
}

bool StringsIndex::Find(std::string_view key, std::u16string* value) const {
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    // The token was read whole when the file was indexed: it is read again the same way.
    if (wide_) {
        Parser<char16_t> parser;
        parser.text = text16_;
        parser.pos = it->second;
        return parser.Token(value);
    }
    Parser<char> parser;
    parser.text = std::string_view(bytes_).substr(skip_);
    parser.pos = it->second;
    return parser.Token(value);
}

}  // namespace capx::cf
