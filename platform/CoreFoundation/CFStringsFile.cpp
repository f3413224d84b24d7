// SPDX-License-Identifier: GPL-2.0-or-later
// The parser of old-style .strings files. Accepted: "key" = "value"; and "key"; (the key is its
// own value), unquoted words of letters, digits and _$:./-, /* */ and // comments, and the
// escapes \" \\ \n \t \r \a \b \f \v, \ooo (octal) and \Uxxxx.
#include "platform/CoreFoundation/CFStringsFile.h"

#include "platform/CoreFoundation/CFInternal.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <utility>

namespace capx::cf {
namespace {

struct Parser {
    std::u16string text;
    size_t pos = 0;
    std::string problem;

    bool AtEnd() const { return pos >= text.size(); }
    char16_t Peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : 0; }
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

    // Skips white space and comments; false on an unterminated comment.
    bool SkipSpace() {
        while (!AtEnd()) {
            char16_t c = Peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xFEFF) {
                ++pos;
            } else if (c == '/' && Peek(1) == '*') {
                size_t end = text.find(u"*/", pos + 2);
                pos = end == std::u16string::npos ? text.size() : end;
                if (end == std::u16string::npos) return Fail("unterminated comment");
                pos = end + 2;
            } else if (c == '/' && Peek(1) == '/') {
                size_t end = text.find(u'\n', pos);
                pos = end == std::u16string::npos ? text.size() : end;
            } else {
                return true;
            }
        }
        return true;
    }

    // The first '"' or '\\' in [p, end), or end; four characters at a time while none of the
    // four is one.
    static const char16_t* SkipPlain(const char16_t* p, const char16_t* end) {
        const uint64_t kOnes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
        while (end - p >= 4) {
            uint64_t w;
            memcpy(&w, p, sizeof w);
            uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
            // Nonzero when some character of the four is zero after the exclusive or.
            if ((((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) break;
            p += 4;
        }
        while (p < end && *p != '"' && *p != '\\') ++p;
        return p;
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
                out->push_back(c);  // \" \\ \' and any other character stand for themselves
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
                    const char16_t* begin = text.data() + pos;
                    const char16_t* end = text.data() + text.size();
                    const char16_t* p = SkipPlain(begin, end);
                    pos += static_cast<size_t>(p - begin);
                    out->append(begin, static_cast<size_t>(p - begin));
                }
            }
            if (AtEnd()) return Fail("unterminated string");
            Advance();
            return true;
        }
        if (!IsWordChar(Peek())) return Fail("expected a quoted string");
        size_t start = pos;
        while (pos < text.size() && IsWordChar(text[pos])) ++pos;  // a word holds no line break
        out->append(text, start, pos - start);
        return true;
    }

    bool Pair(StringsTable* table) {
        std::u16string key, value;
        if (!Token(&key) || !SkipSpace()) return false;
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
        if (!Token(&value) || !SkipSpace()) return false;
        if (Peek() != ';') return Fail("expected ';'");
        Advance();
        table->entries.insert_or_assign(std::move(key), std::move(value));
        return true;
    }
};

// The text of the file: UTF-16 with a byte-order mark, else UTF-8 (an optional mark skipped).
bool DecodeText(const std::string& bytes, std::u16string* out) {
    const UInt8* p = reinterpret_cast<const UInt8*>(bytes.data());
    size_t n = bytes.size();
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (n % 2 != 0) return false;
        bool big = p[0] == 0xFE;
        out->resize(n / 2 - 1);
        char16_t* to = out->data();
        for (size_t i = 2; i + 1 < n; i += 2) {
            *to++ = big ? static_cast<char16_t>(p[i] << 8 | p[i + 1]) : static_cast<char16_t>(p[i + 1] << 8 | p[i]);
        }
        return true;
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    }
    // Runs of ASCII are copied as they are, a word at a time where they are long; the runs of
    // other bytes between them are decoded (a UTF-8 sequence holds no ASCII byte, so no
    // sequence is split, and one cut short by an ASCII byte is malformed either way).
    out->clear();
    out->reserve(n);
    size_t i = 0;
    while (i < n) {
        size_t start = i;
        for (uint64_t w; n - i >= 8; i += 8) {
            memcpy(&w, p + i, sizeof w);
            if (w & 0x8080808080808080ull) break;
        }
        while (i < n && p[i] < 0x80) ++i;
        size_t at = out->size();
        out->resize(at + (i - start));
        char16_t* to = out->data() + at;
        for (size_t k = start; k < i; ++k) *to++ = p[k];
        start = i;
        while (i < n && p[i] >= 0x80) ++i;
        if (i > start && !DecodeUTF8(p + start, i - start, out)) return false;
    }
    return true;
}

}  // namespace

StringsTable ParseStringsFile(const std::string& bytes) {
    StringsTable table;
    Parser parser;
    if (!DecodeText(bytes, &parser.text)) {
        table.malformed = true;
        table.problem = "not UTF-8 or UTF-16 text";
        return table;
    }
    while (parser.SkipSpace() && !parser.AtEnd()) {
        if (!parser.Pair(&table)) break;
    }
    if (!parser.problem.empty()) {
        table.malformed = true;
        table.problem = parser.problem;
    }
    return table;
}

}  // namespace capx::cf
