// The geometry stages on real landmarks: the staged models run on public photographs, the
// staged triangle table, frontal and turned heads.
#include "face/blaze_face.h"
#include "face/canonical_frame.h"
#include "face/face_landmarker.h"
#include "face/face_mesh_builder.h"

#include "canonical_fixture.h"
#include "face_landmarker_photos.h"
#include "visibility_reference.h"
#include "tests/support/worker_threads_scope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFaceTriangleCount = 898;  // triangles of the staged table

struct PhotoLandmarks {
    cv::Mat image;
    std::vector<cv::Point3f> points;  // the first 468 landmarks, image pixels
};

// Landmarks of the first face of a photograph, as the photograph pipeline chooses them;
// computed once per photograph for the whole test program.
const PhotoLandmarks& LandmarksOf(const std::string& path)
{
    static std::map<std::string, PhotoLandmarks> cache;
    auto found = cache.find(path);
    if (found != cache.end())
        return found->second;
    PhotoLandmarks& entry = cache[path];
    if (!face_photos::HaveFaceModels())
        return entry;
    entry.image = face_photos::LoadBgr(path);
    if (entry.image.empty())
        return entry;
    BlazeFace detector(kDetectorModelFile, 0.3f, 0.3f);
    FaceLandmarker landmarker(kLandmarkerModelFile, FaceLandmarkerOptions{});
    const std::vector<FaceLandmarks> sets = landmarker.Run(entry.image, detector.Detect(entry.image));
    if (sets.empty() || sets[0].points.size() < 468) {
        ADD_FAILURE() << "no landmarks in " << path;
        return entry;
    }
    entry.points.assign(sets[0].points.begin(), sets[0].points.begin() + 468);
    return entry;
}

// Image-space landmarks turned about the vertical image axis through their mean by `yawDeg`
// (positive turns the picture's right side away from the camera, to larger z).
std::vector<cv::Point3f> TurnAboutVertical(const std::vector<cv::Point3f>& points, double yawDeg)
{
    cv::Point3f mean(0, 0, 0);
    for (const cv::Point3f& p : points)
        mean += p;
    mean /= static_cast<float>(points.size());
    const double a = yawDeg * CV_PI / 180;
    std::vector<cv::Point3f> turned;
    for (const cv::Point3f& p : points) {
        const double x = p.x - mean.x, z = p.z - mean.z;
        turned.emplace_back(static_cast<float>(mean.x + x * std::cos(a) - z * std::sin(a)), p.y,
                            static_cast<float>(mean.z + x * std::sin(a) + z * std::cos(a)));
    }
    return turned;
}

}  // namespace

TEST(FaceGeometryPhotographs, RealLandmarksGiveAnUprightFaceOnTheStagedTable)
{
    ASSERT_TRUE(std::filesystem::exists(kFaceTriangleFile))
        << kFaceTriangleFile << " is not in the working folder: run tools/setup.sh stage <build>/bin";
    for (const std::string& path : face_photos::Portraits()) {
        SCOPED_TRACE(path);
        const PhotoLandmarks& face = LandmarksOf(path);
        ASSERT_EQ(face.points.size(), 468u);
        ObjectMesh mesh;
        testing::internal::CaptureStderr();
        const FaceGeometryResult r = BuildFaceFromLandmarks(mesh, face.points, face.image);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(r.status, FaceGeometryStatus::Built);
        EXPECT_FALSE(r.usedDelaunay);
        EXPECT_EQ(r.triangleCount, kFaceTriangleCount);
        face_fixture::ExpectValidFaceMesh(mesh, 468, kFaceTriangleCount);

        // Upright canonical layout: forehead above chin, the picture's right eye corner at
        // larger x, the nose tip in front of the cheeks.
        EXPECT_GT(mesh.y[10], mesh.y[152]);
        EXPECT_GT(mesh.x[263], mesh.x[33]);
        EXPECT_GT(mesh.z[1], mesh.z[234]);
        EXPECT_GT(mesh.z[1], mesh.z[454]);
        // Texture coordinates are the photograph positions, v counting up from the last row.
        for (int i : {1, 10, 33, 152, 263}) {
            EXPECT_NEAR(mesh.u[i], face.points[i].x / (face.image.cols - 1), 1e-6) << i;
            EXPECT_NEAR(mesh.v[i], 1.0 - face.points[i].y / (face.image.rows - 1), 1e-6) << i;
        }

        // A photograph facing the camera: almost every vertex seen and facing it (a few points
        // inside the eyes and lips sit behind the lids and lips).
        int hidden = 0, facingMost = 0;
        for (size_t i = 0; i < 468; ++i) {
            hidden += mesh.hidden[i] == 1.0 ? 1 : 0;
            facingMost += mesh.facing[i] > 0.5 ? 1 : 0;
        }
        EXPECT_LE(hidden, 468 / 20);
        EXPECT_EQ(hidden, r.occludedVertexCount);
        EXPECT_GE(facingMost, 468 * 9 / 10);
    }
}

TEST(FaceGeometryPhotographs, TurnedRealHeadHidesItsFarSide)
{
    for (const std::string& path : face_photos::Portraits()) {
        const PhotoLandmarks& face = LandmarksOf(path);
        ASSERT_EQ(face.points.size(), 468u);
        for (double yaw : {-60.0, 60.0}) {
            SCOPED_TRACE(testing::Message() << path << " yaw " << yaw);
            const std::vector<cv::Point3f> turned = TurnAboutVertical(face.points, yaw);
            ObjectMesh mesh;
            const FaceGeometryResult r = BuildFaceFromLandmarks(mesh, turned, face.image);
            ASSERT_EQ(r.status, FaceGeometryStatus::Built);
            face_fixture::ExpectValidFaceMesh(mesh, 468, kFaceTriangleCount);
            int farHidden = 0, nearHidden = 0;
            for (size_t i = 0; i < 468; ++i) {
                if (mesh.hidden[i] != 1.0)
                    continue;
                // Far side: the side of the face that turned away from the camera.
                const bool far = (face.points[i].x - face.points[1].x) * yaw > 0;
                (far ? farHidden : nearHidden) += 1;
            }
            // About a third of the face turns out of sight; the near side stays seen but for the
            // few points a frontal view already hides.
            EXPECT_GE(farHidden, 468 / 4);
            EXPECT_LE(nearHidden, 468 / 40);
        }
    }
}

// The accelerated visibility of real faces, frontal and turned, with one and with eight worker
// threads, flags exactly what testing every triangle flags.
TEST(FaceGeometryPhotographs, VisibilityOfRealFacesEqualsTestingEveryTriangle)
{
    for (const std::string& path : face_photos::Portraits()) {
        const PhotoLandmarks& face = LandmarksOf(path);
        ASSERT_EQ(face.points.size(), 468u);
        for (double yaw : {0.0, -60.0, -30.0, 30.0, 60.0}) {
            SCOPED_TRACE(testing::Message() << path << " yaw " << yaw);
            const std::vector<cv::Point3f> image = TurnAboutVertical(face.points, yaw);
            const cv::Point3f view = ComputeViewPoint(image);
            const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(image, view, false);
            std::vector<cv::Point3f> normalized = frame.points;
            const CentreScale scale = ComputeNormalization(normalized);
            ASSERT_TRUE(scale.valid);
            const cv::Point3f normalizedView = NormalizePoint(frame.viewPoint, scale);
            const TriangleList triangles = FaceTrianglesFor(kFaceTriangleFile, image, face.image.cols, face.image.rows);
            ASSERT_EQ(triangles.size(), size_t(kFaceTriangleCount));
            const VisibilityResult expected =
                visibility_reference::BruteForceVisibility(normalized, triangles, normalizedView, kVisibilityMargin);
            for (int threads : {1, 8}) {
                const testsupport::WorkerThreadsScope scope(threads);
                EXPECT_TRUE(visibility_reference::SameVisibility(
                    expected, ComputeVisibility(normalized, triangles, normalizedView, kVisibilityMargin)))
                    << threads << " threads";
            }
        }
    }
}
