// Minimal JSON output for the bench: one object per line, numbers written independently of
// the process locale (std::to_chars), strings escaped, invalid UTF-8 replaced.
#pragma once

#include <string>
#include <string_view>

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
