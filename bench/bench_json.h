// Minimal JSON output for the bench: one object per line, numbers written independently of
// the process locale (std::to_chars), strings escaped, invalid UTF-8 replaced.
//
// Contents
//   AppendJsonString ... AppendJsonTimes   one value appended to a text
//   JsonObjectWriter                       an object written a member at a time
//   JsonErrorLine, PhotoErrorLine          the line of a failed input
//   AddJsonFaceFiles                       the side and files of a face save
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Appends s as a JSON string literal (quotes included). Control characters, '"' and '\\'
// are escaped; bytes that are not valid UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);

// Appends a float in its shortest round-trip form ("0.922", "177.6", "1e-05"); NaN and
// infinities, which JSON cannot hold, become null.
void AppendJsonNumber(std::string& out, float value);

// Appends a double with a fixed number of decimals ("12.345"); not finite gives null.
void AppendJsonFixed(std::string& out, double value, int decimals);

// Appends an integer.
void AppendJsonInt(std::string& out, long long value);

// Appends a JSON array of items, each written by append(out, item): [A, B].
template <typename Items, typename Append>
void AppendJsonArray(std::string& out, const Items& items, Append append)
{
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ", ";
        first = false;
        append(out, item);
    }
    out += ']';
}

// Appends a JSON array of strings: ["a", "b"].
void AppendJsonStringList(std::string& out, const std::vector<std::string>& items);

// Appends a JSON array of integers: [1, 2].
void AppendJsonIntList(std::string& out, const std::vector<int>& items);

// Appends a JSON array of floats as AppendJsonNumber writes them: [0.5, 12].
void AppendJsonNumberList(std::string& out, const std::vector<float>& items);

// Appends an object of stage timings in milliseconds, three decimals each, in the order given:
// {"load": 1.250, "total": 9.000}.
void AppendJsonTimes(std::string& out, const std::vector<std::pair<std::string, double>>& times);

// One JSON object written a member at a time, in the order the members are added:
// {"KEY": VALUE, "KEY": VALUE}. Each adder appends ", " (none before the first member), the key,
// ": " and the value as the AppendJson function of its kind writes it. Keys are not checked for
// repeats.
class JsonObjectWriter {
public:
    JsonObjectWriter& String(std::string_view key, std::string_view value);
    JsonObjectWriter& StringList(std::string_view key, const std::vector<std::string>& values);
    JsonObjectWriter& Int(std::string_view key, long long value);
    JsonObjectWriter& IntList(std::string_view key, const std::vector<int>& values);
    JsonObjectWriter& Fixed(std::string_view key, double value, int decimals);
    JsonObjectWriter& Bool(std::string_view key, bool value);
    JsonObjectWriter& Times(std::string_view key, const std::vector<std::pair<std::string, double>>& times);
    // An object as the value: the text members.Text() gives.
    JsonObjectWriter& Object(std::string_view key, const JsonObjectWriter& members);
    // A value of any other form (an array of objects, say), written by append(out).
    template <typename Append>
    JsonObjectWriter& Member(std::string_view key, Append append)
    {
        Key(key);
        append(text_);
        return *this;
    }
    // The object so far with its closing brace; "{}" when it has no member.
    std::string Text() const;

private:
    void Key(std::string_view key);
    std::string text_;
};

// The line a command writes when an input fails: {"KEY": "VALUE", "error": "ERROR"}.
std::string JsonErrorLine(std::string_view key, std::string_view value, std::string_view error);

// The same with a list of strings as the value: {"KEY": ["A", "B"], "error": "ERROR"}.
std::string JsonErrorLine(std::string_view key, const std::vector<std::string>& values, std::string_view error);

// The line alone: {"error": "ERROR"}.
std::string JsonErrorLine(std::string_view error);

// The line of a photograph that fails: {"photo": "PHOTO", "error": "ERROR"}.
std::string PhotoErrorLine(std::string_view photo, std::string_view error);

// Adds what a face save wrote, as the bench's lines give it: the texture side and the files,
// "side": N, "files": {"texture": T, "obj": BASE.obj, "mat": BASE.mat}.
void AddJsonFaceFiles(JsonObjectWriter& line, int side, std::string_view texturePath, const std::string& basePath);
