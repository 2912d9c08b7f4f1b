// Face-to-body fitting: correlation of the canonical face with a body, the similarity
// transform, the body transform and the exact face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "fitting_test_support.h"
#include "mesh/canonical_face.h"
#include "core/geometry/mesh_measures.h"
#include "mesh/face_body_fitter.h"
#include "tests/support/worker_threads_scope.h"

namespace {

using fittest::KnownSimilarity;
using fittest::LogCatcher;
using fittest::MakeBody;
using fittest::MeshOfPoints;

// Size of the canonical face as the length of its bounding-box diagonal: the extent (max minus
// min) of each axis, combined by Pythagoras. The tolerance floor and the grid cell below scale
// with it.
double PosrefDiagonal()
{
    const ObjectMesh p = BuildPosRef();
    // Needs a non-empty axis; the canonical face here has 468 vertices, as the tests below check.
    const auto ext = [](const std::vector<double>& a) {
        return *std::max_element(a.begin(), a.end()) - *std::min_element(a.begin(), a.end());
    };
    return std::sqrt(ext(p.x) * ext(p.x) + ext(p.y) * ext(p.y) + ext(p.z) * ext(p.z));
}

// ---- Correlation -------------------------------------------------------------------------

TEST(CorrelateFaceToBody, CanonicalFaceOnItselfMapsEveryVertexToItselfWithRmsZero)
{
    const ObjectMesh posref = BuildPosRef();
    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    // The face correlated with itself: every nearest distance is 0, so only the floor can set the
    // tolerance.
    ASSERT_TRUE(fitter.CorrelateFaceToBody(posref, posref));
    ASSERT_EQ(fitter.faceToBody.size(), 468u);
    for (int k = 0; k < 468; ++k)
        EXPECT_EQ(fitter.faceToBody[size_t(k)], k);

    // All nearest distances are 0: the tolerance is its floor, a fraction of the face's size.
    const double floor = kCorrelationToleranceFloorFraction * PosrefDiagonal();
    // The distance statistics give 0 here, so the base tolerance is exactly the floor.
    EXPECT_DOUBLE_EQ(fitter.baseTolerance, floor);
    // The final tolerance is the base times the fitter's tolerance factor, 2.1 by default (see the
    // last test).
    EXPECT_DOUBLE_EQ(fitter.tolerance, floor * 2.1);
    // Formats the expected numbers through an ostream, as the fitter prints them, so that the
    // comparison is exact and not a hand-written rounding.
    std::ostringstream tol;
    tol << "Tolerance: base=" << floor << " final=" << floor * 2.1 << "\n";
    // The whole statistics block, in order: counts, distance quantiles, tolerance, then the
    // correlation result.
    EXPECT_EQ(capture.Out(), "\n=== Correlation Stats ===\nBody verts: 468  Face verts: 468\nMedian: 0  P99: 0\n" +
                                 tol.str() + "Correlated: 468  RMS: 0  Max: 0\n===\n");
    EXPECT_EQ(capture.Err(), "");
}

TEST(CorrelateFaceToBody, ShuffledFaceInsideABodyMapsToTheRightVertices)
{
    // The body carries the 468 face vertices plus 400 more, which is why 868 body vertices are
    // reported below.
    const fittest::PreparedBody body = MakeBody(7, 400);
    const ObjectMesh posref = BuildPosRef();
    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CorrelateFaceToBody(body.mesh, posref));
    // bodyOfPosref records where the fixture put each canonical vertex, so the map must reproduce
    // it entry for entry.
    EXPECT_EQ(fitter.faceToBody, body.bodyOfPosref);
    EXPECT_NE(capture.Out().find("Body verts: 868  Face verts: 468\n"), std::string::npos);
    EXPECT_NE(capture.Out().find("Correlated: 468  RMS: 0  Max: 0\n===\n"), std::string::npos);
}

// A body written with limited precision carries a few vertices a hair off the canonical
// positions while nearly every other one is exact. The tolerance derived from the distances
// alone (2 x median, 1.25 x P99) is then 0 and refused the body; its floor keeps it.
TEST(CorrelateFaceToBody, NearlyExactBodyIsAcceptedThanksToTheToleranceFloor)
{
    fittest::PreparedBody body = MakeBody(11, 50);
    // Three canonical vertices, spread over the face, are nudged in the body while all others stay
    // exact.
    const std::vector<int> offPosref = {5, 200, 467};
    for (int k : offPosref)
        body.mesh.z[size_t(body.bodyOfPosref[size_t(k)])] += 3e-6;

    // The distance statistics alone would give a tolerance of 0.
    std::vector<double> nearest(468, 0.0);
    for (size_t i = 0; i < offPosref.size(); ++i)
        nearest[i] = 3e-6;
    // Sorted, indices 465 to 467 hold 3e-6. The median (position 233.5) and P99 (position 0.99 x
    // 467 = 462.33) both fall among the zeros, so both terms are 0.
    ASSERT_EQ(std::max(2 * Quantile(nearest, 0.5), 1.25 * Quantile(nearest, 0.99)), 0.0);

    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CorrelateFaceToBody(body.mesh, BuildPosRef())) << capture.Err();
    EXPECT_EQ(fitter.faceToBody, body.bodyOfPosref);
    // The floor must exceed the nudge so that the three off vertices still find their partners.
    EXPECT_GT(fitter.tolerance, 3e-6);
    EXPECT_EQ(capture.Err(), "");
    // The printed statistics stay at zero, which shows the accepted tolerance came from the floor.
    EXPECT_NE(capture.Out().find("Median: 0  P99: 0\n"), std::string::npos);
}

TEST(CorrelateFaceToBody, FloorScalesWithTheFace)
{
    // The same body and face 1e-6 times smaller: the floor follows the face's size.
    for (double factor : {1e-6, 1e6}) {
        ObjectMesh posref = BuildPosRef();
        // Scales every coordinate array of the face in place.
        for (auto* a : {&posref.x, &posref.y, &posref.z}) {
            for (double& value : *a)
                value *= factor;
        }
        FaceBodyFitter fitter;
        LogCatcher capture{LogCatcher::kDiagnostics};
        // Self-correlation again, so the base tolerance is the floor, now of the scaled face.
        ASSERT_TRUE(fitter.CorrelateFaceToBody(posref, posref));
        // The allowed error is relative (1e-12 of the scaled diagonal), since a fixed absolute
        // bound would be meaningless at 1e-6 or 1e6.
        EXPECT_NEAR(fitter.baseTolerance, kCorrelationToleranceFloorFraction * PosrefDiagonal() * factor,
                    1e-12 * PosrefDiagonal() * factor);
    }
}

// A body whose points lie a median distance of more than kCorrelationMaxMedianFraction of the
// face's size from the face's points has no face region the fitting can use: any tolerance
// derived from the distances alone would take it. It is refused before the assignment, at any
// scale, as the fitting itself does not depend on the scale; just under the limit the same body
// is mapped.
TEST(CorrelateFaceToBody, ABodyFarFromTheFaceHasNoFaceRegionAtAnyScale)
{
    // The same geometry at three scales, so that a refusal depending on absolute size would show.
    for (const double scale : {1e-6, 1.0, 1e6}) {
        // A face of the eight corners of a box, its diagonal 10 sqrt(3); the body is the same
        // corners moved along x (each corner's nearest body vertex is its own, at that distance).
        std::vector<cv::Point3d> corners;
        // Bits of i choose the corner: bit 0 gives x, bit 1 gives y, bit 2 gives z. For example i
        // = 5 gives (10, 0, 10) times scale.
        for (int i = 0; i < 8; ++i)
            corners.emplace_back((i & 1) * 10.0 * scale, (i >> 1 & 1) * 10.0 * scale, (i >> 2 & 1) * 10.0 * scale);
        const ObjectMesh face = MeshOfPoints(corners);
        // The box diagonal is sqrt(10^2 x 3) = sqrt(300), about 17.32. The limit is the allowed
        // fraction of that, times the scale.
        const double limit = kCorrelationMaxMedianFraction * std::sqrt(300.0) * scale;
        // Three percent under and over the limit, to pin the refusal to the limit itself.
        for (const double share : {0.97, 1.03}) {
            SCOPED_TRACE(std::to_string(scale) + " " + std::to_string(share));
            std::vector<cv::Point3d> moved = corners;
            for (cv::Point3d& p : moved)
                p.x += share * limit;
            FaceBodyFitter fitter;
            LogCatcher capture{LogCatcher::kDiagnostics};
            const bool mapped = fitter.CorrelateFaceToBody(MeshOfPoints(moved), face);
            // All eight shifts are equal, so the median nearest distance is the shift itself.
            EXPECT_NEAR(fitter.stats.nearestMedian, share * limit, 1e-9 * limit);
            // faceExtent is the face's diagonal, the same size measure the limit uses.
            EXPECT_NEAR(fitter.stats.faceExtent, std::sqrt(300.0) * scale, 1e-12 * scale);
            if (share < 1) {
                EXPECT_TRUE(mapped) << capture.Err();
                // Under the limit each corner maps to its own moved copy: the identity map.
                EXPECT_EQ(fitter.faceToBody, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
                EXPECT_FALSE(fitter.stats.noFaceRegion);
                EXPECT_EQ(capture.Err(), "");
            } else {
                EXPECT_FALSE(mapped);
                EXPECT_TRUE(fitter.faceToBody.empty());
                EXPECT_TRUE(fitter.stats.noFaceRegion);
                // A statistics line after the statistics (the export's message tells the user
                // why); no assignment was tried.
                EXPECT_EQ(capture.Err(), "");
                const size_t stats = capture.Out().find("=== Correlation Stats ===");
                const size_t cause =
                    capture.Out().find("\nNo face region matches the canonical face: median nearest distance ");
                EXPECT_LT(stats, cause) << capture.Out();
                EXPECT_NE(cause, std::string::npos) << capture.Out();
                // No "Correlated:" line means no assignment was attempted.
                EXPECT_EQ(capture.Out().find("Correlated:"), std::string::npos);
            }
        }
    }
}

TEST(CorrelateFaceToBody, VertexFartherThanTheToleranceFailsAndClearsTheMap)
{
    // A second argument of 0 gives a body of the 468 face vertices only.
    fittest::PreparedBody body = MakeBody(3, 0);
    const size_t moved = size_t(body.bodyOfPosref[10]);
    // Moves vertex 10's own body vertex 5 units away, so vertex 10 must fall back to another
    // vertex beyond the tolerance.
    body.mesh.z[moved] += 5.0;
    const ObjectMesh posref = BuildPosRef();

    // Independent expectation: vertex 10 takes the nearest body vertex no earlier posref
    // vertex took, i.e. any body vertex but those of posref 0..9.
    double best = DBL_MAX;
    for (size_t i = 0; i < body.mesh.VertexCount(); ++i) {
        bool taken = false;
        for (int k = 0; k < 10; ++k)
            taken = taken || body.bodyOfPosref[size_t(k)] == int(i);
        if (taken)
            continue;
        const double dx = body.mesh.x[i] - posref.x[10], dy = body.mesh.y[i] - posref.y[10],
                     dz = body.mesh.z[i] - posref.z[10];
        best = std::min(best, dx * dx + dy * dy + dz * dz);
    }
    std::ostringstream expected;
    expected << "Face vertex 10 failed correlation (dist=" << std::sqrt(best) << ")\n";

    FaceBodyFitter fitter;
    // Prefills the map to show that a failed correlation clears it, not just leaves it unset.
    fitter.faceToBody = {1, 2, 3};
    LogCatcher capture{LogCatcher::kDiagnostics};
    EXPECT_FALSE(fitter.CorrelateFaceToBody(body.mesh, posref));
    EXPECT_TRUE(fitter.faceToBody.empty());
    EXPECT_EQ(capture.Err(), expected.str());
    // The failure stops before the final statistics line.
    EXPECT_EQ(capture.Out().find("Correlated:"), std::string::npos);
}

TEST(CorrelateFaceToBody, BodyWithFewerVerticesThanTheFaceFailsAtTheFirstUnmatchedVertex)
{
    const ObjectMesh posref = BuildPosRef();
    ObjectMesh body;
    // A body of only the first 100 canonical points: face vertices 0 to 99 take them all.
    body.x.assign(posref.x.begin(), posref.x.begin() + 100);
    body.y.assign(posref.y.begin(), posref.y.begin() + 100);
    body.z.assign(posref.z.begin(), posref.z.begin() + 100);
    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    EXPECT_FALSE(fitter.CorrelateFaceToBody(body, posref));
    // The reported distance, 1.34078e+154, is the square root of DBL_MAX: face vertex 100 finds no
    // free body vertex at all.
    EXPECT_EQ(capture.Err(), "Face vertex 100 failed correlation (dist=1.34078e+154)\n");
    EXPECT_TRUE(fitter.faceToBody.empty());
}

TEST(CorrelateFaceToBody, EqualDistancesTakeTheLowerBodyIndexAndLeaveTheOtherFree)
{
    // Two body points equidistant (0.5) from the origin and one far away.
    const ObjectMesh body = MeshOfPoints({{-0.5, 0, 0}, {0.5, 0, 0}, {30, 0, 0}});
    // Two face vertices at the same point compete for the same nearest body vertex.
    const ObjectMesh posref = MeshOfPoints({{0, 0, 0}, {0, 0, 0}});
    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CorrelateFaceToBody(body, posref));
    // The first face vertex takes the lower index 0 on the tie. The second finds 0 taken and takes
    // 1.
    EXPECT_EQ(fitter.faceToBody, (std::vector<int>{0, 1}));
    // Both distances are 0.5: median 0.5, so 2 x median = 1, which is larger than 1.25 x P99 =
    // 0.625.
    EXPECT_DOUBLE_EQ(fitter.baseTolerance, 1.0);  // 2 x median 0.5
    // The RMS and the max of {0.5, 0.5} are both 0.5.
    EXPECT_NE(capture.Out().find("Correlated: 2  RMS: 0.5  Max: 0.5\n"), std::string::npos);
}

// A coarse body whose vertices sit on a grid: many posref vertices share their nearest body
// vertex, so later ones take the next free one. The map is the one a plain greedy search over
// the free vertices gives, on one worker thread and on eight.
TEST(CorrelateFaceToBody, SharedNearestVerticesGiveThePlainGreedyMapForAnyThreadCount)
{
    const ObjectMesh posref = BuildPosRef();
    // A coarse grid, a fortieth of the face's diagonal, so many canonical vertices round to the
    // same point.
    const double cell = PosrefDiagonal() / 40;
    std::vector<cv::Point3d> points;
    // Counts k down from VertexCount() - 1 to 0; the post-decrement in the test avoids unsigned
    // wrap-around.
    for (size_t k = posref.VertexCount(); k-- > 0;) {  // reversed, so that body order differs
        points.emplace_back(std::round(posref.x[k] / cell) * cell, std::round(posref.y[k] / cell) * cell,
                            std::round(posref.z[k] / cell) * cell);
    }
    const ObjectMesh body = MeshOfPoints(points);

    // Reference greedy: in face order, each vertex takes the nearest unused body vertex. The
    // strict < keeps the lowest index on ties.
    std::vector<int> expected;
    std::vector<bool> used(body.VertexCount(), false);
    for (size_t k = 0; k < posref.VertexCount(); ++k) {
        double best = DBL_MAX;
        int index = -1;
        for (size_t i = 0; i < body.VertexCount(); ++i) {
            const double dx = body.x[i] - posref.x[k], dy = body.y[i] - posref.y[k], dz = body.z[i] - posref.z[k];
            const double d = dx * dx + dy * dy + dz * dz;
            if (!used[i] && d < best)
                best = d, index = int(i);
        }
        ASSERT_GE(index, 0);
        used[size_t(index)] = true;
        expected.push_back(index);
    }
    // Posref vertices whose nearest body vertex (the first one on their grid point) was taken
    // before them.
    size_t reSearched = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
        // Body point k was built from canonical vertex N - 1 - k, so this is vertex k's own
        // rounded point, and find gives its first occurrence.
        const cv::Point3d own = points[posref.VertexCount() - 1 - k];
        const size_t nearest = size_t(std::find(points.begin(), points.end(), own) - points.begin());
        reSearched += size_t(expected[k]) != nearest ? 1 : 0;
    }
    // Ensures the grid really forces many re-searches, so the test exercises the shared-nearest
    // path.
    EXPECT_GT(reSearched, 10u);

    for (const int threads : {1, 8}) {
        // The scope sets the worker thread count for this iteration only; the map must not depend
        // on it.
        const testsupport::WorkerThreadsScope scope(threads);
        FaceBodyFitter fitter;
        LogCatcher capture{LogCatcher::kDiagnostics};
        ASSERT_TRUE(fitter.CorrelateFaceToBody(body, posref)) << threads << ": " << capture.Err();
        EXPECT_EQ(fitter.faceToBody, expected) << threads << " threads";
    }
}

TEST(CorrelateFaceToBody, InvalidInputIsRefusedWithItsMessage)
{
    const ObjectMesh posref = BuildPosRef();
    ObjectMesh shortY = posref;
    shortY.y.pop_back();
    ObjectMesh nanFace = posref;
    nanFace.x[3] = std::nan("");
    // Coordinates of 1e200: squared differences overflow to infinity, so no distance is usable.
    ObjectMesh hugeBody = MeshOfPoints({{1e200, 1e200, 1e200}});

    struct Case {
        const char* name;
        ObjectMesh body, face;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"empty body", ObjectMesh(), posref, "CorrelateFaceToBody: invalid mesh counts.\n"},
        {"empty face", posref, ObjectMesh(), "CorrelateFaceToBody: invalid mesh counts.\n"},
        {"short body y", shortY, posref, "CorrelateFaceToBody: invalid mesh counts.\n"},
        {"short face y", posref, shortY, "CorrelateFaceToBody: invalid mesh counts.\n"},
        {"face vertex not finite", posref, nanFace, "No nearest body vertex for face 3\n"},
        {"distances overflow", hugeBody, posref, "No nearest body vertex for face 0\n"},
    };
    for (const Case& c : cases) {
        FaceBodyFitter fitter;
        // A prefilled map again, to show that every refusal clears it.
        fitter.faceToBody = {4};
        LogCatcher capture{LogCatcher::kDiagnostics};
        EXPECT_FALSE(fitter.CorrelateFaceToBody(c.body, c.face)) << c.name;
        EXPECT_EQ(capture.Err(), c.err) << c.name;
        // Invalid input is refused before any statistics are printed.
        EXPECT_EQ(capture.Out(), "") << c.name;
        EXPECT_TRUE(fitter.faceToBody.empty()) << c.name;
    }
}

TEST(Quantile, RanksAndInterpolation)
{
    struct Case {
        std::vector<double> values;
        double q, expected;
    };
    // The cases read as linear interpolation at position q x (n - 1) of the sorted values, with q
    // clamped to [0, 1] and 0 for an empty list. For example, {1,2,3,4} at q 0.5 gives position
    // 1.5, so 2.5; {0,10} at 0.25 gives 2.5.
    const std::vector<Case> cases = {
        {{}, 0.5, 0.0},           {{5}, 0.99, 5.0},
        {{4, 1, 3, 2}, 0.5, 2.5}, {{4, 1, 3, 2}, -1.0, 1.0},
        {{4, 1, 3, 2}, 2.0, 4.0}, {{4, 1, 3, 2}, 1.0 / 3.0, 2.0},
        {{0, 10}, 0.25, 2.5},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Quantile(c.values, c.q), c.expected);

    // 468 distances: median = mean of the 234th and 235th smallest, P99 at position 462.33.
    std::vector<double> values;
    // Values 934 down to 0, given in descending order to check that Quantile sorts them.
    for (int i = 467; i >= 0; --i)
        values.push_back(double(i) * 2.0);
    // Position 0.5 x 467 = 233.5, halfway between sorted values 233 x 2 and 234 x 2.
    EXPECT_DOUBLE_EQ(Quantile(values, 0.5), (233 * 2.0 + 234 * 2.0) / 2);
    // Position 0.99 x 467 = 462.33, and value i sits at 2i.
    EXPECT_NEAR(Quantile(values, 0.99), 462.33 * 2.0, 1e-9);
}

// ---- Similarity transform ----------------------------------------------------------------

struct TransformCase {
    const char* name;
    KnownSimilarity known;
    // Lets the same similarity be checked on a face near 1e-8 or 1e8 in size, where absolute error
    // bounds would fail.
    double sourceScale;  // the canonical face scaled by this first (tiny and huge faces)
};

class CalculateTransformKnown : public testing::TestWithParam<TransformCase> {};

TEST_P(CalculateTransformKnown, RecoversTheTransformWithRmsZero)
{
    const TransformCase& c = GetParam();
    // The source is the canonical face scaled first; the target is that face under the known
    // similarity, with no noise.
    PointArray source = MeshPoints(BuildPosRef());
    for (auto& p : source)
        p *= c.sourceScale;
    PointArray target;
    for (const auto& p : source)
        target.push_back(c.known.Apply(p));

    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CalculateTransform(source, target));
    ASSERT_TRUE(fitter.transformValid);
    const cv::Matx33d R = c.known.Rotation();
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(fitter.transform.rotation(r, k), R(r, k), 1e-9) << c.name;
        // The translation bound grows with the translation and with the face's scaled size, since
        // rounding error grows with the magnitude of the coordinates.
        EXPECT_NEAR(fitter.transform.translation[r], c.known.translation[r],
                    1e-9 * (1 + cv::norm(c.known.translation) + c.known.scale * c.sourceScale * 10))
            << c.name;
    }
    EXPECT_NEAR(fitter.transform.scale, c.known.scale, 1e-9 * c.known.scale) << c.name;
    double worst = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        worst = std::max(worst, cv::norm(fitter.transform.Apply(source[i]) - target[i]));
    }
    // The worst residual is bounded relative to the target's size, so an exact fit is required at
    // every scale.
    EXPECT_LT(worst, 1e-9 * c.known.scale * c.sourceScale * 20) << c.name;
    EXPECT_NE(capture.Out().find("\n=== Scale Check ===\nCanonical bbox size: "), std::string::npos);
    EXPECT_NE(capture.Out().find("RMS:            "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Similarities, CalculateTransformKnown,
                         testing::Values(TransformCase{"identity", {{0, 0, 0}, 1.0, {0, 0, 0}}, 1.0},
                                         TransformCase{"scaled and moved", {{0, 0, 0}, 1.3, {4, -2, 9}}, 1.0},
                                         TransformCase{"turned about y", {{0, 0.5, 0}, 0.07, {0.1, 1.6, 0.02}}, 1.0},
                                         TransformCase{
                                             "turned about a slanted axis", {{0.3, -0.8, 0.4}, 2.5, {-30, 12, 5}}, 1.0},
                                         TransformCase{"upside down", {{3.14159, 0, 0}, 1.0, {0, 0, 0}}, 1.0},
                                         TransformCase{"tiny face", {{0.1, 0.2, -0.1}, 3.0, {1e-7, 0, 0}}, 1e-8},
                                         TransformCase{"huge face", {{-0.2, 0.1, 0.3}, 0.5, {1e8, -2e8, 0}}, 1e8}),
                         [](const testing::TestParamInfo<TransformCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(CalculateTransform, TargetEqualToSourcePrintsTheScaleCheckAndNoWarning)
{
    const PointArray source = MeshPoints(BuildPosRef());
    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CalculateTransform(source, source));
    const auto lines = fittest::Lines(capture.Out());
    // Nine lines: the block starts with a newline, which gives the empty first line.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "=== Scale Check ===");
    EXPECT_EQ(lines[2], "Canonical bbox size: 17.6652");  // y: 8.261778 - (-9.403378)
    // The target's bounding-box size equals the source's, so the expected scale is exactly 1.
    EXPECT_EQ(lines[3], "ONNX bbox size:      17.6652");
    EXPECT_EQ(lines[4], "Expected scale:      1");
    EXPECT_EQ(lines[5], "Computed scale: 1");
    EXPECT_EQ(lines[6].rfind("Translation:    ", 0), 0u);
    EXPECT_EQ(lines[7].rfind("RMS:            ", 0), 0u);
    EXPECT_EQ(lines[8], "===");
    EXPECT_EQ(capture.Err(), "");
    EXPECT_NEAR(fitter.transform.scale, 1.0, 1e-12);
}

TEST(CalculateTransform, MirroredTargetStillGivesAProperRotation)
{
    const PointArray source = MeshPoints(BuildPosRef());
    PointArray target = source;
    // Mirroring x makes a reflection, which no proper rotation can reproduce.
    for (auto& p : target)
        p.x = -p.x;
    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CalculateTransform(source, target));
    cv::Matx33d R;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            R(r, k) = fitter.transform.rotation(r, k);
    // A determinant of +1 shows the fitted matrix is a rotation, not a reflection.
    EXPECT_NEAR(cv::determinant(R), 1.0, 1e-12);
    double rms = 0;
    for (size_t i = 0; i < source.size(); ++i)
        rms += std::pow(cv::norm(fitter.transform.Apply(source[i]) - target[i]), 2);
    // Since the reflection is refused, the residual stays large (RMS above 0.1).
    EXPECT_GT(std::sqrt(rms / double(source.size())), 0.1);
}

TEST(CalculateTransform, TargetInAnotherVertexOrderWarnsButStillSucceeds)
{
    const PointArray source = MeshPoints(BuildPosRef());
    PointArray target = source;
    std::mt19937 random(5);
    // A fixed seed breaks the correspondence the same way on every run while keeping the same
    // bounding box.
    std::shuffle(target.begin(), target.end(), random);
    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    EXPECT_TRUE(fitter.CalculateTransform(source, target));
    EXPECT_TRUE(fitter.transformValid);
    std::ostringstream warning;
    // The expected scale is 1 (same box), while the fitted scale collapses; the warning prints the
    // fitted value.
    warning
        << "WARNING: computed scale (" << fitter.transform.scale
        << ") differs greatly from expected (1).\nVertex ordering between posref and ObjectResult is likely WRONG.\n";
    EXPECT_EQ(capture.Err(), warning.str());
}

TEST(CalculateTransform, ScaleCheckWarnsOnlyBeyondTwentyPercent)
{
    // Source: the six points +-x, +-y, +-z (box 2). Target: +-x stretched to a = 1, +-y and +-z
    // to b. The box ratio K is a = 1, the fitted scale (a + 2b) / 3, so |s - K| = 2(1 - b) / 3:
    // exactly 20% of K at b = 0.7.
    const PointArray source = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // At b = 0.7, |s - K| = 2 x 0.3 / 3 = 0.2, exactly 20% of K = 1, and still no warning, so the
    // limit is strict. At 0.69 the difference is 0.2067 and it warns.
    for (const auto& [b, warns] : std::vector<std::pair<double, bool>>{{0.71, false}, {0.7, false}, {0.69, true}}) {
        PointArray target;
        for (const auto& p : source)
            target.push_back({p.x, p.y * b, p.z * b});
        FaceBodyFitter fitter;
        LogCatcher capture{LogCatcher::kDiagnostics};
        ASSERT_TRUE(fitter.CalculateTransform(source, target));
        EXPECT_TRUE(fitter.transformValid);
        // For example, b = 0.7 gives (1 + 1.4) / 3 = 0.8.
        EXPECT_NEAR(fitter.transform.scale, (1 + 2 * b) / 3, 1e-15) << b;
        EXPECT_NE(capture.Out().find("Expected scale:      1\n"), std::string::npos) << b;
        EXPECT_EQ(capture.Err().find("WARNING: computed scale (") == 0, warns) << b << ": " << capture.Err();
    }
}

TEST(CalculateTransform, FailuresLeaveNoTransformAndTransformBodyRefuses)
{
    const PointArray face = MeshPoints(BuildPosRef());
    PointArray shorter(face.begin(), face.end() - 1);
    PointArray nanTarget = face;
    nanTarget[7].y = std::nan("");
    struct Case {
        const char* name;
        PointArray source, target;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"two points",
         {{0, 0, 0}, {1, 0, 0}},
         {{0, 0, 0}, {1, 0, 0}},
         "CalculateTransform: count mismatch or <3 points.\n"},
        {"unequal lengths", face, shorter, "CalculateTransform: count mismatch or <3 points.\n"},
        {"all source points equal", PointArray(5, {1, 2, 3}),
         face.size() >= 5 ? PointArray(face.begin(), face.begin() + 5) : face, "Degenerate source points.\n"},
        {"not finite", face, nanTarget, "CalculateTransform: points are not finite.\n"},
    };
    for (const Case& c : cases) {
        FaceBodyFitter fitter;
        // Preset to true, so the check below shows that a failure resets it.
        fitter.transformValid = true;
        LogCatcher capture{LogCatcher::kDiagnostics};
        EXPECT_FALSE(fitter.CalculateTransform(c.source, c.target)) << c.name;
        EXPECT_FALSE(fitter.transformValid) << c.name;
        EXPECT_EQ(capture.Err(), c.err) << c.name;

        ObjectMesh body = BuildPosRef();
        const ObjectMesh before = body;
        // TransformBody refuses without a valid transform: the body is untouched and "No
        // transform." follows the earlier error.
        EXPECT_FALSE(fitter.TransformBody(body));
        EXPECT_EQ(body.x, before.x);
        EXPECT_EQ(capture.Err(), c.err + "No transform.\n") << c.name;
    }
}

// ---- The four steps together ----------------------------------------------------------------

TEST(FaceBodyFitter, FitsABodyOntoATransformedFaceAndSnapsTheFaceExactly)
{
    const fittest::PreparedBody prepared = MakeBody(21, 300);
    ObjectMesh body = prepared.mesh;
    const ObjectMesh posref = BuildPosRef();
    const KnownSimilarity known{{0.1, -0.3, 0.05}, 0.06, {0.2, 1.5, -0.1}};

    // The merged face: the transformed canonical face with small per-vertex differences.
    std::mt19937 random(4);
    std::normal_distribution<double> noise(0.0, 0.002);
    const PointArray source = MeshPoints(posref);
    PointArray target;
    for (const auto& p : source)
        target.push_back(known.Apply(p) + cv::Point3d(noise(random), noise(random), noise(random)));

    FaceBodyFitter fitter;
    LogCatcher capture{LogCatcher::kDiagnostics};
    // The four steps run in the order the fitter needs: correlate, fit the similarity, move the
    // body, then snap the face.
    ASSERT_TRUE(fitter.CorrelateFaceToBody(body, posref));
    ASSERT_TRUE(fitter.CalculateTransform(source, target));
    // The noise is small (sigma 0.002), so the scale is recovered within 0.1%.
    EXPECT_NEAR(fitter.transform.scale, known.scale, 1e-3 * known.scale);
    ASSERT_TRUE(fitter.TransformBody(body));
    // TransformBody applies the fitted similarity to every body vertex; DOUBLE_EQ allows a few
    // ulps of difference.
    for (size_t i = 0; i < body.VertexCount(); ++i) {
        const cv::Point3d expected =
            fitter.transform.Apply(cv::Point3d(prepared.mesh.x[i], prepared.mesh.y[i], prepared.mesh.z[i]));
        EXPECT_DOUBLE_EQ(body.x[i], expected.x);
        EXPECT_DOUBLE_EQ(body.y[i], expected.y);
        EXPECT_DOUBLE_EQ(body.z[i], expected.z);
    }
    const ObjectMesh transformed = body;
    // ApplyExactFace puts each mapped body vertex on its target point exactly; EXPECT_EQ requires
    // bit equality.
    ASSERT_TRUE(fitter.ApplyExactFace(body, target));
    for (size_t k = 0; k < 468; ++k) {
        const size_t b = size_t(prepared.bodyOfPosref[k]);
        EXPECT_EQ(body.x[b], target[k].x);
        EXPECT_EQ(body.y[b], target[k].y);
        EXPECT_EQ(body.z[b], target[k].z);
    }
    for (size_t i = 468; i < body.VertexCount(); ++i) {
        EXPECT_EQ(body.x[i], transformed.x[i]);
        EXPECT_EQ(body.z[i], transformed.z[i]);
    }
    // An exact snap has zero residual, and worst = -1 stands for no worst vertex.
    EXPECT_NE(capture.Out().find("ApplyExactFace: verts=468 maxErr=0 worst=-1\n"), std::string::npos);
    EXPECT_EQ(capture.Err(), "");
}

// The caller gets the numbers of the statistics lines without reading them: each step keeps
// its own part of `stats`, and a failed correlation leaves nothing mapped there.
TEST(FaceBodyFitter, EveryStepKeepsTheNumbersOfItsStatisticsLines)
{
    // 468 face vertices plus 120 more gives the 588 body vertices checked below.
    const fittest::PreparedBody prepared = MakeBody(5, 120);
    ObjectMesh body = prepared.mesh;
    const ObjectMesh posref = BuildPosRef();
    const KnownSimilarity known{{-0.2, 0.1, 0.3}, 0.5, {1.0, -2.0, 0.5}};
    const PointArray source = MeshPoints(posref);
    PointArray target;
    for (const auto& p : source)
        target.push_back(known.Apply(p));
    // A fold expression builds each expected line with ostream formatting, so the numbers print as
    // the fitter prints them.
    const auto text = [](const auto&... pieces) {
        std::ostringstream out;
        (out << ... << pieces);
        return out.str();
    };

    FaceBodyFitter fitter;
    // Held by reference, so each read sees what the latest step stored.
    const FaceBodyFitStats& stats = fitter.stats;
    LogCatcher capture{LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CorrelateFaceToBody(body, posref));
    EXPECT_EQ(stats.bodyVertices, 588u);
    EXPECT_EQ(stats.faceVertices, 468u);
    EXPECT_EQ(stats.correlated, 468u);
    EXPECT_EQ(stats.nearestMedian, 0);
    EXPECT_EQ(stats.correlationMax, 0);
    ASSERT_TRUE(fitter.CalculateTransform(source, target));
    double extent = 0;
    // sourceExtent is the largest single-axis extent, not the diagonal used for the tolerance
    // floor.
    for (const std::vector<double>* axis : {&posref.x, &posref.y, &posref.z})
        extent = std::max(extent, *std::max_element(axis->begin(), axis->end()) -
                                      *std::min_element(axis->begin(), axis->end()));
    EXPECT_EQ(stats.sourceExtent, extent);
    EXPECT_DOUBLE_EQ(stats.expectedScale, stats.targetExtent / stats.sourceExtent);
    EXPECT_FALSE(stats.scaleOff);
    EXPECT_LT(stats.transformRms, 1e-9);
    ASSERT_TRUE(fitter.TransformBody(body));
    ASSERT_TRUE(fitter.ApplyExactFace(body, target));
    EXPECT_EQ(stats.exactVertices, 468u);
    EXPECT_EQ(stats.exactMaxError, 0);
    EXPECT_EQ(stats.exactWorst, -1);
    // The lines show the kept numbers.
    const std::string out = capture.Out();
    for (const std::string& line : {text("Median: ", stats.nearestMedian, "  P99: ", stats.nearestP99, "\n"),
                                    text("Correlated: ", stats.correlated, "  RMS: ", stats.correlationRms,
                                         "  Max: ", stats.correlationMax, "\n"),
                                    text("Canonical bbox size: ", stats.sourceExtent, "\nONNX bbox size:      ",
                                         stats.targetExtent, "\nExpected scale:      ", stats.expectedScale, "\n"),
                                    text("RMS:            ", stats.transformRms, "\n===\n"),
                                    text("ApplyExactFace: verts=", stats.exactVertices, " maxErr=", stats.exactMaxError,
                                         " worst=", stats.exactWorst, "\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;

    // One face vertex of the body moved far away: the distances are measured, nothing is mapped.
    ObjectMesh moved = prepared.mesh;
    // Moves one face vertex of the body 100 units, so correlation fails at face vertex 7.
    moved.x[size_t(prepared.bodyOfPosref[7])] += 100.0;
    EXPECT_FALSE(fitter.CorrelateFaceToBody(moved, posref));
    // The counts are still measured, while the correlated count and the RMS are reset to zero.
    EXPECT_EQ(stats.bodyVertices, 588u);
    EXPECT_EQ(stats.faceVertices, 468u);
    EXPECT_EQ(stats.correlated, 0u);
    EXPECT_EQ(stats.correlationRms, 0);
    EXPECT_NE(capture.Err().find("Face vertex 7 failed correlation (dist="), std::string::npos) << capture.Err();
}

TEST(ApplyExactFace, CountMismatchBadIndexAndResidualWarning)
{
    const PointArray target = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    ObjectMesh body = MeshOfPoints({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    {
        FaceBodyFitter fitter;
        // Two map entries against three targets: refused before any vertex is written.
        fitter.faceToBody = {0, 1};
        LogCatcher capture{LogCatcher::kDiagnostics};
        EXPECT_FALSE(fitter.ApplyExactFace(body, target));
        EXPECT_EQ(capture.Err(), "ApplyExactFace: count mismatch.\n");
        EXPECT_EQ(body.x, (std::vector<double>{0, 0, 0}));
    }
    // -1 and 3 both fall outside the three-vertex body.
    for (int bad : {-1, 3}) {
        ObjectMesh b = body;
        FaceBodyFitter fitter;
        // Entry 0 writes target (1, 2, 3) to body vertex 2 before entry 1 stops the step, so x
        // becomes {0, 0, 1}.
        fitter.faceToBody = {2, bad, 0};
        LogCatcher capture{LogCatcher::kDiagnostics};
        EXPECT_FALSE(fitter.ApplyExactFace(b, target));
        EXPECT_EQ(capture.Err(), "ApplyExactFace: bad index " + std::to_string(bad) + "\n");
        EXPECT_EQ(b.x, (std::vector<double>{0, 0, 1})) << "the vertex set before the bad entry stays set";
    }
    {
        // Two face vertices on one body vertex: the first is overwritten, its residual reported.
        FaceBodyFitter fitter;
        // Target 0 is written to vertex 1, then overwritten by target 1 at (4, 5, 6). Face vertex
        // 0's residual is |(3, 3, 3)| = sqrt(27), and it is the worst.
        fitter.faceToBody = {1, 1, 2};
        LogCatcher capture{LogCatcher::kDiagnostics};
        EXPECT_TRUE(fitter.ApplyExactFace(body, target));
        std::ostringstream residual;
        residual << std::sqrt(27.0);
        EXPECT_EQ(capture.Out(), "ApplyExactFace: verts=3 maxErr=" + residual.str() + " worst=0\n");
        // The warning fires because sqrt(27), about 5.196, exceeds the 1e-4 threshold.
        EXPECT_EQ(capture.Err(),
                  "WARNING: exact-face max error " + residual.str() + " > 1e-4. Check vertex ordering.\n");
    }
}

TEST(SimilarityTransform, StartsAsIdentityAndInvalid)
{
    // A default Similarity leaves points unchanged.
    const Similarity t;
    const cv::Point3d p = t.Apply(cv::Point3d(1.5, -2, 3));
    EXPECT_EQ(p, cv::Point3d(1.5, -2, 3));
    const FaceBodyFitter fitter;
    EXPECT_FALSE(fitter.transformValid);
    // Defaults: base tolerance and tolerance both 1e-4, factor 2.1, and no valid transform.
    EXPECT_EQ(fitter.baseTolerance, 1e-4);
    EXPECT_EQ(fitter.tolerance, 1e-4);
    EXPECT_EQ(fitter.toleranceFactor, 2.1);
    // The centroid of an empty mesh is the origin; otherwise it is the mean of the vertices.
    EXPECT_EQ(MeshCentroid(ObjectMesh()), cv::Point3d(0, 0, 0));
    EXPECT_EQ(MeshCentroid(MeshOfPoints({{1, 2, 3}, {3, 4, 5}})), cv::Point3d(2, 3, 4));
}

}  // namespace
