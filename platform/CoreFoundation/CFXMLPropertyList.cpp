// Reading XML property lists straight into CF objects, in one pass over the text: every
// element is visited once, nesting is bounded, and keys (and short strings) that come again
// are one shared string, so that a document of many alike entries stays small in memory.
//
// The document: an optional XML declaration, processing instructions, comments and a
// DOCTYPE, then <plist> holding one value (or the value alone), then nothing but comments
// and white space. Values: dict (key, value pairs), array, string, integer (decimal or 0x
// hexadecimal, signed, -2^63 to 2^64 - 1), real, true, false and data (base64); a date is
// refused. Text may use the five predefined entities, character references and CDATA.
#include "platform/CoreFoundation/CFXMLPropertyList.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <string_view>
#include <vector>

namespace capx::cf {
namespace {

// Nesting deeper than this is refused rather than risking the stack.
const int kMaxDepth = 256;
// Keys up to kMaxSharedKeyLength, and strings up to kMaxSharedLength, are shared while the
// table holds fewer than kMaxShared.
const size_t kMaxSharedLength = 24;
const size_t kMaxSharedKeyLength = 256;
const size_t kMaxShared = 8192;
// The table of shared strings starts small and doubles as it fills (at most half its slots
// used), up to kMaxSharedSlots: a small document does not pay for the table a large one needs.
const size_t kMaxSharedSlots = 2 * kMaxShared;  // a power of two
const size_t kFirstSharedSlots = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether an element name is the literal: a compare of known length, made inline.
template <size_t N>
bool Is(std::string_view name, const char (&literal)[N]) {
    return name.size() == N - 1 && memcmp(name.data(), literal, N - 1) == 0;
}

// Whether two element names (short, as a rule) are the same.
bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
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

bool IsNameChar(char c) { return kNameChars.table[static_cast<unsigned char>(c)]; }

class Reader {
public:
    Reader(const char* text, size_t n, UInt64 budget)
        : p_(text), end_(text + n), documentBytes_(n), budget_(budget), shared_(kFirstSharedSlots) {}
    // The text is the start of a private anonymous mapping whose pages may be handed back as
    // they are read.
    void GiveBackAsRead() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        givenBack_ = p_;
    }
    ~Reader() {
        for (const Shared& slot : shared_)
            if (slot.string != nullptr) CFRelease(slot.string);
        for (const void* k : keys_) CFRelease(k);
        for (const void* v : values_) CFRelease(v);
    }

    CFTypeRef Document(std::string* error) {
        error_ = error;
        if (end_ - p_ >= 3 && memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        if (!SkipMisc(true)) return nullptr;
        CFTypeRef root = nullptr;
        Tag tag;
        if (!ReadTag(&tag)) return nullptr;
        if (Is(tag.name, "plist") && !tag.closing) {
            if (tag.empty) return Fail("the plist element is empty");
            if (!SkipMisc(false) || !ReadTag(&tag)) return nullptr;
            root = Value(tag, 0);
            if (root == nullptr) return nullptr;
            Tag close;
            if (!SkipMisc(false) || !ReadTag(&close) || !close.closing || !Is(close.name, "plist")) {
                CFRelease(root);
                return Fail(error_->empty() ? "the plist element holds more than one value" : *error_);
            }
        } else {
            root = Value(tag, 0);
            if (root == nullptr) return nullptr;
        }
        if (!SkipMisc(false) || p_ != end_) {
            CFRelease(root);
            return Fail(error_->empty() ? "text follows the property list" : *error_);
        }
        return root;
    }

private:
    struct Tag {
        std::string_view name;
        bool closing = false;
        bool empty = false;  // <name/>
    };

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
            while (p_ < end_ && IsSpace(*p_)) ++p_;
            // An element's tag, the common case, needs no closer look.
            if (end_ - p_ >= 2 && p_[0] == '<' && p_[1] != '!' && p_[1] != '?') return true;
            if (StartsWith("<!--")) {
                if (!SkipPast("-->")) return Fail("a comment is not closed"), false;
            } else if (StartsWith("<?")) {
                if (!SkipPast("?>")) return Fail("a processing instruction is not closed"), false;
            } else if (prolog && StartsWith("<!DOCTYPE")) {
                while (p_ < end_ && *p_ != '>' && *p_ != '[') ++p_;
                if (p_ < end_ && *p_ == '[' && !SkipPast("]")) return Fail("the DOCTYPE is not closed"), false;
                if (!SkipPast(">")) return Fail("the DOCTYPE is not closed"), false;
            } else {
                return true;
            }
        }
    }

    bool ReadTag(Tag* tag) {
        *tag = Tag();
        if (p_ >= end_ || *p_ != '<') return Fail(p_ >= end_ ? "the document ends early" : "text where an element belongs"), false;
        ++p_;
        if (p_ < end_ && *p_ == '/') {
            tag->closing = true;
            ++p_;
        }
        const char* name = p_;
        while (p_ < end_ && IsNameChar(*p_)) ++p_;
        tag->name = std::string_view(name, static_cast<size_t>(p_ - name));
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
    bool Text(std::string_view name, std::string_view* text) {
        const char* start = p_;
        const char* lt = static_cast<const char*>(memchr(p_, '<', static_cast<size_t>(end_ - p_)));
        if (lt != nullptr && lt + 1 < end_ && lt[1] != '!' &&
            memchr(start, '&', static_cast<size_t>(lt - start)) == nullptr) {
            *text = std::string_view(start, static_cast<size_t>(lt - start));
            // The common close, </name> at once, needs no tag reading.
            if (lt[1] == '/' && static_cast<size_t>(end_ - lt) > name.size() + 2 &&
                memcmp(lt + 2, name.data(), name.size()) == 0 && lt[2 + name.size()] == '>') {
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
            if (ref == "amp") out->push_back('&');
            else if (ref == "lt") out->push_back('<');
            else if (ref == "gt") out->push_back('>');
            else if (ref == "quot") out->push_back('"');
            else if (ref == "apos") out->push_back('\'');
            else if (!AppendCharacterReference(ref, out)) return false;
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
            if (d >= '0' && d <= '9') v = static_cast<UInt32>(d - '0');
            else if (hex && d >= 'a' && d <= 'f') v = static_cast<UInt32>(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F') v = static_cast<UInt32>(d - 'A' + 10);
            else return Fail("a character reference is malformed"), false;
            c = c * (hex ? 16 : 10) + v;
            if (c > 0x10FFFF) return Fail("a character reference is out of range"), false;
        }
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return Fail("a character reference names no character"), false;
        AppendUTF8CodePoint(c, out);
        return true;
    }

    // Whether the pool's bytes at AT are TEXT; an empty text (whose data may be null, as may
    // an empty pool's) is never handed to memcmp.
    static bool SameBytes(const char* at, std::string_view text) {
        return text.empty() || memcmp(at, text.data(), text.size()) == 0;
    }

    // A new reference to the string of the UTF-8 text; one shared object for a key or a short
    // text met before.
    CFStringRef String(std::string_view text, bool isKey = false) {
        bool share = text.size() <= (isKey ? kMaxSharedKeyLength : kMaxSharedLength);
        if (share && sharedCount_ < kMaxShared && 2 * (sharedCount_ + 1) > shared_.size()) GrowShared();
        Shared* slot = nullptr;
        UInt64 hash = 0;
        if (share) {
            // The string last shared at this length, first: keys come again in the same few
            // names, entry after entry.
            const Shared* recent = recent_[text.size() % kRecent];
            if (recent != nullptr && recent->length == text.size() &&
                SameBytes(pool_.data() + recent->offset, text))
                return Charge(0) ? static_cast<CFStringRef>(CFRetain(recent->string)) : nullptr;
            hash = HashBytes(text.data(), text.size());
            const size_t mask = shared_.size() - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask) {
                slot = &shared_[i];
                if (slot->string == nullptr) break;
                if (slot->hash == hash && slot->length == text.size() &&
                    SameBytes(pool_.data() + slot->offset, text)) {
                    recent_[text.size() % kRecent] = slot;
                    return Charge(0) ? static_cast<CFStringRef>(CFRetain(slot->string)) : nullptr;
                }
            }
        }
        if (!Charge(2 * text.size())) return nullptr;  // UTF-16: at most two bytes per byte of UTF-8
        CFStringRef s = StringCreateWithUTF8(text.data(), text.size());
        if (s == nullptr) return Fail("a string is not valid UTF-8");
        if (share && sharedCount_ < kMaxShared) {
            *slot = {hash, static_cast<UInt32>(pool_.size()), static_cast<UInt32>(text.size()),
                     static_cast<CFStringRef>(CFRetain(s))};
            pool_.append(text);
            ++sharedCount_;
            recent_[text.size() % kRecent] = slot;
        }
        return s;
    }

    // Charges an object about to be made; false, with the reason, past the budget.
    bool Charge(UInt64 bytes) {
        if (budget_.Charge(bytes)) return true;
        Fail(PropertyListBudgetRefusal(documentBytes_));
        return false;
    }

    // Twice the slots for the shared strings, each placed again by its hash.
    void GrowShared() {
        if (shared_.size() >= kMaxSharedSlots) return;
        std::vector<Shared> old(shared_.size() * 2);
        old.swap(shared_);
        const size_t mask = shared_.size() - 1;
        for (const Shared& e : old) {
            if (e.string == nullptr) continue;
            size_t i = e.hash & mask;
            while (shared_[i].string != nullptr) i = (i + 1) & mask;
            shared_[i] = e;
        }
        for (const Shared*& r : recent_) r = nullptr;
    }

    // Up to 40 bytes of a text for a message, as printable ASCII, so that it can always be told.
    static std::string Excerpt(std::string_view text) {
        std::string excerpt(text.substr(0, 40));
        for (char& c : excerpt)
            if (c < 0x20 || c > 0x7E) c = '?';
        return excerpt;
    }

    CFTypeRef Integer(std::string_view text) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end && IsSpace(*p)) ++p;
        while (end > p && IsSpace(end[-1])) --end;
        if (!ValidIntegerText(p, end)) return Fail("an integer is not a number in the 64-bit range: " + Excerpt(text));
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        bool hex = end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
        // The digits are checked above: their value fits 64 bits. The text need not end in a NUL.
        UInt64 u = 0;
        for (const char* d = hex ? p + 2 : p; d < end; ++d) {
            char c = *d;
            unsigned v = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                : static_cast<unsigned>(c - 'A' + 10);
            u = u * (hex ? 16 : 10) + v;
        }
        if (!negative && u > static_cast<UInt64>(std::numeric_limits<SInt64>::max())) return NumberCreateBigUnsigned(u);
        SInt64 v = negative ? static_cast<SInt64>(0 - u) : static_cast<SInt64>(u);
        if (v >= std::numeric_limits<SInt32>::min() && v <= std::numeric_limits<SInt32>::max()) {
            SInt32 small = static_cast<SInt32>(v);
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &small);
        }
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
    }

    CFTypeRef Real(std::string_view view) {
        const std::string text(view);  // strtod needs the terminator
        const char* start = text.c_str();
        char* stop = nullptr;
        double d = strtod(start, &stop);
        while (stop != nullptr && *stop != '\0' && IsSpace(*stop)) ++stop;
        if (stop == start || stop == nullptr || *stop != '\0') return Fail("a real is not a number: " + Excerpt(text));
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
    }

    CFTypeRef Data(std::string_view text) {
        std::string bytes;
        UInt32 bits = 0;
        int count = 0, padding = 0;
        for (char c : text) {
            int v;
            if (IsSpace(c)) continue;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=') v = -1;
            else return Fail("data is not base64");
            if (v < 0) {
                padding++;
                v = 0;
            } else if (padding > 0) {
                return Fail("data is not base64");
            }
            bits = bits << 6 | static_cast<UInt32>(v);
            if (++count == 4) {
                bytes.push_back(static_cast<char>(bits >> 16));
                if (padding < 2) bytes.push_back(static_cast<char>(bits >> 8 & 0xFF));
                if (padding < 1) bytes.push_back(static_cast<char>(bits & 0xFF));
                bits = 0;
                count = 0;
            }
        }
        if (count != 0 || padding > 2) return Fail("data is not base64");
        if (!Charge(bytes.size())) return nullptr;
        return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                            static_cast<CFIndex>(bytes.size()));
    }

    // The value that begins with tag (already read).
    CFTypeRef Value(const Tag& tag, int depth) {
        if (depth > kMaxDepth) return Fail("property list nested too deeply");
        if (tag.closing) return Fail("</" + std::string(tag.name) + "> where a value belongs");
        std::string_view name = tag.name;
        // Strings and data are charged their bytes where they are made; every other value
        // (and a container, for itself) the charge of an object.
        bool charged = Is(name, "string") || Is(name, "data");
        if (!charged && !Charge(0)) return nullptr;
        if (Is(name, "dict")) return tag.empty ? NewDictionary() : Dictionary(depth);
        if (Is(name, "array")) return tag.empty ? CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks)
                                              : Array(depth);
        if (Is(name, "true") || Is(name, "false")) {
            if (!tag.empty) {
                std::string_view text;
                if (!Text(name, &text)) return nullptr;
                for (char c : text)
                    if (!IsSpace(c)) return Fail("<" + std::string(name) + "> holds text");
            }
            return Is(name, "true") ? kCFBooleanTrue : kCFBooleanFalse;
        }
        if (Is(name, "date")) return Fail("dates are not supported");
        std::string_view text;
        if (!tag.empty && !Text(name, &text)) return nullptr;
        if (Is(name, "string")) return String(text);
        if (Is(name, "integer")) return tag.empty ? Fail("an integer element is empty") : Integer(text);
        if (Is(name, "real")) return Real(text);
        if (Is(name, "data")) return Data(text);
        return Fail("<" + std::string(name) + "> is not a property list value");
    }

    CFMutableDictionaryRef NewDictionary() {
        return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    }

    // The members of the containers being read stand on keys_ and values_ (each a reference
    // of the reader's) until their container closes and takes them over, so that a container
    // is made once, at its final size.
    CFTypeRef Dictionary(int depth) {
        const size_t base = keys_.size();
        for (;;) {
            Tag tag;
            if (!SkipMisc(false) || !ReadTag(&tag)) break;
            if (tag.closing && Is(tag.name, "dict")) {
                size_t n = keys_.size() - base;
                CFDictionaryRef dict = DictionaryCreateTaking(keys_.data() + base, values_.data() + values_.size() - n, n);
                keys_.resize(base);
                values_.resize(values_.size() - n);
                return dict;
            }
            if (tag.closing || !Is(tag.name, "key")) {
                Fail("a dictionary holds <" + std::string(tag.closing ? "/" : "") + std::string(tag.name) +
                     "> where a key belongs");
                break;
            }
            std::string_view keyText;
            if (!tag.empty && !Text("key", &keyText)) break;
            CFStringRef key = String(keyText, true);
            if (key == nullptr) break;
            CFTypeRef value = nullptr;
            if (SkipMisc(false) && ReadTag(&tag)) value = Value(tag, depth + 1);
            if (value == nullptr) {
                if (error_->empty()) Fail("a key has no value");
                CFRelease(key);
                break;
            }
            keys_.push_back(key);
            values_.push_back(value);
            GiveBack();
        }
        // The members read so far go with the dictionary.
        size_t n = keys_.size() - base;
        for (size_t i = base; i < keys_.size(); ++i) CFRelease(keys_[i]);
        for (size_t i = values_.size() - n; i < values_.size(); ++i) CFRelease(values_[i]);
        keys_.resize(base);
        values_.resize(values_.size() - n);
        return nullptr;
    }

    CFTypeRef Array(int depth) {
        const size_t base = values_.size();
        for (;;) {
            Tag tag;
            if (!SkipMisc(false) || !ReadTag(&tag)) break;
            if (tag.closing && Is(tag.name, "array")) {
                CFArrayRef array = ArrayCreateTaking(values_.data() + base, values_.size() - base);
                values_.resize(base);
                return array;
            }
            CFTypeRef item = Value(tag, depth + 1);
            if (item == nullptr) break;
            values_.push_back(item);
            GiveBack();
        }
        for (size_t i = base; i < values_.size(); ++i) CFRelease(values_[i]);
        values_.resize(base);
        return nullptr;
    }

    // Between the members of a container nothing views the text read so far: its whole pages,
    // once a few of them have gathered, go back to the system (they would read as zeros).
    void GiveBack() {
        if (givenBack_ == nullptr || static_cast<size_t>(p_ - givenBack_) < kGiveBackStep) return;
        const char* upto = givenBack_ + (static_cast<size_t>(p_ - givenBack_) & ~(page_ - 1));
        madvise(const_cast<char*>(givenBack_), static_cast<size_t>(upto - givenBack_), MADV_DONTNEED);
        givenBack_ = upto;
    }
    static const size_t kGiveBackStep = 1 << 20;

    struct Shared {
        UInt64 hash = 0;
        UInt32 offset = 0;  // of the text in pool_
        UInt32 length = 0;
        CFStringRef string = nullptr;  // null: a free slot
    };

    const char* p_;
    const char* end_;
    size_t documentBytes_;
    PropertyListBudget budget_;
    std::string* error_ = nullptr;
    std::vector<Shared> shared_;  // open addressing, a power of two of slots
    static const size_t kRecent = 32;
    const Shared* recent_[kRecent] = {};  // by length: the slot last met or made
    std::string pool_;            // the texts of the shared strings
    size_t sharedCount_ = 0;
    std::string buffer_;  // text with entities or CDATA, resolved
    std::vector<const void*> keys_;
    std::vector<const void*> values_;
    const char* givenBack_ = nullptr;  // the text before it is handed back; null: keep it all
    size_t page_ = 0;
};

}  // namespace

bool ValidIntegerText(const char* p, const char* end) {
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    unsigned base = 10;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end) return false;
    UInt64 v = 0;
    for (; p < end; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9') {
            d = static_cast<unsigned>(*p - '0');
        } else if (base == 16 && *p >= 'a' && *p <= 'f') {
            d = static_cast<unsigned>(*p - 'a' + 10);
        } else if (base == 16 && *p >= 'A' && *p <= 'F') {
            d = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            return false;
        }
        if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v)) return false;
    }
    return !negative || v <= UInt64{1} << 63;
}

CFTypeRef ReadXMLPropertyListGivingBack(char* text, size_t n) {
    // Whether the document could be one that the document check refuses (a NUL or a character
    // reference), or binary: those are left to the ordinary path, with the text untouched.
    if (n >= 8 && memcmp(text, "bplist00", 8) == 0) return nullptr;
    if (memchr(text, '\0', n) != nullptr) return nullptr;
    for (const char* p = text; (p = static_cast<const char*>(memchr(p, '&', n - static_cast<size_t>(p - text)))) != nullptr; ++p)
        if (p + 1 < text + n && p[1] == '#') return nullptr;
    Reader reader(text, n, PropertyListBudgetBytes(n));
    reader.GiveBackAsRead();
    std::string why;
    return reader.Document(&why);
}

CFTypeRef ReadXMLPropertyList(const char* text, size_t n, std::string* error, UInt64 budget) {
    Reader reader(text, n, budget);
    std::string why;
    CFTypeRef root = reader.Document(&why);
    if (root == nullptr) *error = why.empty() ? "the data is not a well-formed property list" : why;
    return root;
}

}  // namespace capx::cf
