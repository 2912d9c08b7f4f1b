// Face triangulation: the mesh table reader, the range check and Delaunay fallback, the
// nearest-point search and the vertex-set order.
#include "face/face_triangulation.h"

#include "canonical_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <locale>
#include <set>
#include <string>

namespace {

using face_fixture::kNaN;

std::set<int> VertexSet(const FaceTriangle& t)
{
    return {t[0], t[1], t[2]};
}

// Restores the process's global C++ locale when the test ends.
class GlobalLocaleGuard {
public:
    explicit GlobalLocaleGuard(const std::locale& locale) : previous_(std::locale::global(locale)) {}
    ~GlobalLocaleGuard() { std::locale::global(previous_); }

private:
    std::locale previous_;
};

// A user locale that groups thousands with '.', as several European locales do.
struct DotGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(TriangulationTable, ReadsWhitespaceSeparatedTriplesUntilTheFirstNonInteger)
{
    struct Case {
        const char* name;
        std::string content;
        TriangleList expected;
    };
    const Case cases[] = {
        {"two lines", "0 1 2\n3 4 5\n", {{0, 1, 2}, {3, 4, 5}}},
        {"one line", "0 1 2 3 4 5", {{0, 1, 2}, {3, 4, 5}}},
        {"tabs and CR LF", "0\t1\t2\r\n3\r\n4 5\r\n", {{0, 1, 2}, {3, 4, 5}}},
        {"incomplete last group", "0 1 2 3 4", {{0, 1, 2}}},
        {"stops at a letter", "0 1 2 x 3 4 5", {{0, 1, 2}}},
        {"commas end the first group", "0, 1, 2", {}},
        {"no line end after the last digit", "0 1 2", {{0, 1, 2}}},
        {"signs and out-of-range values as written", "-1 0 500 +7 8 9", {{-1, 0, 500}, {7, 8, 9}}},
        {"int limits", "2147483647 -2147483648 0", {{2147483647, -2147483647 - 1, 0}}},
        {"value above the int range stops", "0 1 2 3 4 2147483648 6 7 8", {{0, 1, 2}}},
        {"decimal point stops", "0 1 2.5 3 4 5", {{0, 1, 2}}},
        {"byte-order mark skipped",
         "\xEF\xBB\xBF"
         "0 1 2\n",
         {{0, 1, 2}}},
        {"empty file", "", {}},
    };
    face_fixture::TempFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.Write("face_mesh_triangles.txt", c.content);
        EXPECT_EQ(LoadTriangles(path), c.expected) << c.name;
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadTriangles(folder.File("missing.txt")).empty());
    EXPECT_TRUE(LoadTriangles(folder.File("")).empty());  // a folder, not a file
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TriangulationTable, IgnoresTheProcessLocale)
{
    face_fixture::TempFolder folder;
    const std::string path = folder.Write("t.txt", "1.000 2 3 4 5 6\n");
    GlobalLocaleGuard guard(std::locale(std::locale::classic(), new DotGrouping));
    // Under the user locale "1.000" would be one thousand; the table is always read classically.
    EXPECT_EQ(LoadTriangles(path), TriangleList{});
    const std::string plain = folder.Write("u.txt", "1000 2 3\n");
    EXPECT_EQ(LoadTriangles(plain), (TriangleList{{1000, 2, 3}}));
}

TEST(TriangulationTable, RealTableCoversTheFaceLandmarks)
{
    // Staged into the bin folder by the set-up; the tests run there.
    ASSERT_TRUE(std::filesystem::exists(kFaceTriangleFile))
        << kFaceTriangleFile << " is not in the working folder: run tools/setup.sh stage <build>/bin";
    const TriangleList triangles = LoadTriangles(kFaceTriangleFile);
    ASSERT_FALSE(triangles.empty());
    EXPECT_TRUE(TrianglesWithinPoints(triangles, 468));
    std::set<int> used;
    for (const FaceTriangle& t : triangles) {
        EXPECT_EQ(VertexSet(t).size(), 3u);
        used.insert(t.begin(), t.end());
    }
    EXPECT_EQ(used.size(), 468u);
}

TEST(TriangulationTable, RangeCheckRefusesAnyIndexOutsideThePoints)
{
    struct Case {
        TriangleList triangles;
        bool within;
    };
    const Case cases[] = {
        {{}, true},
        {{{0, 1, 467}}, true},
        {{{0, 1, 468}}, false},
        {{{0, 1, 2}, {-1, 3, 4}}, false},
        {{{0, 1, 2}, {3, 2147483647, 4}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrianglesWithinPoints(c.triangles, 468), c.within) << testing::PrintToString(c.triangles);
        // One triangle at a time: the list is within when each of its triangles is.
        bool each = true;
        for (const FaceTriangle& t : c.triangles)
            each = each && TriangleWithin(t, 468);
        EXPECT_EQ(each, c.within) << testing::PrintToString(c.triangles);
    }
}

// A table that names a point the face does not have must not reach the geometry: the landmarks
// are triangulated instead, with a warning.
TEST(TriangulationTable, TableOutsideTheLandmarksFallsBackToDelaunay)
{
    const std::vector<cv::Point3f> face = face_fixture::SyntheticCanonicalFace(false);
    const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(face, face_fixture::Pose{});
    const TriangleList delaunay = DelaunayTriangles(image, 640, 480);
    ASSERT_GT(delaunay.size(), 800u);

    face_fixture::TempFolder folder;
    struct Case {
        const char* name;
        std::string content;
        bool usesDelaunay;
        bool warns;
    };
    const Case cases[] = {
        {"index 500", "0 1 2\n3 4 500\n", true, true},     {"index 468", "0 1 468\n", true, true},
        {"negative index", "-1 0 1\n", true, true},        {"empty table", "", true, false},
        {"valid table", "0 1 2\n2 3 467\n", false, false},
    };
    for (const Case& c : cases) {
        const std::string path = folder.Write("table.txt", c.content);
        bool usedDelaunay = false;
        testing::internal::CaptureStderr();
        const TriangleList triangles = FaceTrianglesFor(path, image, 640, 480, &usedDelaunay);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(usedDelaunay, c.usesDelaunay) << c.name;
        EXPECT_EQ(triangles == delaunay, c.usesDelaunay) << c.name;
        EXPECT_TRUE(TrianglesWithinPoints(triangles, image.size())) << c.name;
        EXPECT_EQ(err.find("Warning: ") == 0, c.warns) << c.name << ": " << err;
    }
    bool usedDelaunay = false;
    EXPECT_EQ(FaceTrianglesFor(folder.File("missing.txt"), image, 640, 480, &usedDelaunay), delaunay);
    EXPECT_TRUE(usedDelaunay);
}

TEST(TriangulationDelaunay, DegenerateInputGivesNoTriangleAndNoMessage)
{
    const std::vector<cv::Point3f> three = {{10, 10, 0}, {90, 10, 0}, {50, 80, 0}};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(DelaunayTriangles({{10, 10, 0}, {90, 10, 0}}, 100, 100).empty());
    EXPECT_TRUE(DelaunayTriangles({}, 100, 100).empty());
    EXPECT_TRUE(DelaunayTriangles(three, 0, 100).empty());
    EXPECT_TRUE(DelaunayTriangles(three, 100, -5).empty());
    EXPECT_TRUE(DelaunayTriangles(three, std::numeric_limits<int>::max(), 100).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TriangulationDelaunay, MapsTrianglesBackToLandmarkIndices)
{
    const TriangleList one = DelaunayTriangles({{10, 10, 0}, {90, 10, 0}, {50, 80, 0}}, 100, 100);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(VertexSet(one[0]), (std::set<int>{0, 1, 2}));

    // A regular 6 x 5 grid of points: 2 x 5 x 4 triangles, each over three distinct grid points,
    // sorted by vertex set without repeats.
    std::vector<cv::Point3f> grid;
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 6; ++col)
            grid.emplace_back(10.0f + 15.5f * col, 12.0f + 17.25f * row, 0.0f);
    const TriangleList triangles = DelaunayTriangles(grid, 120, 100);
    EXPECT_EQ(triangles.size(), 40u);
    EXPECT_TRUE(std::is_sorted(triangles.begin(), triangles.end(), TriangleLess));
    for (size_t k = 0; k < triangles.size(); ++k) {
        EXPECT_EQ(VertexSet(triangles[k]).size(), 3u);
        if (k > 0) {
            EXPECT_TRUE(TriangleLess(triangles[k - 1], triangles[k])) << "repeated vertex set at " << k;
        }
    }
}

TEST(TriangulationDelaunay, ClampsOutsideAndNonFiniteLandmarksAndMergesDuplicates)
{
    // Point 3 lies left of the image and is triangulated at x = 0; point 4 has a NaN and sits at
    // (0, 0), on top of point 0, which as the lower index represents both.
    const std::vector<cv::Point3f> points = {{0, 0, 0}, {99, 0, 0}, {99, 99, 0}, {-30, 99, 0}, {kNaN, 50, 0}};
    const TriangleList triangles = DelaunayTriangles(points, 100, 100);
    ASSERT_EQ(triangles.size(), 2u);
    std::set<int> used;
    for (const FaceTriangle& t : triangles)
        used.insert(t.begin(), t.end());
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));
}

TEST(TriangulationDelaunay, SyntheticFaceIsFullyTriangulatedInEveryPose)
{
    const std::vector<cv::Point3f> face = face_fixture::SyntheticCanonicalFace(true);
    for (const face_fixture::Pose& pose : {face_fixture::Pose{}, face_fixture::Pose{35, -10, 20, 140, 300, 250, 0}}) {
        const TriangleList triangles = DelaunayTriangles(face_fixture::ProjectToImage(face, pose), 640, 480);
        // A triangulation of n points in general position with h on the hull has 2n - 2 - h
        // triangles; the cap's rim holds a few dozen of the 468.
        EXPECT_GT(triangles.size(), 2 * 468 - 2 - 80u);
        EXPECT_LE(triangles.size(), 2 * 468 - 5u);
        EXPECT_TRUE(TrianglesWithinPoints(triangles, 468));
        std::set<int> used;
        for (const FaceTriangle& t : triangles)
            used.insert(t.begin(), t.end());
        EXPECT_EQ(used.size(), 468u);
    }
}

TEST(TriangulationNearestPoint, ChoosesTheFirstOfTheNearestFinitePoints)
{
    struct Case {
        const char* name;
        std::vector<cv::Point2f> points;
        cv::Point2f query;
        int expected;
    };
    const Case cases[] = {
        {"empty", {}, {0, 0}, -1},
        {"nearest", {{0, 0}, {5, 5}, {1, 1}}, {1.2f, 0.9f}, 2},
        {"tie goes to the lower index", {{2, 0}, {0, 2}, {-2, 0}}, {0, 0}, 0},
        {"NaN point never chosen", {{kNaN, 0}, {9, 9}}, {0, 0}, 1},
        {"overflowing distance never chosen", {{3e38f, 3e38f}}, {-3e38f, -3e38f}, -1},
        {"NaN query", {{0, 0}, {1, 1}}, {kNaN, 0}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearestPointIndex(c.points, c.query), c.expected) << c.name;
}

TEST(TriangulationOrder, ComparesSortedVertexSetsSigned)
{
    EXPECT_TRUE(TriangleLess({0, 4, 3}, {5, 1, 2}));
    EXPECT_FALSE(TriangleLess({5, 1, 2}, {0, 4, 3}));
    EXPECT_FALSE(TriangleLess({2, 1, 0}, {0, 1, 2}));  // same vertex set: equivalent
    EXPECT_FALSE(TriangleLess({0, 1, 2}, {2, 1, 0}));
    EXPECT_TRUE(TriangleLess({-1, 5, 6}, {0, 1, 2}));
    EXPECT_TRUE(TriangleLess({0, 1, 3}, {0, 2, 1}) == false);  // {0,1,3} vs {0,1,2}
    EXPECT_TRUE(TriangleLess({0, 2, 1}, {3, 1, 0}));

    TriangleList list = {{5, 1, 2}, {0, 4, 3}};
    std::sort(list.begin(), list.end(), TriangleLess);
    EXPECT_EQ(list, (TriangleList{{0, 4, 3}, {5, 1, 2}}));  // corner order of each unchanged
}
