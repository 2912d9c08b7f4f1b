/*
 * Builds the single-line JSON text that the bench commands print. Each Append function writes one
 * JSON value into a string: an escaped string with invalid UTF-8 replaced, a float in shortest
 * form, a fixed-point double, an integer, or an array. JsonObjectWriter gathers "key": value
 * members in text_, opening the brace at the first member and closing it in Text. Objects
 * therefore nest by passing one writer's Text into another. The error-line helpers and
 * AddJsonFaceFiles assemble result lines that several commands share.
 */
#include "bench/bench_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t Utf8Length(std::string_view s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n;
    uint32_t cp;
    // Bytes 0x80 ... 0xBF, which are continuation bytes, and 0xF8 ... 0xFF match none of the lead
    // patterns below and give 0.
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so no byte past s is read.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits; for C3 A9, (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not valid.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // smallest[n] is the least code point that needs n bytes, so C0 80, a two-byte zero, is
    // rejected.
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Only the quote and the backslash need a backslash; other bytes from 0x20 up pass through
        // when they start valid UTF-8.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            ++i;
        } else {
            const size_t n = Utf8Length(s, i);
            if (n == 0) {
                // Each invalid byte becomes one U+FFFD and scanning goes on at the next byte, so
                // invalid input never reaches the output unchanged.
                out += "\\ufffd";
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
        }
    }
    out += '"';
}

void AppendJsonNumber(std::string& out, float value)
{
    // JSON has no NaN or infinity, so these are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // Without a format, to_chars writes the shortest text that reads back as the same float, so
    // 0.1f becomes 0.1.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendJsonFixed(std::string& out, double value, int decimals)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[400];
    // The fixed format rounds to the given decimals, so 12.3456 with 3 decimals becomes 12.346.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

void AppendJsonInt(std::string& out, long long value)
{
    // 32 characters hold any 64-bit value with its sign, which needs at most 20.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendJsonStringList(std::string& out, const std::vector<std::string>& items)
{
    AppendJsonArray(out, items, [](std::string& o, const std::string& item) { AppendJsonString(o, item); });
}

void AppendJsonIntList(std::string& out, const std::vector<int>& items)
{
    AppendJsonArray(out, items, [](std::string& o, int item) { AppendJsonInt(o, item); });
}

void AppendJsonNumberList(std::string& out, const std::vector<float>& items)
{
    AppendJsonArray(out, items, [](std::string& o, float item) { AppendJsonNumber(o, item); });
}

void AppendJsonTimes(std::string& out, const std::vector<std::pair<std::string, double>>& times)
{
    JsonObjectWriter object;
    for (const auto& [stage, ms] : times)
        object.Fixed(stage, ms, 3);
    out += object.Text();
}

void JsonObjectWriter::Key(std::string_view key)
{
    // The first member opens the object and later members follow ", ".
    text_ += text_.empty() ? "{" : ", ";
    AppendJsonString(text_, key);
    text_ += ": ";
}

JsonObjectWriter& JsonObjectWriter::String(std::string_view key, std::string_view value)
{
    return Member(key, [&](std::string& out) { AppendJsonString(out, value); });
}

JsonObjectWriter& JsonObjectWriter::StringList(std::string_view key, const std::vector<std::string>& values)
{
    return Member(key, [&](std::string& out) { AppendJsonStringList(out, values); });
}

JsonObjectWriter& JsonObjectWriter::Int(std::string_view key, long long value)
{
    return Member(key, [&](std::string& out) { AppendJsonInt(out, value); });
}

JsonObjectWriter& JsonObjectWriter::IntList(std::string_view key, const std::vector<int>& values)
{
    return Member(key, [&](std::string& out) { AppendJsonIntList(out, values); });
}

JsonObjectWriter& JsonObjectWriter::Fixed(std::string_view key, double value, int decimals)
{
    return Member(key, [&](std::string& out) { AppendJsonFixed(out, value, decimals); });
}

JsonObjectWriter& JsonObjectWriter::Bool(std::string_view key, bool value)
{
    return Member(key, [&](std::string& out) { out += value ? "true" : "false"; });
}

JsonObjectWriter& JsonObjectWriter::Times(std::string_view key,
                                          const std::vector<std::pair<std::string, double>>& times)
{
    return Member(key, [&](std::string& out) { AppendJsonTimes(out, times); });
}

JsonObjectWriter& JsonObjectWriter::Object(std::string_view key, const JsonObjectWriter& members)
{
    return Member(key, [&](std::string& out) { out += members.Text(); });
}

std::string JsonObjectWriter::Text() const
{
    // An object with no members gives "{}"; otherwise the closing brace is added only to the
    // returned copy, so text_ stays open for more members.
    return text_.empty() ? "{}" : text_ + "}";
}

// The input key comes first and "error" second, as in {"photo": "a.jpg", "error": "..."}.
std::string JsonErrorLine(std::string_view key, std::string_view value, std::string_view error)
{
    return JsonObjectWriter().String(key, value).String("error", error).Text();
}

std::string JsonErrorLine(std::string_view key, const std::vector<std::string>& values, std::string_view error)
{
    return JsonObjectWriter().StringList(key, values).String("error", error).Text();
}

std::string JsonErrorLine(std::string_view error)
{
    return JsonObjectWriter().String("error", error).Text();
}

std::string PhotoErrorLine(std::string_view photo, std::string_view error)
{
    return JsonErrorLine("photo", photo, error);
}

void AddJsonFaceFiles(JsonObjectWriter& line, int side, std::string_view texturePath, const std::string& basePath)
{
    // The obj and mat paths are basePath with the extension added, so "out/OBJ_x" gives
    // "out/OBJ_x.obj" and "out/OBJ_x.mat"; the texture path is used as given.
    line.Int("side", side)
        .Object("files", JsonObjectWriter()
                             .String("texture", texturePath)
                             .String("obj", basePath + ".obj")
                             .String("mat", basePath + ".mat"));
}
