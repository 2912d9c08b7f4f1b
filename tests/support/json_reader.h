// A minimal JSON reader for the tests: reads the benchmark's JSON lines, what the Blender report
// scripts print and the glTF files Assimp writes. Strict enough to reject malformed text; no
// streaming. A missing member or item reads as null.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A parsed value: `kind` says which of the fields below holds it, and the others keep their
// defaults.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool Has(const std::string& key) const { return kind == Kind::Object && members.count(key) != 0; }
    // Does not check `kind`: on a non-object `members` is empty, so any key gives the shared null.
    // Since a missing key or index also returns a null rather than throwing, lookups can be
    // chained, e.g. `j["a"]["b"][0]`.
    const Json& operator[](const std::string& key) const
    {
        static const Json null;
        auto it = members.find(key);
        return it == members.end() ? null : it->second;
    }
    const Json& operator[](size_t i) const
    {
        static const Json null;
        return i < items.size() ? items[i] : null;
    }
    // Anything that is not an array reports its member count, so strings, numbers and null report
    // 0.
    size_t size() const { return kind == Kind::Array ? items.size() : members.size(); }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : s_(text) {}

    // Succeeds only when the whole text is one value with nothing but whitespace around it. For
    // example, "1 2" reads 1, stops at position 2 and fails the end check. On failure `out` may
    // hold a partial value.
    bool Parse(Json& out)
    {
        Space();
        if (!Value(out, 0))
            return false;
        Space();
        return p_ == s_.size();
    }

private:
    void Space()
    {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t'))
            ++p_;
    }
    bool Literal(const char* word)
    {
        const std::string w(word);
        if (s_.compare(p_, w.size(), w) != 0)
            return false;
        p_ += w.size();
        return true;
    }
    // Dispatches on the first character. The depth cap of 200 bounds the recursion, so deeply
    // nested input fails instead of exhausting the stack.
    bool Value(Json& v, int depth)
    {
        if (depth > 200 || p_ >= s_.size())
            return false;
        const char c = s_[p_];
        if (c == '{')
            return Object(v, depth);
        if (c == '[')
            return Array(v, depth);
        if (c == '"') {
            v.kind = Json::Kind::String;
            return String(v.text);
        }
        if (Literal("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (Literal("false")) {
            v.kind = Json::Kind::Bool;
            return true;
        }
        if (Literal("null")) {
            v.kind = Json::Kind::Null;
            return true;
        }
        // Checked before strtod, which would otherwise accept these words as numbers.
        if (Literal("NaN") || Literal("Infinity") || Literal("-Infinity"))
            return false;
        // Numbers: parsed with the C library in the "C" locale of this test process.
        const char* begin = s_.c_str() + p_;
        char* end = nullptr;
        v.number = std::strtod(begin, &end);
        if (end == begin)
            return false;
        v.kind = Json::Kind::Number;
        p_ += static_cast<size_t>(end - begin);
        return true;
    }
    // Entered with p_ on the opening quote and leaves p_ just past the closing one. Unescaped
    // bytes are copied unchanged, and text that ends before a closing quote is a failure.
    bool String(std::string& out)
    {
        ++p_;  // opening quote
        while (p_ < s_.size()) {
            const char c = s_[p_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= s_.size())
                return false;
            const char e = s_[p_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (p_ + 4 > s_.size())
                    return false;
                unsigned code = static_cast<unsigned>(std::strtoul(s_.substr(p_, 4).c_str(), nullptr, 16));
                p_ += 4;
                if (code >= 0xD800 && code < 0xDC00 && s_.compare(p_, 2, "\\u") == 0) {
                    const unsigned low = static_cast<unsigned>(std::strtoul(s_.substr(p_ + 2, 4).c_str(), nullptr, 16));
                    p_ += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    // Encodes the code point as UTF-8 in one to four bytes chosen by its range. For example, 0xE9
    // becomes 0xC3 0xA9.
    static void AppendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Entered on '['. After each item there must be ',' or ']'. A trailing comma, as in "[1,]",
    // fails because ']' is not a value.
    bool Array(Json& v, int depth)
    {
        v.kind = Json::Kind::Array;
        ++p_;
        Space();
        if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            Json item;
            Space();
            if (!Value(item, depth + 1))
                return false;
            v.items.push_back(std::move(item));
            Space();
            if (p_ >= s_.size())
                return false;
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (s_[p_] == ']') {
                ++p_;
                return true;
            }
            return false;
        }
    }
    // Keys must be quoted strings followed by ':'. A repeated key replaces the earlier one, since
    // the assignment below overwrites the map entry.
    bool Object(Json& v, int depth)
    {
        v.kind = Json::Kind::Object;
        ++p_;
        Space();
        if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            Space();
            if (p_ >= s_.size() || s_[p_] != '"')
                return false;
            std::string key;
            if (!String(key))
                return false;
            Space();
            if (p_ >= s_.size() || s_[p_] != ':')
                return false;
            ++p_;
            Space();
            Json item;
            if (!Value(item, depth + 1))
                return false;
            v.members[key] = std::move(item);
            Space();
            if (p_ >= s_.size())
                return false;
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (s_[p_] == '}') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    // Only a reference is kept, so the text must outlive the parser. ParseJson meets this because
    // the parser lives only within its own full expression.
    const std::string& s_;
    size_t p_ = 0;
};

// Convenience wrapper that parses `text` into `out` in one call, with the same whole-text rule as
// Parse.
inline bool ParseJson(const std::string& text, Json& out)
{
    return JsonParser(text).Parse(out);
}

// The texts of an array's items, in order.
inline std::vector<std::string> Strings(const Json& array)
{
    // Items that are not strings add an empty text, so the result always has one entry per item.
    std::vector<std::string> out;
    for (const Json& j : array.items)
        out.push_back(j.text);
    return out;
}

}  // namespace testsupport
