// Locale-free numbers, text decoding and line splitting, and the replace-whole-file writer.
#include <gtest/gtest.h>

#include <wx/convauto.h>
#include <wx/init.h>
#include <wx/string.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include <sys/stat.h>

#include "core/text_file.h"
#include "tests/mesh/mesh_io_test_support.h"

namespace {

using namespace meshio_test;

// Formats one double through the C library's snprintf, the reference the locale-free formatters
// are checked against. The 400 bytes hold the longest "%f" result: the largest double has 309
// integer digits, plus a sign, a point and six decimals, 317 characters.
std::string Printf(const char* format, double value)
{
    char buf[400];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Copies the bit pattern so comparisons tell -0.0 from 0.0 and failure messages show the exact
// value in hex; memcpy avoids reading a double through an integer pointer.
std::uint64_t Bits(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Finite doubles from every part of the range: random bit patterns (subnormals included),
// plus values of the size meshes hold.
std::vector<double> SampleDoubles(std::size_t count)
{
    // A fixed seed gives every run the same values, so a failure repeats.
    std::mt19937_64 rng(20261214);
    std::vector<double> values;
    // Each pass adds two or three values, so the result can pass count by up to two before the
    // twelve fixed values are added.
    while (values.size() < count) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bit patterns with an all-ones exponent are NaN or infinity; they are skipped here
        // and tested on their own.
        if (std::isfinite(d))
            values.push_back(d);
        std::uniform_real_distribution<double> metres(-2.0, 2.0);
        values.push_back(metres(rng));
        // Rounding through float gives values with short mantissas, as single-precision mesh data
        // has.
        values.push_back(double(float(metres(rng))));
    }
    // Edge values: with "%.17g" the e-style form starts at exponent 17, so 1e16 prints in full and
    // 1e17 as "1e+17"; 123456789012345678 is above 2^53 and not exact as a double; the limits and
    // the smallest subnormal test the ends of the range.
    for (double d : {0.0, -0.0, 1.0, 0.1, 1e-5, 1e16, 1e17, 123456789012345678.0, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::lowest(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::denorm_min()})
        values.push_back(d);
    return values;
}

TEST(TextNumbers, FormattingMatchesPrintfInTheCLocale)
{
    // The printf reference depends on LC_NUMERIC, so the comparison only means something in the C
    // locale.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // 0.1 needs all 17 significant digits to show its binary value, so the last digit is 1, not 0.
    EXPECT_EQ(FormatDoubleG17(0.1), "0.10000000000000001");
    EXPECT_EQ(FormatDoubleG17(1.0), "1");
    EXPECT_EQ(FormatDoubleG17(1e-5), "1.0000000000000001e-05");
    // 1e-7 rounds to zero at six decimals, as "%f" does.
    EXPECT_EQ(FormatDoubleFixed6(1e-7), "0.000000");
    EXPECT_EQ(FormatDoubleFixed6(0.25), "0.250000");
    // ASSERT stops at the first mismatch, so one fault does not flood the output with thousands of
    // failures.
    for (const double d : SampleDoubles(20000)) {
        ASSERT_EQ(FormatDoubleG17(d), Printf("%.17g", d)) << "bits " << std::hex << Bits(d);
        ASSERT_EQ(FormatDoubleFixed6(d), Printf("%f", d)) << "bits " << std::hex << Bits(d);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and infinity are compared with printf, not fixed text, because the C library decides
    // their spelling and the sign shown for -nan.
    for (const double d : {nan, -nan, inf, -inf}) {
        EXPECT_EQ(FormatDoubleG17(d), Printf("%.17g", d));
        EXPECT_EQ(FormatDoubleFixed6(d), Printf("%f", d));
    }
    std::string s;
    // AppendInteger adds no separator. These two values are INT_MIN and one past INT_MAX, so the
    // expected text shows 64-bit values pass through whole.
    AppendInteger(s, -2147483648LL);
    AppendInteger(s, 2147483648LL);
    EXPECT_EQ(s, "-21474836482147483648");
}

TEST(TextNumbers, G17TextReadsBackBitForBit)
{
    for (const double d : SampleDoubles(20000)) {
        // back starts at a sentinel, so a parse that claims success without storing fails the bit
        // check.
        double back = 12345.0;
        ASSERT_TRUE(ParseLeadingDouble(FormatDoubleG17(d), back)) << FormatDoubleG17(d);
        // The bits must match exactly, so -0.0 must come back negative and subnormals unchanged.
        ASSERT_EQ(Bits(back), Bits(d)) << FormatDoubleG17(d);
    }
}

TEST(TextNumbers, LeadingDoubleTable)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Only the leading number is read and the rest ignored: "1e" stops before the incomplete
    // exponent, "1,5" at the comma and "0x10" after the 0. Leading spaces, a second sign, inf, nan
    // and values past the double range such as 1e400 are rejected.
    const Case cases[] = {
        {"1", true, 1},
        {"-2.5", true, -2.5},
        {"+3", true, 3},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"-.25", true, -0.25},
        {"1.5e2x", true, 150},
        {"1e", true, 1},
        {"1e+3", true, 1000},
        {"2E-1", true, 0.2},
        {"1,5", true, 1},
        {"0x10", true, 0},
        {"3#note", true, 3},
        {"007", true, 7},
        {"a", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {".", false, 0},
        {"+-1", false, 0},
        {"inf", false, 0},
        {"-infinity", false, 0},
        {"nan", false, 0},
        {"NaN", false, 0},
        {"1e400", false, 0},
        {"-1e400", false, 0},
        {" 1", false, 0},
        {"\xC2\xA0"
         "1",
         false, 0},
    };
    for (const Case& c : cases) {
        // -777 marks a failed parse: a rejected text must leave the output untouched.
        double value = -777.0;
        EXPECT_EQ(ParseLeadingDouble(c.text, value), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : -777.0) << "'" << c.text << "'";
    }
}

TEST(TextNumbers, LeadingIntTable)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Reading stops at '.' or 'e', so "1.9" and "1e3" give 1. Values outside the 32-bit int range
    // are rejected, not clamped.
    const Case cases[] = {
        {"12", true, 12},
        {"-3", true, -3},
        {"+4", true, 4},
        {"1.9", true, 1},
        {"2x", true, 2},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"x1", false, 0},
        {"+", false, 0},
        {"+-1", false, 0},
        {"-", false, 0},
        {" 1", false, 0},
        {"1e3", true, 1},
    };
    for (const Case& c : cases) {
        int value = -777;
        EXPECT_EQ(ParseLeadingInt(c.text, value), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : -777) << "'" << c.text << "'";
    }
}

TEST(TextNumbers, IndependentOfADecimalCommaLocale)
{
    if (DecimalCommaLocale::RunTestInACopy())
        return;
    DecimalCommaLocale german;
    ASSERT_TRUE(german.active()) << german.reason();
    EXPECT_EQ(FormatDoubleG17(-1.25), "-1.25");
    EXPECT_EQ(FormatDoubleFixed6(2.5), "2.500000");
    double value = 0;
    EXPECT_TRUE(ParseLeadingDouble("2.75", value));
    EXPECT_EQ(value, 2.75);
    // Even with the decimal-comma locale active, the comma still ends the number, so "2,75" reads
    // as 2.
    EXPECT_TRUE(ParseLeadingDouble("2,75", value));
    EXPECT_EQ(value, 2.0);
}

// Builds a byte string from integers, so NUL and bytes above 0x7F can be listed without escapes;
// char(v) keeps the low eight bits.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}

TEST(TextDecoding, EncodingTable)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::string utf8;
    };
    // Bytes without a mark that are not well-formed UTF-8 are read as ISO-8859-1, one character
    // per byte. So truncated, overlong and surrogate sequences still decode. After a UTF-8 mark
    // the same fault is an error. UTF-16 and UTF-32 fail on bad length, unpaired surrogates or
    // code points past U+10FFFF.
    const Case cases[] = {
        {"empty", "", true, ""},
        {"ASCII", "v 1 2 3\r\n", true, "v 1 2 3\r\n"},
        {"UTF-8", "K\xC3\xB6rper \xF0\x9F\x98\x80", true, "K\xC3\xB6rper \xF0\x9F\x98\x80"},
        {"UTF-8 with mark", "\xEF\xBB\xBFK\xC3\xB6", true, "K\xC3\xB6"},
        {"mark only", "\xEF\xBB\xBF", true, ""},
        {"ISO-8859-1", "K\xF6rper \xE9", true, "K\xC3\xB6rper \xC3\xA9"},
        {"ISO-8859-1, one byte", "\xE9", true, "\xC3\xA9"},
        {"truncated UTF-8 sequence", "ab\xC3", true, "ab\xC3\x83"},
        {"overlong UTF-8 is not UTF-8", "\xC0\x80", true, "\xC3\x80\xC2\x80"},
        {"UTF-8 surrogate is not UTF-8", "\xED\xA0\x80", true, "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"NUL kept", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"UTF-16 LE", Bytes({0xFF, 0xFE, 'A', 0, 0xF6, 0, 0x3D, 0xD8, 0x00, 0xDE}), true, "A\xC3\xB6\xF0\x9F\x98\x80"},
        {"UTF-16 BE", Bytes({0xFE, 0xFF, 0, 'A', 0, 0xF6, 0xD8, 0x3D, 0xDE, 0x00}), true, "A\xC3\xB6\xF0\x9F\x98\x80"},
        {"UTF-16 LE mark only", Bytes({0xFF, 0xFE}), true, ""},
        {"UTF-32 LE", Bytes({0xFF, 0xFE, 0, 0, 'A', 0, 0, 0, 0x00, 0xF6, 0x01, 0}), true, "A\xF0\x9F\x98\x80"},
        {"UTF-32 BE", Bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'A', 0, 0x01, 0xF6, 0x00}), true, "A\xF0\x9F\x98\x80"},
        {"UTF-16 odd length", Bytes({0xFF, 0xFE, 'A', 0, 'B'}), false, ""},
        {"UTF-16 lone high surrogate at end", Bytes({0xFF, 0xFE, 'A', 0, 0x3D, 0xD8}), false, ""},
        {"UTF-16 lone low surrogate", Bytes({0xFE, 0xFF, 0xDE, 0x00, 0, 'A'}), false, ""},
        {"UTF-16 high surrogate without low", Bytes({0xFE, 0xFF, 0xD8, 0x3D, 0, 'A'}), false, ""},
        {"UTF-32 length", Bytes({0, 0, 0xFE, 0xFF, 0, 0, 0}), false, ""},
        {"UTF-32 past U+10FFFF", Bytes({0, 0, 0xFE, 0xFF, 0, 0x11, 0, 0}), false, ""},
        {"UTF-8 mark then invalid",
         "\xEF\xBB\xBF"
         "a\xE9",
         false, ""},
    };
    for (const Case& c : cases) {
        // out starts as "junk" so each case shows it is replaced on success and emptied on
        // failure. The error text must be empty exactly when decoding succeeds.
        std::string out = "junk", error;
        EXPECT_EQ(DecodeTextToUtf8(c.bytes, out, &error), c.ok) << c.what;
        EXPECT_EQ(out, c.utf8) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what << ": " << error;
    }
}

// The toolkit's automatic detection is the reference for well-formed files of every kind.
TEST(TextDecoding, AgreesWithTheToolkitsAutomaticDetection)
{
    // The toolkit must be initialised before its conversion classes are used.
    wxInitializer init;
    ASSERT_TRUE(init.IsOk());
    const std::string cases[] = {
        "v 1 2 3\r\nusemtl K\xC3\xB6rper\r\n",
        "usemtl K\xF6rper\nf 1 2 3\n",
        "\xEF\xBB\xBFusemtl \xE2\x82\xAC\r\n",
        Bytes({0xFF, 0xFE, 'v', 0, ' ', 0, '1', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, '\r', 0, '\n', 0}),
        Bytes({0xFE, 0xFF, 0, 'v', 0, ' ', 0, '1', 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00, 0, '\r', 0, '\n'}),
        Bytes({0xFF, 0xFE, 0, 0, 'v', 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0}),
        Bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'v', 0, 0, 0x20, 0xAC, 0, 0x01, 0xF6, 0x00}),
    };
    for (const std::string& bytes : cases) {
        // A new converter for each case, so detection starts afresh on every input.
        wxConvAuto conv;
        const wxString reference(bytes.data(), conv, bytes.size());
        const wxScopedCharBuffer referenceUtf8 = reference.utf8_str();
        std::string out;
        ASSERT_TRUE(DecodeTextToUtf8(bytes, out));
        EXPECT_EQ(out, std::string(referenceUtf8.data(), referenceUtf8.length()));
    }
}

TEST(TextDecoding, LinesEndAtCrLfLfAndCr)
{
    using L = std::vector<std::string_view>;
    // "\r\n" is one break and "\n\r" two. A final terminator adds no empty line. In "a\r\r\nb\r"
    // the lone CR ends "a", the CRLF ends an empty line, and the last CR ends "b".
    EXPECT_EQ(SplitTextLines(""), L{});
    EXPECT_EQ(SplitTextLines("a"), L{"a"});
    EXPECT_EQ(SplitTextLines("a\r\n"), L{"a"});
    EXPECT_EQ(SplitTextLines("a\r\nb\nc\rd"), (L{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitTextLines("\n\n"), (L{"", ""}));
    EXPECT_EQ(SplitTextLines("a\n\rb"), (L{"a", "", "b"}));
    EXPECT_EQ(SplitTextLines("a\r\r\nb\r"), (L{"a", "", "b"}));
}

TEST(TextFiles, ReadFailuresNameThePathAndTheCause)
{
    TempDir dir;
    std::string bytes, error;
    // The error must carry the path and the system's reason text.
    EXPECT_FALSE(ReadFileBytes(dir.File("missing.obj"), bytes, &error));
    EXPECT_NE(error.find(dir.File("missing.obj")), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    EXPECT_FALSE(ReadFileBytes(dir.Path().string(), bytes, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    WriteBytes(dir.File("big.txt"), std::string(5000, 'x'));
    // The fourth argument is a size limit. 5000 bytes against 4096 fails and leaves bytes empty. A
    // limit equal to the size, 5000, passes, so the limit is inclusive.
    EXPECT_FALSE(ReadFileBytes(dir.File("big.txt"), bytes, &error, 4096));
    EXPECT_NE(error.find("larger"), std::string::npos) << error;
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(ReadFileBytes(dir.File("big.txt"), bytes, &error, 5000));
    EXPECT_EQ(bytes.size(), 5000u);

    // A UTF-16 LE mark followed by one byte gives an odd length, so decoding fails and the message
    // names the encoding.
    WriteBytes(dir.File("odd16.txt"), Bytes({0xFF, 0xFE, 'A'}));
    std::string text;
    EXPECT_FALSE(ReadTextFile(dir.File("odd16.txt"), text, &error));
    EXPECT_NE(error.find("UTF-16"), std::string::npos) << error;
}

TEST(TextFiles, ReplaceCreatesAndReplacesWholeFiles)
{
    TempDir dir;
    const std::string path = dir.File("a.txt");
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(path, "first\r\n", &error)) << error;
    EXPECT_EQ(ReadBytes(path), "first\r\n");
    // A new file gets the usual permissions (0666 less the umask), not a temporary file's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The new file's bits are 0666 masked by the umask, e.g. 0644 under a umask of 022.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // Replacing keeps the permission bits of the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(ReplaceFileContents(path, "second", &error)) << error;
    EXPECT_EQ(ReadBytes(path), "second");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A symbolic link stays a link; the file it names is replaced.
    fs::create_directory(dir.Path() / "real");
    WriteBytes(dir.File("real/target.txt"), "old");
    // The link is made to the real file's path, so writing through it must reach real/target.txt.
    fs::create_symlink(dir.Path() / "real/target.txt", dir.Path() / "link.txt");
    ASSERT_TRUE(ReplaceFileContents(dir.File("link.txt"), "through the link", &error)) << error;
    // The link must still be a link, not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.txt"));
    EXPECT_EQ(ReadBytes(dir.File("real/target.txt")), "through the link");

    // Nothing but the targets remains: no temporary files.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"a.txt", "link.txt", "real"}));
    // The write inside real/ also left no extra entries there.
    EXPECT_EQ(FolderEntries(dir.Path() / "real"), (std::vector<std::string>{"target.txt"}));
}

TEST(TextFiles, FailedWritesLeaveTheTargetAsItWas)
{
    TempDir dir;
    std::string error;
    // Missing folder.
    EXPECT_FALSE(ReplaceFileContents(dir.File("no/such/folder/a.txt"), "x", &error));
    // The message names the path in quotes and tells that the folder is missing.
    EXPECT_EQ(error, "Could not write \"" + dir.File("no/such/folder/a.txt") + "\": the folder does not exist.");
    // A folder in the way.
    fs::create_directory(dir.Path() / "folder.obj");
    EXPECT_FALSE(ReplaceFileContents(dir.File("folder.obj"), "x", &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder.obj"));
    // A path ending in a slash names the folder itself and is refused as well.
    EXPECT_FALSE(ReplaceFileContents(dir.Path().string() + "/", "x", &error));

    // A full disk in the middle of the write.
    const std::string path = dir.File("keep.txt");
    WriteBytes(path, "precious");
    {
        // Inside this block a 4096-byte limit holds, so 100000 bytes cannot be written in full.
        // The limit ends with the block, before the checks.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(ReplaceFileContents(path, std::string(100000, 'y'), &error));
    }
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    // The failed write must leave the old contents whole.
    EXPECT_EQ(ReadBytes(path), "precious");
    // A file that did not exist is not left behind empty or half written.
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(ReplaceFileContents(dir.File("new.txt"), std::string(100000, 'y'), &error));
    }
    // A failed write to a path that did not exist leaves no file there.
    EXPECT_FALSE(fs::exists(dir.Path() / "new.txt"));
    // Neither the failed targets nor any temporary files remain in the folder.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"folder.obj", "keep.txt"}));

    // A folder without write permission (root writes anyway, so only as another user): no
    // new file can be made there. (A writable file in it is written in place: the atomic
    // writer's own tests cover that, as an ordinary user.)
    if (::geteuid() != 0) {
        fs::create_directory(dir.Path() / "locked");
        // Read and search only: no entry can be created in the folder.
        fs::permissions(dir.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(ReplaceFileContents(dir.File("locked/new.txt"), "new", &error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        // Full owner access is given back so the folder does not stay read-only.
        fs::permissions(dir.Path() / "locked", fs::perms::owner_all);
        EXPECT_FALSE(fs::exists(dir.Path() / "locked/new.txt"));
    }
}

}  // namespace
