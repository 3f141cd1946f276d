/*
 * Answers queries on a Manifest and converts it to and from JSON text. On the way out,
 * ManifestToJson builds the whole text and WriteManifest puts it in a file. On the way in,
 * ReadManifest loads the file and hands the text to ParseManifest, where JsonReader builds a tree
 * of Json values and Fields copies typed members out of it. One error string is shared by all the
 * Fields objects of a parse, so the first problem found decides the message and the result. The
 * writer, the reader and the struct defaults must change together, because some keys are left out
 * when they would add nothing.
 */
#include "tygen/manifest.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <variant>

namespace velmora::tygen {

// The pointers refer to elements of this manifest's own faults vector. They dangle once that
// vector grows or is reassigned, or the manifest is destroyed. A kind that does not occur gives an
// empty result.
std::vector<const ManifestFault*> Manifest::FaultsOf(const std::string& kind) const {
    std::vector<const ManifestFault*> out;
    for (const auto& f : faults)
        if (f.kind == kind) out.push_back(&f);
    return out;
}

// Part headers are checked first, then the faults that name this chunk. A fault naming the chunk
// is not enough by itself: "split-start-code" and "short-last-chunk" also set a chunk, but that
// chunk carries media, so only the listed kinds count.
bool Manifest::IsMediaFreeChunk(uint64_t chunk) const {
    for (const auto& p : partHeaders)
        if (p.chunk == chunk) return true;
    for (const auto& f : faults) {
        // The chunk is compared as signed because a fault without a chunk holds -1, which then
        // matches no ordinary index.
        if (f.chunk != static_cast<int64_t>(chunk)) continue;
        if (f.kind == "repeat-chunk" || f.kind == "foreign-chunk" || f.kind == "bad-chunk" ||
            f.kind == "empty-chunk" || f.kind == "no-byte-count")
            return true;
    }
    // Reached also when a fault names the chunk but has another kind; the loop goes on after such
    // a fault because a later one may name the same chunk with a listed kind. A new fault kind
    // that inserts a chunk without media has to be added to the list above.
    return false;
}

namespace {

// ---- writing ----

std::string Quote(const std::string& s) {
    std::string out = "\"";
    // Iterating as unsigned char matters for bytes from 0x80 up: as a signed char, 0xC3 would be
    // negative, pass the test for control characters and be escaped. As 195 it is copied
    // unchanged, so UTF-8 text passes through byte by byte.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// ---- a small JSON reader: objects, arrays, strings, integers, booleans, null ----

struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
// Objects and arrays sit behind shared_ptr because Json is still incomplete here and a variant
// needs the size of its alternatives. A default-constructed Json holds nullptr, the same state as
// a parsed null. Copying a Json shares its container instead of duplicating it.
struct Json {
    std::variant<std::nullptr_t, bool, int64_t, std::string, std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>> v;
};

// A recursive-descent parser with a single cursor, pos_, that moves only forward. An instance
// parses once, since nothing resets the cursor or the message.
class JsonReader {
public:
    // Only a reference to the text is kept, so the string must outlive the reader; a temporary
    // must not be bound here.
    explicit JsonReader(const std::string& text) : s_(text) {}
    bool Parse(Json& out, std::string& error) {
        // The byte offset in the message is where the cursor stopped, which may lie just past the
        // offending character, as with a bad escape.
        if (!Value(out, 0)) {
            error = "manifest: " + error_ + " at byte " + std::to_string(pos_);
            return false;
        }
        Skip();
        // One value must fill the whole text apart from white space. This also catches a root such
        // as truex, where the literal matches and the x is left over.
        if (pos_ != s_.size()) {
            error = "manifest: trailing text at byte " + std::to_string(pos_);
            return false;
        }
        return true;
    }

private:
    void Skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
    }
    // Returns false so that callers can record the message and leave in one statement. Each caller
    // passes the false straight up, so the innermost message survives.
    bool Fail(const char* what) {
        error_ = what;
        return false;
    }
    // Advances only on a match, so Value can try one word after another from the same place. The
    // call needs pos_ within the text, which Value has checked; when fewer than n characters
    // remain, compare uses the shorter tail and reports a mismatch.
    bool Literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }
    // Expects the cursor on the opening quote and leaves it behind the closing one. Decoded
    // characters are appended to out, so callers pass an empty string. Unescaped bytes, raw
    // control characters included, are taken as they are.
    bool String(std::string& out) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a string");
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return Fail("bad escape");
            char e = s_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    // Checked once for all four digits, so the loop below can read without testing
                    // the end each time.
                    if (pos_ + 4 > s_.size()) return Fail("bad escape");
                    unsigned v = 0;
                    for (int i = 0; i < 4; ++i) {
                        char h = s_[pos_++];
                        v <<= 4;
                        if (h >= '0' && h <= '9') v |= h - '0';
                        else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
                        else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
                        else return Fail("bad escape");
                    }
                    // A code above 0x7F would need encoding into several bytes, which is not done
                    // here. Quote escapes numerically only below 0x20, so text written by
                    // ManifestToJson does not meet this limit.
                    if (v > 0x7F) return Fail("non-ASCII escape");
                    out += static_cast<char>(v);
                    break;
                }
                default: return Fail("bad escape");
            }
        }
        if (pos_ >= s_.size()) return Fail("unterminated string");
        ++pos_;
        return true;
    }
    // Picks the kind of value from its first character and leaves the cursor right behind the
    // value. Trailing white space is left to the caller, which is why Skip is called again before
    // each separator and in Parse.
    bool Value(Json& out, int depth) {
        // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the
        // stack. The root has depth 0 and each member or element adds one, so depth 32 is still
        // accepted.
        if (depth > 32) return Fail("nesting too deep");
        Skip();
        if (pos_ >= s_.size()) return Fail("unexpected end");
        char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            auto obj = std::make_shared<JsonObject>();
            Skip();
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
            } else {
                for (;;) {
                    // A comma leads back here, where a key is required, so a trailing comma as in
                    // {"a":1,} fails with "expected a string". In arrays the same slip fails
                    // inside Value on the closing bracket.
                    Skip();
                    std::string key;
                    if (!String(key)) return false;
                    Skip();
                    if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':'");
                    ++pos_;
                    Json v;
                    // The value goes into a local first, so a failed parse adds no entry. When a
                    // key is repeated, the assignment below replaces the earlier value and the
                    // last one wins.
                    if (!Value(v, depth + 1)) return false;
                    (*obj)[key] = std::move(v);
                    Skip();
                    if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
                    if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; break; }
                    return Fail("expected ',' or '}'");
                }
            }
            out.v = obj;
            return true;
        }
        if (c == '[') {
            ++pos_;
            auto arr = std::make_shared<JsonArray>();
            Skip();
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
            } else {
                for (;;) {
                    Json v;
                    if (!Value(v, depth + 1)) return false;
                    arr->push_back(std::move(v));
                    Skip();
                    if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
                    if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; break; }
                    return Fail("expected ',' or ']'");
                }
            }
            out.v = arr;
            return true;
        }
        if (c == '"') {
            std::string s;
            if (!String(s)) return false;
            out.v = std::move(s);
            return true;
        }
        if (Literal("true")) { out.v = true; return true; }
        if (Literal("false")) { out.v = false; return true; }
        if (Literal("null")) { out.v = nullptr; return true; }
        if (c == '-' || (c >= '0' && c <= '9')) {
            bool neg = c == '-';
            if (neg) ++pos_;
            // At least one digit must follow, so a lone minus sign is rejected here.
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return Fail("bad number");
            uint64_t v = 0;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                uint64_t d = static_cast<uint64_t>(s_[pos_++] - '0');
                // Tests before multiplying, because unsigned overflow would wrap silently. With v
                // at 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while for
                // 6 the quotient drops by one and the number is refused.
                if (v > (UINT64_MAX - d) / 10) return Fail("number too large");
                v = v * 10 + d;
            }
            // Without this check 29.97 would stop after 29 and be reported as a missing separator
            // or trailing text. ManifestToJson writes such rates as strings.
            if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E'))
                return Fail("only integers are expected");
            // Limits the magnitude to what int64_t holds, so the cast and the negation below
            // cannot overflow.
            if (v > static_cast<uint64_t>(INT64_MAX)) return Fail("number too large");
            out.v = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
            return true;
        }
        return Fail("unexpected character");
    }

    const std::string& s_;
    size_t pos_ = 0;
    std::string error_;
};

// Typed field access that remembers the first problem.
class Fields {
public:
    // Holds a reference to the caller's error string and a raw pointer into j, so both must
    // outlive this object. For a value that is not an object, obj_ stays null and the lookups
    // below do nothing, since the problem is already recorded.
    Fields(const Json& j, std::string& error, std::string where) : error_(error), where_(std::move(where)) {
        if (auto* o = std::get_if<std::shared_ptr<JsonObject>>(&j.v)) obj_ = o->get();
        else Fail("is not an object");
    }
    // Tells whether the shared string is still empty, not whether this object alone succeeded:
    // after an error in an earlier element it is false from the start.
    bool ok() const { return error_.empty(); }
    // A null result means there is nothing to convert, and the typed getters then leave their
    // output alone, so the struct's default stands. Keys nobody asks for are ignored. A key
    // holding null does count as present and fails the getter's type check, even when it is
    // optional.
    const Json* Find(const char* key, bool required) {
        if (!obj_) return nullptr;
        auto it = obj_->find(key);
        if (it == obj_->end()) {
            if (required) Fail(std::string("lacks \"") + key + "\"");
            return nullptr;
        }
        return &it->second;
    }
    template <typename T>
    void Int(const char* key, T& out, bool required = true) {
        const Json* j = Find(key, required);
        if (!j) return;
        const int64_t* v = std::get_if<int64_t>(&j->v);
        if (!v) return Fail(std::string("\"") + key + "\" is not an integer");
        // The two branches keep the comparison free of mixed signs. For unsigned targets negatives
        // are refused first, as the cast would turn -1 into a huge value: -1 fails for a uint32_t
        // field but is fine for the int64_t fields of a fault. 4294967296 is one too large for
        // uint32_t.
        if constexpr (std::is_unsigned_v<T>) {
            if (*v < 0 || static_cast<uint64_t>(*v) > std::numeric_limits<T>::max())
                return Fail(std::string("\"") + key + "\" is out of range");
        } else {
            if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max())
                return Fail(std::string("\"") + key + "\" is out of range");
        }
        out = static_cast<T>(*v);
    }
    void Str(const char* key, std::string& out, bool required = true) {
        const Json* j = Find(key, required);
        if (!j) return;
        const std::string* v = std::get_if<std::string>(&j->v);
        if (!v) return Fail(std::string("\"") + key + "\" is not a string");
        out = *v;
    }
    void Bool(const char* key, bool& out, bool required = true) {
        const Json* j = Find(key, required);
        if (!j) return;
        const bool* v = std::get_if<bool>(&j->v);
        if (!v) return Fail(std::string("\"") + key + "\" is not a boolean");
        out = *v;
    }
    // The returned pointer belongs to the Json tree and is valid only while the tree lives. Null
    // means absent or of the wrong type; only the second case, or a missing required key, records
    // an error.
    const JsonArray* Array(const char* key, bool required = true) {
        const Json* j = Find(key, required);
        if (!j) return nullptr;
        auto* a = std::get_if<std::shared_ptr<JsonArray>>(&j->v);
        if (!a) {
            Fail(std::string("\"") + key + "\" is not an array");
            return nullptr;
        }
        return a->get();
    }
    void Fail(const std::string& what) {
        // Later problems are often consequences of the first, so they do not overwrite it. This
        // lets ParseManifest run through all its fields without checking after each one.
        if (error_.empty()) error_ = "manifest: " + where_ + " " + what;
    }

private:
    std::string& error_;
    std::string where_;
    const JsonObject* obj_ = nullptr;
};

}  // namespace

// Keys may be written in any order, since the reader looks them up by name, but their spelling
// must match ParseManifest. Text fields go through Quote so that quotes, backslashes and control
// characters stay valid JSON.
std::string ManifestToJson(const Manifest& m) {
    std::ostringstream o;
    o << "{\n";
    o << " \"format\": \"tygen-manifest\",\n";
    o << " \"version\": " << m.version << ",\n";
    o << " \"family\": " << Quote(m.family) << ",\n";
    o << " \"audio\": " << Quote(m.audio) << ",\n";
    o << " \"rate\": " << Quote(m.rate) << ",\n";
    // Left out when false; ParseManifest treats the key as optional and keeps the default, false.
    if (m.pulldown) o << " \"pulldown\": true,\n";
    o << " \"frameTicks\": " << m.frameTicks << ",\n";
    o << " \"width\": " << m.width << ",\n";
    o << " \"height\": " << m.height << ",\n";
    o << " \"sampleRate\": " << m.sampleRate << ",\n";
    o << " \"bitRate\": " << m.bitRate << ",\n";
    o << " \"crc\": " << (m.crc ? "true" : "false") << ",\n";
    o << " \"audioFrameTicks\": " << m.audioFrameTicks << ",\n";
    o << " \"audioHeaderLen\": " << m.audioHeaderLen << ",\n";
    o << " \"seed\": " << m.seed << ",\n";
    o << " \"videoPtsBase\": " << m.videoPtsBase << ",\n";
    o << " \"audioPtsBase\": " << m.audioPtsBase << ",\n";
    o << " \"avOffset\": " << m.avOffset << ",\n";
    o << " \"container\": " << Quote(m.container) << ",\n";
    o << " \"chunkCount\": " << m.chunkCount << ",\n";
    o << " \"tyBytes\": " << m.tyBytes << ",\n";
    o << " \"videoSource\": " << Quote(m.videoSource) << ",\n";
    o << " \"audioSource\": " << Quote(m.audioSource) << ",\n";
    o << " \"partHeaders\": [";
    // The comma goes before every element but the first, so none trails the last. An empty list
    // becomes a bracket pair with only white space between, which the reader accepts.
    for (size_t i = 0; i < m.partHeaders.size(); ++i)
        o << (i ? ",\n  " : "\n  ") << "{\"chunk\": " << m.partHeaders[i].chunk << ", \"count\": " << m.partHeaders[i].count << "}";
    o << "\n ],\n";
    o << " \"tmfMembers\": [";
    for (size_t i = 0; i < m.tmfMembers.size(); ++i) {
        const auto& t = m.tmfMembers[i];
        o << (i ? ",\n  " : "\n  ") << "{\"name\": " << Quote(t.name) << ", \"dataOffset\": " << t.dataOffset << ", \"size\": " << t.size << "}";
    }
    o << "\n ],\n";
    o << " \"faults\": [";
    for (size_t i = 0; i < m.faults.size(); ++i) {
        const auto& f = m.faults[i];
        // Fields that do not apply are written out as -1, because ParseManifest requires every key
        // of a fault.
        o << (i ? ",\n  " : "\n  ") << "{\"kind\": " << Quote(f.kind) << ", \"chunk\": " << f.chunk << ", \"sourceChunk\": " << f.sourceChunk
          << ", \"picture\": " << f.picture << ", \"audioFrame\": " << f.audioFrame << ", \"count\": " << f.count
          << ", \"amount\": " << f.amount << "}";
    }
    o << "\n ],\n";
    // The key appears only when there are segments, and the reader accepts its absence as an empty
    // list.
    if (!m.segments.empty()) {
        o << " \"segments\": [";
        for (size_t i = 0; i < m.segments.size(); ++i) {
            const auto& g = m.segments[i];
            o << (i ? ",\n  " : "\n  ") << "{\"kind\": " << Quote(g.kind) << ", \"firstPicture\": " << g.firstPicture
              << ", \"pictures\": " << g.pictures << ", \"pts\": " << g.pts << ", \"pattern\": " << Quote(g.pattern)
              << ", \"tone\": " << g.tone << "}";
        }
        o << "\n ],\n";
    }
    o << " \"pictures\": [";
    for (size_t i = 0; i < m.pictures.size(); ++i) {
        const auto& p = m.pictures[i];
        o << (i ? ",\n  " : "\n  ") << "{\"index\": " << p.index << ", \"type\": \"" << p.type << "\", \"temporalRef\": " << p.temporalRef
          << ", \"pts\": " << p.pts << ", \"size\": " << p.size << ", \"chunk\": " << p.chunk
          << ", \"sequenceHeader\": " << (p.sequenceHeader ? "true" : "false") << ", \"closedGop\": " << (p.closedGop ? "true" : "false")
          << ", \"source\": " << p.source;
        // Without pulldown these two keys are omitted, and reading back gives the defaults of
        // ManifestPicture: 2 fields, top field first.
        if (m.pulldown) o << ", \"fields\": " << p.fields << ", \"topFieldFirst\": " << (p.topFieldFirst ? "true" : "false");
        o << "}";
    }
    o << "\n ],\n";
    o << " \"audioFrames\": [";
    for (size_t i = 0; i < m.audioFrames.size(); ++i) {
        const auto& a = m.audioFrames[i];
        o << (i ? ",\n  " : "\n  ") << "{\"index\": " << a.index << ", \"pts\": " << a.pts << ", \"size\": " << a.size
          << ", \"coding\": " << Quote(a.coding) << ", \"chunk\": " << a.chunk << ", \"source\": " << a.source
          << ", \"duplicate\": " << (a.duplicate ? "true" : "false") << "}";
    }
    o << "\n ]\n}\n";
    return o.str();
}

// An existing file is truncated on opening, so a failed write does not leave the old manifest in
// place. Binary mode keeps line ends as they are in the text.
bool WriteManifest(const std::filesystem::path& path, const Manifest& m, std::string* error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string text = ManifestToJson(m);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing comes before the check because buffered data may reach the disk only now, and a
    // failure then sets the stream's state. The one check therefore covers opening, writing and
    // closing.
    f.close();
    if (!f) {
        if (error) *error = "cannot write the manifest " + path.string();
        return false;
    }
    return true;
}

// Works in two stages, syntax first and then fields. A syntax error returns before m is touched; a
// field error returns false with m already reset and partly filled, so callers must not use m
// after a failure.
bool ParseManifest(const std::string& text, Manifest& m, std::string* error) {
    std::string err;
    Json root;
    JsonReader reader(text);
    if (!reader.Parse(root, err)) {
        if (error) *error = err;
        return false;
    }
    // Clears what an earlier use left behind: the arrays below are appended to, and absent
    // optional keys rely on fresh defaults.
    m = Manifest{};
    // The root and every element below report into err, so any one of them can make the whole
    // parse fail.
    Fields f(root, err, "root");
    std::string format;
    f.Str("format", format);
    if (f.ok() && format != "tygen-manifest") f.Fail("is not a tygen manifest");
    f.Int("version", m.version);
    if (f.ok() && m.version != 1) f.Fail("has an unknown version");
    f.Str("family", m.family);
    f.Str("audio", m.audio);
    f.Str("rate", m.rate);
    f.Bool("pulldown", m.pulldown, false);
    f.Int("frameTicks", m.frameTicks);
    f.Int("width", m.width);
    f.Int("height", m.height);
    f.Int("sampleRate", m.sampleRate);
    f.Int("bitRate", m.bitRate);
    f.Bool("crc", m.crc);
    f.Int("audioFrameTicks", m.audioFrameTicks);
    f.Int("audioHeaderLen", m.audioHeaderLen);
    f.Int("seed", m.seed);
    f.Int("videoPtsBase", m.videoPtsBase);
    f.Int("audioPtsBase", m.audioPtsBase);
    f.Int("avOffset", m.avOffset);
    f.Str("container", m.container);
    f.Int("chunkCount", m.chunkCount);
    f.Int("tyBytes", m.tyBytes);
    f.Str("videoSource", m.videoSource, false);
    f.Str("audioSource", m.audioSource, false);
    if (const JsonArray* a = f.Array("partHeaders"))
        for (const Json& j : *a) {
            Fields e(j, err, "part header");
            ManifestPartHeader p;
            e.Int("chunk", p.chunk);
            e.Int("count", p.count);
            m.partHeaders.push_back(p);
        }
    if (const JsonArray* a = f.Array("tmfMembers"))
        for (const Json& j : *a) {
            Fields e(j, err, "tmf member");
            ManifestTmfMember t;
            e.Str("name", t.name);
            e.Int("dataOffset", t.dataOffset);
            e.Int("size", t.size);
            m.tmfMembers.push_back(t);
        }
    // Optional, in step with ManifestToJson, which omits an empty list. The other arrays are
    // required even when they have no elements.
    if (const JsonArray* a = f.Array("segments", false))
        for (const Json& j : *a) {
            Fields e(j, err, "segment");
            ManifestSegment g;
            e.Str("kind", g.kind);
            e.Int("firstPicture", g.firstPicture);
            e.Int("pictures", g.pictures);
            e.Int("pts", g.pts);
            // Pattern and tone may be absent, and then stay empty and 0.
            e.Str("pattern", g.pattern, false);
            e.Int("tone", g.tone, false);
            m.segments.push_back(g);
        }
    if (const JsonArray* a = f.Array("faults"))
        for (const Json& j : *a) {
            Fields e(j, err, "fault");
            ManifestFault x;
            e.Str("kind", x.kind);
            e.Int("chunk", x.chunk);
            e.Int("sourceChunk", x.sourceChunk);
            e.Int("picture", x.picture);
            e.Int("audioFrame", x.audioFrame);
            e.Int("count", x.count);
            e.Int("amount", x.amount);
            m.faults.push_back(x);
        }
    if (const JsonArray* a = f.Array("pictures")) {
        m.pictures.reserve(a->size());
        for (const Json& j : *a) {
            Fields e(j, err, "picture");
            ManifestPicture p;
            std::string type;
            e.Int("index", p.index);
            e.Str("type", type);
            // The length is tested before the first character is looked at, so an empty string
            // counts as a bad type. Only after this check is the character copied into the
            // picture.
            if (e.ok() && (type.size() != 1 || (type[0] != 'I' && type[0] != 'P' && type[0] != 'B'))) e.Fail("has a bad type");
            if (e.ok()) p.type = type[0];
            e.Int("temporalRef", p.temporalRef);
            e.Int("pts", p.pts);
            e.Int("size", p.size);
            e.Int("chunk", p.chunk);
            e.Bool("sequenceHeader", p.sequenceHeader);
            e.Bool("closedGop", p.closedGop);
            e.Int("source", p.source);
            e.Int("fields", p.fields, false);
            e.Bool("topFieldFirst", p.topFieldFirst, false);
            // Also passes when the key is absent, because the default is 2.
            if (e.ok() && p.fields != 2 && p.fields != 3) e.Fail("shows neither 2 nor 3 fields");
            m.pictures.push_back(p);
        }
    }
    if (const JsonArray* a = f.Array("audioFrames")) {
        m.audioFrames.reserve(a->size());
        for (const Json& j : *a) {
            Fields e(j, err, "audio frame");
            ManifestAudioFrame x;
            e.Int("index", x.index);
            e.Int("pts", x.pts);
            e.Int("size", x.size);
            e.Str("coding", x.coding);
            e.Int("chunk", x.chunk);
            e.Int("source", x.source);
            e.Bool("duplicate", x.duplicate);
            m.audioFrames.push_back(x);
        }
    }
    // The single verdict on all fields. Elements with errors have been appended by now, which does
    // no harm only because the caller is told of the failure.
    if (!err.empty()) {
        if (error) *error = err;
        return false;
    }
    return true;
}

// An empty file is not a special case: the text is then empty and the parser reports "unexpected
// end" at byte 0. If the file cannot be opened, out keeps its previous contents.
bool ReadManifest(const std::filesystem::path& path, Manifest& out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot open the manifest " + path.string();
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return ParseManifest(ss.str(), out, error);
}

}  // namespace velmora::tygen
