/*
 * Turns file bytes into the program's UTF-8 text and formats or parses numbers with std::to_chars
 * and std::from_chars, which do not depend on the locale. Reading runs from ReadTextFile to
 * ReadFileBytes, which uses POSIX open, fstat and read under a size cap. Unmarked valid UTF-8 is
 * then kept as it is; anything else goes to DecodeTextToUtf8, which picks a decoder by byte-order
 * mark, and every decoder writes its code points through AppendUtf8. NextTextLine walks decoded
 * text one line at a time, and SplitTextLines gathers its views. Failures are a false result plus
 * an optional message set through SetError; no state outlives a call.
 */
#include "core/text_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errno_text.h"

namespace {

// A null pointer means the caller wants no message, so every failure path goes through here and
// callers may pass nullptr.
void SetError(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
}

// Paths appear in messages between double quotes, as they are, with no escaping.
std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// ---- UTF-8 -------------------------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    // Encodes one code point as 1 to 4 bytes, chosen by its range: U+00E9 gives 0xC0|(0xE9>>6) =
    // 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. Callers here pass only values up to U+10FFFF that are
    // not surrogates.
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp, minimum;
        // Lead bytes C2..DF, E0..EF and F0..F4 start 2-, 3- and 4-byte forms. Continuation bytes
        // 80..BF, C0/C1 (which could only start overlong forms) and F5..FF fail at once.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Fewer continuation bytes remain than the lead byte needs: E2 as the last byte gives n -
        // i = 1 <= 2.
        if (n - i <= std::size_t(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned t = p[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Catches what the lead-byte ranges let through: overlong forms (E0 80 80 decodes to 0,
        // below 0x800), directly encoded surrogates (ED A0 80 is U+D800) and F4 90 80 80, which is
        // past U+10FFFF.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}

bool DecodeUtf16(std::string_view b, bool bigEndian, std::string& out, std::string* error)
{
    // Runs on the body after the mark; an odd byte count cannot be made of whole 16-bit units.
    if (b.size() % 2 != 0) {
        SetError(error, "the text is marked as UTF-16 but has an odd number of bytes");
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    // The 16-bit unit at byte offset i, in the byte order the mark named.
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (std::uint32_t(p[i]) << 8) | p[i + 1] : (std::uint32_t(p[i + 1]) << 8) | p[i];
    };
    out.reserve(b.size() / 2 + b.size() / 8);
    for (std::size_t i = 0; i < b.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a following unit. Since the length is even, i + 2 < size also
            // puts i + 3 in range.
            if (i + 2 >= b.size()) {
                SetError(error, "the UTF-16 text ends inside a surrogate pair");
                return false;
            }
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                SetError(error, "the UTF-16 text holds a lone surrogate");
                return false;
            }
            // Joins the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra
            // step then skips the low unit.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            SetError(error, "the UTF-16 text holds a lone surrogate");
            return false;
        }
        AppendUtf8(out, cp);
    }
    return true;
}

bool DecodeUtf32(std::string_view b, bool bigEndian, std::string& out, std::string* error)
{
    if (b.size() % 4 != 0) {
        SetError(error, "the text is marked as UTF-32 but its length is not a multiple of 4 bytes");
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    out.reserve(b.size() / 4 + b.size() / 16);
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const std::uint32_t cp = bigEndian ? (std::uint32_t(p[i]) << 24) | (std::uint32_t(p[i + 1]) << 16) |
                                                 (std::uint32_t(p[i + 2]) << 8) | p[i + 3]
                                           : (std::uint32_t(p[i + 3]) << 24) | (std::uint32_t(p[i + 2]) << 16) |
                                                 (std::uint32_t(p[i + 1]) << 8) | p[i];
        // The same limits as the UTF-16 path, so AppendUtf8 only ever receives Unicode scalar
        // values.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            SetError(error, "the UTF-32 text holds an invalid character");
            return false;
        }
        AppendUtf8(out, cp);
    }
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// True when bytes start with a mark DecodeTextToUtf8 recognises (the UTF-32 LE mark starts
// with the UTF-16 LE one).
bool StartsWithByteOrderMark(std::string_view bytes)
{
    return StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF") || StartsWith(bytes, "\xEF\xBB\xBF") ||
           StartsWith(bytes, std::string_view("\x00\x00\xFE\xFF", 4));
}

}  // namespace

// ---- Numbers -----------------------------------------------------------------------------

void AppendDoubleG17(std::string& out, double value)
{
    char buf[64];
    // The general format with precision 17 is the to_chars form of %.17g. 64 bytes hold its
    // longest output, such as "-2.2250738585072014e-308".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

void AppendDoubleFixed6(std::string& out, double value)
{
    // The largest double has 309 integer digits; with sign, point and six decimals 317 chars.
    char buf[352];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, r.ptr);
}

void AppendInteger(std::string& out, long long value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

std::string FormatDoubleG17(double value)
{
    std::string s;
    AppendDoubleG17(s, value);
    return s;
}

std::string FormatDoubleFixed6(double value)
{
    std::string s;
    AppendDoubleFixed6(s, value);
    return s;
}

bool ParseLeadingDouble(std::string_view text, double& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    bool negative = false;
    // The sign is taken here because from_chars refuses a leading '+'. Only one sign is allowed,
    // so "+-1" fails at the digit check below.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    // Only decimal digits or a point may start the number: std::from_chars would also take
    // "inf", "nan" and their spellings, which are not numbers of a mesh file.
    if (first == last || !((*first >= '0' && *first <= '9') || *first == '.'))
        return false;
    double parsed = 0.0;
    // The general format accepts fixed and exponent forms but not hexadecimal, so "0x1" reads as
    // 0. Parsing stops at the first character that cannot continue the number, so "12.5abc" gives
    // 12.5. An out-of-range value returns an error code, and value stays as it was.
    const auto r = std::from_chars(first, last, parsed, std::chars_format::general);
    if (r.ec != std::errc())
        return false;
    // Negating after the parse keeps "-0" as negative zero.
    value = negative ? -parsed : parsed;
    return true;
}

bool ParseLeadingInt(std::string_view text, int& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a '-' but not a '+'.
    if (first != last && *first == '+') {
        ++first;
        // Refuses a lone "+" and "+-5", which from_chars would otherwise read as -5.
        if (first == last || *first < '0' || *first > '9')
            return false;
    }
    int parsed = 0;
    // Text beyond int's range, such as "3000000000", returns result_out_of_range and leaves value
    // untouched.
    const auto r = std::from_chars(first, last, parsed, 10);
    if (r.ec != std::errc())
        return false;
    value = parsed;
    return true;
}

// ---- Reading -----------------------------------------------------------------------------

bool DecodeTextToUtf8(std::string_view bytes, std::string& utf8, std::string* error)
{
    utf8.clear();
    bool ok;
    // UTF-32 LE must be tested before UTF-16 LE: its mark begins with the UTF-16 LE mark.
    if (StartsWith(bytes, std::string_view("\x00\x00\xFE\xFF", 4))) {
        ok = DecodeUtf32(bytes.substr(4), true, utf8, error);
    } else if (StartsWith(bytes, std::string_view("\xFF\xFE\x00\x00", 4))) {
        ok = DecodeUtf32(bytes.substr(4), false, utf8, error);
    } else if (StartsWith(bytes, "\xFE\xFF")) {
        ok = DecodeUtf16(bytes.substr(2), true, utf8, error);
    } else if (StartsWith(bytes, "\xFF\xFE")) {
        ok = DecodeUtf16(bytes.substr(2), false, utf8, error);
    } else if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        // A UTF-8 mark followed by invalid UTF-8 fails; it does not fall back to ISO-8859-1.
        const std::string_view body = bytes.substr(3);
        ok = IsValidUtf8(body);
        if (ok) {
            utf8.assign(body);
        } else {
            SetError(error, "the text is marked as UTF-8 but is not valid UTF-8");
        }
    } else if (IsValidUtf8(bytes)) {
        utf8.assign(bytes);
        ok = true;
    } else {
        // ISO-8859-1: every byte is the code point of the same value.
        utf8.reserve(bytes.size() + bytes.size() / 4);
        // Bytes 0x80..0xFF become two-byte forms (0xE9 becomes C3 A9); the reserve assumes about a
        // quarter of the bytes are such.
        for (const char c : bytes)
            AppendUtf8(utf8, static_cast<unsigned char>(c));
        ok = true;
    }
    // The decoders append as they go and stop at the first bad unit, so without this clear a
    // failure would leave a partial prefix.
    if (!ok)
        utf8.clear();
    return ok;
}

bool NextTextLine(std::string_view text, std::size_t& pos, std::string_view& line)
{
    const std::size_t n = text.size();
    if (pos >= n)
        return false;
    std::size_t end = pos;
    // Stops at the first CR or LF, so a line never contains either.
    while (end < n && text[end] != '\n' && text[end] != '\r')
        ++end;
    line = text.substr(pos, end - pos);
    if (end < n) {
        // CR LF is one ending; a lone CR or a lone LF ends a line by itself. "a\r\nb\rc" gives
        // "a", "b", "c". "a\n" gives only "a", because pos then equals the size. "\n\n" gives two
        // empty lines.
        if (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n')
            ++end;
        ++end;
    }
    pos = end;
    return true;
}

std::vector<std::string_view> SplitTextLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    std::string_view line;
    while (NextTextLine(text, pos, line))
        lines.push_back(line);
    return lines;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error, std::size_t maxBytes)
{
    bytes.clear();
    // Every failure after this releases the buffer and leaves bytes empty.
    auto fail = [&](const std::string& cause) {
        bytes.clear();
        bytes.shrink_to_fit();
        SetError(error, "Could not read " + Quoted(path) + ": " + cause + ".");
        return false;
    };
    // Built before the buffer is allocated. With the default limit of 2^30 bytes it reads "larger
    // than 1024 MB".
    const std::string tooLarge =
        "the file is larger than " + (maxBytes >= 1024 * 1024 ? std::to_string(maxBytes / (1024 * 1024)) + " MB"
                                                              : std::to_string(maxBytes) + " bytes");

    // O_CLOEXEC keeps the descriptor from being inherited by a program started with exec while it
    // is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(ErrnoText(errno));
    // Closes the descriptor on every return after this point, including the failure and bad_alloc
    // paths.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(ErrnoText(errno));
    // Directories, pipes and devices are refused before their size is used.
    if (!S_ISREG(st.st_mode))
        return fail("it is not a regular file");
    if (std::uint64_t(st.st_size) > maxBytes)
        return fail(tooLarge);
    try {
        // Sized from fstat, but read to the end: the file may change while it is read.
        // One byte past the limit tells a file that grew too large.
        const std::size_t cap = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
        // The byte beyond st_size lets the loop see the end of the file without growing the
        // buffer. A 10-byte file gets 11 bytes: the first read returns 10, the next returns 0.
        bytes.resize(std::min(cap, std::size_t(st.st_size) + 1));
        std::size_t got = 0;
        for (;;) {
            // When the buffer is full it grows in 64 KiB steps up to cap. Filling cap means more
            // than maxBytes bytes arrived, and the check below fails the read.
            if (got == bytes.size()) {
                if (got >= cap)
                    break;
                bytes.resize(std::min(cap, got + 65536));
            }
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0) {
                // A read interrupted by a signal is simply retried.
                if (errno == EINTR)
                    continue;
                return fail(ErrnoText(errno));
            }
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        if (got > maxBytes)
            return fail(tooLarge);
        // Trims to the bytes actually read, which may be fewer than st_size if the file shrank.
        bytes.resize(got);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory");
    }
    return true;
}

bool ReadTextFile(const std::string& path, std::string& utf8, std::string* error, std::size_t maxBytes)
{
    utf8.clear();
    std::string bytes;
    if (!ReadFileBytes(path, bytes, error, maxBytes))
        return false;
    // The usual case, UTF-8 without a mark, keeps the bytes as they are: no second copy.
    if (!StartsWithByteOrderMark(bytes) && IsValidUtf8(bytes)) {
        utf8 = std::move(bytes);
        return true;
    }
    std::string why;
    try {
        // Unmarked bytes that are not UTF-8 land here too and are read as ISO-8859-1;
        // DecodeTextToUtf8 tests UTF-8 again before that.
        if (!DecodeTextToUtf8(bytes, utf8, &why)) {
            SetError(error, "Could not read " + Quoted(path) + ": " + why + ".");
            return false;
        }
    } catch (const std::bad_alloc&) {
        utf8.clear();
        SetError(error, "Could not read " + Quoted(path) + ": not enough memory.");
        return false;
    }
    return true;
}

// ---- Writing -----------------------------------------------------------------------------

void AppendLine(std::string& text, std::string_view line)
{
    text.append(line);
    text.append("\r\n");
}
