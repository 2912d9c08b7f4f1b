// Text files as the program reads and writes them, and numbers in text independent of the
// process locale.
//
// Contents:
//   1. Numbers: "%.17g" and "%f" formatting, leading-number parsing (C locale rules always).
//   2. Reading: whole file -> UTF-8 text (byte-order mark decides, else UTF-8, else
//      ISO-8859-1), lines cut at CR LF, LF or CR.
//   3. Writing: text assembled in memory with CR LF after every line, UTF-8 without a
//      byte-order mark, written with ReplaceFileContents (core/atomic_file.h).
//
// Paths are UTF-8 (the program's encoding for file names on Linux). None of these functions
// reads or changes the process locale, logs or throws on bad input: failures are results
// with a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"

// ---- 1. Numbers --------------------------------------------------------------------------

// Appends value as printf "%.17g" in the C locale: 17 significant digits, trailing zeros
// dropped, exponent form when the exponent is below -4 or above 16 (0.1 ->
// "0.10000000000000001", 1 -> "1", 1e-5 -> "1.0000000000000001e-05"). Reading the text back
// with ParseLeadingDouble gives the same double bit for bit (finite values).
void AppendDoubleG17(std::string& out, double value);

// Appends value as printf "%f" in the C locale: fixed notation, six decimals (1e-7 ->
// "0.000000").
void AppendDoubleFixed6(std::string& out, double value);

// Appends a decimal integer ("%d").
void AppendInteger(std::string& out, long long value);

std::string FormatDoubleG17(double value);
std::string FormatDoubleFixed6(double value);

// Reads the longest leading decimal floating-point number of text: optional sign, digits
// with an optional '.', optional exponent; '.' is the decimal point whatever the locale.
// The rest of text is ignored. Returns false and leaves value unchanged when text starts
// with no such number (also "inf", "nan", hexadecimal) or when the number lies outside the
// range of a double.
bool ParseLeadingDouble(std::string_view text, double& value);

// Reads the longest leading base-10 integer with optional sign; the rest is ignored.
// Returns false and leaves value unchanged when there is none or it is outside int's range.
bool ParseLeadingInt(std::string_view text, int& value);

// ---- 2. Reading --------------------------------------------------------------------------

// Largest file ReadTextFile accepts by default. Mesh files of real models are a few
// megabytes; this guards the memory of the program against a wrong or hostile file.
constexpr std::size_t kMaxTextFileBytes = std::size_t(1) << 30;

// Decodes the bytes of a text file into UTF-8. A byte-order mark selects UTF-8, UTF-16 LE/BE
// or UTF-32 LE/BE and is dropped; without one the bytes are taken as UTF-8 when they are
// valid UTF-8, else as ISO-8859-1. Returns false with a message when the bytes do not
// follow the encoding their mark names (odd length of UTF-16, lone surrogates, code points
// past U+10FFFF, invalid UTF-8 after a UTF-8 mark); utf8 is then empty.
bool DecodeTextToUtf8(std::string_view bytes, std::string& utf8, std::string* error = nullptr);

// Cuts text into lines at CR LF, at a lone LF and at a lone CR (mixed kinds allowed). A last
// line without an ending is a line too; an empty text has no lines. The views point into
// text.
std::vector<std::string_view> SplitTextLines(std::string_view text);

// The same one line at a time, without a list of all lines: sets line to the line that
// starts at pos, moves pos past its ending and returns true; returns false at the end of
// text. Start with pos = 0.
bool NextTextLine(std::string_view text, std::size_t& pos, std::string_view& line);

// Reads a whole file as bytes. Returns false with a message naming the path and the cause
// when it cannot be opened or read, is not a regular file, or is larger than maxBytes.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error = nullptr,
                   std::size_t maxBytes = kMaxTextFileBytes);

// ReadFileBytes then DecodeTextToUtf8.
bool ReadTextFile(const std::string& path, std::string& utf8, std::string* error = nullptr,
                  std::size_t maxBytes = kMaxTextFileBytes);

// ---- 3. Writing --------------------------------------------------------------------------

// Appends line and CR LF to text.
void AppendLine(std::string& text, std::string_view line);
