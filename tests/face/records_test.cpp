// Face records: the canonical UV table reader. (The SourceImage and ObjectMesh records are
// tested in tests/core/records_test.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>
#include <utility>
#include <vector>

#include "face/face_uvs.h"
#include "tests/core/image_test_support.h"
#include "tests/support/decimal_comma_locale.h"

namespace {

using imagetest::TempDir;

// Binary mode writes the text byte for byte, so the CR LF case reaches the reader with its
// carriage returns on every platform; the default open mode truncates, so each case replaces the
// previous file.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Loads text as a UV table and returns the entries; a file that opens gives no error.
std::vector<std::pair<double, double>> LoadTable(const TempDir& dir, const std::string& text)
{
    const std::string path = dir.File("face_mesh_uvs.txt");
    WriteText(path, text);
    // Starts non-empty so that the check below proves LoadFaceUvs clears the error on success
    // instead of leaving it untouched.
    std::string error = "not cleared";
    const FaceUvTable table = LoadFaceUvs(path, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(table.u.size(), table.v.size());
    std::vector<std::pair<double, double>> entries;
    // Stops at the shorter column, so a length mismatch reported above cannot read past the end of
    // either vector.
    for (size_t i = 0; i < table.u.size() && i < table.v.size(); ++i) {
        entries.emplace_back(table.u[i], table.v[i]);
    }
    return entries;
}

using Entries = std::vector<std::pair<double, double>>;

// One reader input: name is shown by SCOPED_TRACE on failure, expected lists the (u, v) pairs in
// file order.
struct TableCase {
    const char* name;
    std::string text;
    Entries expected;
};

TEST(RecordsFaceUvs, ReadsLinesOfTwoNumbersAndSkipsTheRest)
{
    TempDir dir;
    // All cases share one folder and one file name; LoadTable rewrites that file before each load.
    const std::vector<TableCase> cases = {
        {"plain lines", "0.1 0.2\n0.3 0.4\n", {{0.1, 0.2}, {0.3, 0.4}}},
        {"blank and comment lines take no position",
         "0.1 0.2\n\n# comment 0.5 0.5\n   \n0.3 0.4\n",
         {{0.1, 0.2}, {0.3, 0.4}}},
        {"third number ignored", "0.25 0.75 1.0\n", {{0.25, 0.75}}},
        {"one number gives no entry", "0.5\n0.1 0.2\n", {{0.1, 0.2}}},
        {"numbers joined by a comma", "0.25,0.75\n0.1 0.2\n", {{0.1, 0.2}}},
        {"decimal comma is not a separator", "0,25 0,75\n", {}},
        {"exponents, signs and tabs", "\t 2.5e-1\t7.5E-1\n-1e0 +3\n", {{0.25, 0.75}, {-1.0, 3.0}}},
        {"trailing text after two numbers", "0.5 0.5 vertex 12\n", {{0.5, 0.5}}},
        {"CR LF line ends", "0.1 0.2\r\n0.3 0.4\r\n", {{0.1, 0.2}, {0.3, 0.4}}},
        {"last line without a line break counts", "0.1 0.2\n0.3 0.4", {{0.1, 0.2}, {0.3, 0.4}}},
        {"text before the numbers", "uv 0.1 0.2\n", {}},
        {"empty file", "", {}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Entries got = LoadTable(dir, c.text);
        // ASSERT leaves the whole test at the first case with the wrong entry count, so later
        // cases go unchecked until it passes.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].first, c.expected[i].first) << "entry " << i;
            EXPECT_DOUBLE_EQ(got[i].second, c.expected[i].second) << "entry " << i;
        }
    }
}

TEST(RecordsFaceUvs, FullTableInLineOrderAndEveryLoadIsTheWholeTable)
{
    TempDir dir;
    std::string text;
    // std::to_string prints six decimals, e.g. i = 467 gives "0.467000 0.533000", which is exact
    // enough for the 1e-9 comparison below.
    for (int i = 0; i < kFaceUvCount; ++i) {
        text += std::to_string(i / 1000.0) + " " + std::to_string(1.0 - i / 1000.0) + "\n";
    }
    const std::string path = dir.File("face_mesh_uvs.txt");
    WriteText(path, text);
    const FaceUvTable table = LoadFaceUvs(path);
    ASSERT_EQ(table.u.size(), size_t(kFaceUvCount));
    ASSERT_EQ(table.v.size(), size_t(kFaceUvCount));
    for (int i = 0; i < kFaceUvCount; ++i) {
        EXPECT_NEAR(table.u[i], i / 1000.0, 1e-9);
        EXPECT_NEAR(table.v[i], 1.0 - i / 1000.0, 1e-9);
    }
    // A second load gives the same table, not twice as many entries.
    const FaceUvTable again = LoadFaceUvs(path);
    // Whole-vector comparison catches both a longer table and any reordering.
    EXPECT_EQ(again.u, table.u);
    EXPECT_EQ(again.v, table.v);
}

TEST(RecordsFaceUvs, MissingFileGivesAnEmptyTableAndAnErrorNamingItWithoutLogging)
{
    imagetest::WxBase wx;
    TempDir dir;
    // Created before the loads, so anything logged by the two failing calls is caught and fails
    // the check at the end.
    imagetest::LogCatcher log;
    const std::string path = dir.File("no_such_table.txt");
    std::string error;
    const FaceUvTable table = LoadFaceUvs(path, &error);
    EXPECT_TRUE(table.u.empty());
    EXPECT_TRUE(table.v.empty());
    // The error must carry both the path and the system reason, so a message without either fails
    // here.
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // A folder opens as a stream on Linux but cannot be read: an error too, not an empty table
    // read silently.
    const FaceUvTable folder = LoadFaceUvs(dir.File(""), &error);
    EXPECT_TRUE(folder.u.empty());
    // The same error string is reused; the check looks for the folder's own wording.
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
    EXPECT_TRUE(log.records().empty()) << log.All();
}

TEST(RecordsFaceUvs, ReadsPointDecimalsUnderADecimalCommaLocale)
{
    // When this returns true the body has already run elsewhere, and this call only returns.
    if (testsupport::DecimalCommaLocale::RunTestInACopy())
        return;
    TempDir dir;
    const std::string path = dir.File("face_mesh_uvs.txt");
    // Three lines, only two entries expected: the middle line uses decimal commas and is skipped,
    // and the third gives (0.15, 2.0).
    WriteText(path, "0.25 0.75\n0,5 0,125\n1.5e-1 2\n");
    testsupport::DecimalCommaLocale german;
    ASSERT_TRUE(german.active()) << german.reason();
    // The locale really is in force: the C library and C++ streams both use a decimal comma.
    char printed[16];
    // Both checks guard against a locale switch that failed silently, which would let the reads
    // below pass without testing anything.
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    ASSERT_STREQ(printed, "0,5");
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');

    const FaceUvTable table = LoadFaceUvs(path);
    const std::vector<double>& u = table.u;
    const std::vector<double>& v = table.v;
    ASSERT_EQ(u.size(), 2u);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_DOUBLE_EQ(u[0], 0.25);
    EXPECT_DOUBLE_EQ(v[0], 0.75);
    EXPECT_DOUBLE_EQ(u[1], 0.15);
    EXPECT_DOUBLE_EQ(v[1], 2.0);
}

// The table that ships beside the program: 468 coordinates inside the unit square.
TEST(RecordsFaceUvs, ShippedTableHasOneEntryPerFaceVertex)
{
    // The path is relative, so the result depends on the working folder the tests are run from.
    ASSERT_TRUE(std::filesystem::exists("face_mesh_uvs.txt"))
        << "face_mesh_uvs.txt is not in the working folder " << std::filesystem::current_path()
        << "; stage the run-time files with tools/setup.sh stage <bindir>";
    std::string error;
    // Passing an error string also checks that the shipped file loads without a message.
    const FaceUvTable table = LoadFaceUvs("face_mesh_uvs.txt", &error);
    EXPECT_EQ(error, "");
    const std::vector<double>& u = table.u;
    const std::vector<double>& v = table.v;
    ASSERT_EQ(u.size(), size_t(kFaceUvCount));
    ASSERT_EQ(v.size(), size_t(kFaceUvCount));
    for (int i = 0; i < kFaceUvCount; ++i) {
        // Written as two inclusive bounds so that a NaN entry fails as well as an out-of-range
        // one.
        EXPECT_TRUE(u[i] >= 0.0 && u[i] <= 1.0) << "u of vertex " << i << " = " << u[i];
        EXPECT_TRUE(v[i] >= 0.0 && v[i] <= 1.0) << "v of vertex " << i << " = " << v[i];
    }
}

}  // namespace
