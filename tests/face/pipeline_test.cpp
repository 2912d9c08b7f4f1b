// The photograph pipeline (genface): the real models on real photographs, and prepared
// landmarks for its checks, messages, choice of face and fallbacks.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "face/face_landmarker.h"
#include "face/blaze_face.h"
#include "face/face_models.h"
#include "face/onnx_model.h"
#include "face/ort/ort_exception.h"
#include "face/photo_pipeline.h"
#include "tests/face/canonical_fixture.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/face/pipeline_support.h"
#include "tests/support/run_as_user.h"

using namespace pipeline_test;
namespace fs = std::filesystem;

namespace {

constexpr size_t kTableTriangles = 898;  // rows of the shipped "face_mesh_triangles.txt"

cv::Mat GreyPhoto(int cols = 512, int rows = 512)
{
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(128, 128, 128));
}

// Largest side of the box of the mesh's vertices and its centre.
void MeshBox(const ObjectMesh& mesh, double& largestSide, cv::Point3d& centre)
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < mesh.x.size(); ++i) {
        const double p[3] = {mesh.x[i], mesh.y[i], mesh.z[i]};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    largestSide = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    centre = cv::Point3d((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
}

}  // namespace

TEST(PhotoPipelineTest, RealFrontalPhotographGivesNormalisedFaceOnTheTable)
{
    if (!face_photos::HaveFaceModels())
        return;
    const cv::Mat photo = face_photos::LoadBgr(face_photos::kAstronaut);
    ASSERT_FALSE(photo.empty());
    const cv::Mat before = photo.clone();
    LogCatcher log{LogCatcher::kSinksOnly};
    PhotoPipelineSetup setup;
    setup.log = log.Sink();
    ObjectMesh mesh;
    PhotoPipelineStats stats;
    ASSERT_EQ(genface(mesh, photo, setup, &stats), 0) << log.All();
    EXPECT_TRUE(log.records().empty()) << log.All();
    EXPECT_EQ(stats.detectionCount, 1);
    EXPECT_EQ(stats.insideCount, 468);
    EXPECT_FALSE(stats.geometry.usedDelaunay);
    face_fixture::ExpectValidFaceMesh(mesh, 468, kTableTriangles);
    double side = 0;
    cv::Point3d centre;
    MeshBox(mesh, side, centre);
    EXPECT_NEAR(side, 1.0, 1e-5);
    EXPECT_NEAR(centre.x, 0.0, 1e-5);
    EXPECT_NEAR(centre.y, 0.0, 1e-5);
    EXPECT_NEAR(centre.z, 0.0, 1e-5);
    // Upright frontal face: forehead (10) above the chin (152), nose tip (1) nearest the camera.
    EXPECT_GT(mesh.y[10], mesh.y[152]);
    EXPECT_GT(mesh.z[1], mesh.z[10]);
    // Photograph coordinates: v grows upwards, so the forehead has the larger v; the face box
    // of the astronaut lies at x 178..273, y 83..178 of 512.
    EXPECT_GT(mesh.v[10], mesh.v[152]);
    EXPECT_GT(mesh.u[1], 170.0 / 511);
    EXPECT_LT(mesh.u[1], 280.0 / 511);
    EXPECT_GT(mesh.v[1], 1.0 - 190.0 / 511);
    EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0.0) << "the photograph was changed";
}

TEST(PhotoPipelineTest, RealPhotographWithoutFaceLogsAndLeavesMeshEmpty)
{
    if (!face_photos::HaveFaceModels())
        return;
    LogCatcher log{LogCatcher::kSinksOnly};
    PhotoPipelineSetup setup;
    setup.log = log.Sink();
    ObjectMesh mesh;
    EXPECT_EQ(genface(mesh, GreyPhoto(), setup), 1);
    EXPECT_EQ(mesh.VertexCount(), 0u);
    ASSERT_EQ(log.records().size(), 1u) << log.All();
    EXPECT_EQ(log.records()[0].text, "There is no face here");
    EXPECT_EQ(log.records()[0].function, "genface");
    EXPECT_EQ(log.records()[0].level, wxLOG_Message);
}

TEST(PhotoPipelineTest, MissingModelFailsBeforeThePhotographIsLookedAt)
{
    face_fixture::TempFolder empty;
    WorkingFolder cwd(empty.File(""));
    LogCatcher log{LogCatcher::kSinksOnly};
    PhotoPipelineSetup setup;
    setup.log = log.Sink();
    ObjectMesh mesh;
    mesh.x = {7.0};  // must stay as it is
    try {
        genface(mesh, cv::Mat(), setup);
        FAIL() << "a missing model file must raise the runtime's error";
    } catch (const Ort::Exception& e) {
        EXPECT_NE(std::string(e.what()).find(kDetectorModelFile), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.records().empty()) << "the model error comes before \"There is no image here\"";
    ASSERT_EQ(mesh.x.size(), 1u);
    EXPECT_EQ(mesh.x[0], 7.0);
}

// The models are opened once and kept: a second call reuses the sessions (same detections and
// landmarks), callers holding them at the same time share them, also from several threads at
// once (the very same landmarks), and a model file that was
// replaced by a broken one, removed or put back is noticed at the next call, with the failure
// a first call in a folder without it gives.
TEST(PhotoPipelineTest, KeptModelsAreReusedUntilTheirFilesChange)
{
    if (!face_photos::HaveFaceModels())
        return;
    const cv::Mat photo = face_photos::LoadBgr(face_photos::kAstronaut);
    ASSERT_FALSE(photo.empty());
    const fs::path bin = fs::current_path();
    face_fixture::TempFolder empty, folder;
    const fs::path detector = folder.Path() / kDetectorModelFile;
    const fs::path landmarker = folder.Path() / kLandmarkerModelFile;
    fs::copy_file(bin / kDetectorModelFile, detector);
    fs::copy_file(bin / kLandmarkerModelFile, landmarker);

    // What a first call says in a folder without the model files.
    std::string missingMessage;
    {
        WorkingFolder cwd(empty.Path());
        try {
            OpenPhotoFaceModels();
        } catch (const Ort::Exception& e) {
            missingMessage = e.what();
        }
    }
    ASSERT_NE(missingMessage.find(kDetectorModelFile), std::string::npos) << missingMessage;

    WorkingFolder cwd(folder.Path());
    const auto run = [&](FaceModels& models) {
        const std::vector<FaceDetection> detections = models.Detect(photo);
        EXPECT_FALSE(detections.empty());
        const std::vector<FaceLandmarks> sets = models.Landmarks(photo, detections);
        EXPECT_EQ(sets.size(), 1u);
        return sets.empty() ? std::vector<cv::Point3f>() : sets.front().points;
    };
    const long long before = FaceModelsOpened();
    std::vector<cv::Point3f> first;
    {
        std::unique_ptr<FaceModels> models = OpenPhotoFaceModels();
        first = run(*models);
    }
    EXPECT_EQ(FaceModelsOpened(), before + 1);
    {
        std::unique_ptr<FaceModels> again = OpenPhotoFaceModels();
        EXPECT_EQ(FaceModelsOpened(), before + 1) << "the kept sessions are used again";
        const std::vector<cv::Point3f> second = run(*again);
        ASSERT_EQ(second.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_TRUE(second[i] == first[i]) << "landmark " << i;
        std::unique_ptr<FaceModels> meanwhile = OpenPhotoFaceModels();
        EXPECT_EQ(FaceModelsOpened(), before + 1) << "models in use are shared";
        // Both handles used at once from several threads: the very same landmarks.
        std::vector<std::vector<cv::Point3f>> together(6);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < together.size(); ++t)
            threads.emplace_back([&, t] { together[t] = run(t % 2 == 0 ? *again : *meanwhile); });
        for (std::thread& thread : threads)
            thread.join();
        for (size_t t = 0; t < together.size(); ++t)
            EXPECT_TRUE(together[t] == first) << "thread " << t;
    }

    // The landmarker replaced by a file that is no model: the runtime's failure, as in a first call.
    fs::rename(landmarker, folder.Path() / "kept.onnx");
    std::ofstream(landmarker) << "not a model";
    EXPECT_THROW(OpenPhotoFaceModels(), Ort::Exception);
    // The detector removed: the same message as in a folder that never had it.
    fs::rename(folder.Path() / "kept.onnx", landmarker);
    fs::remove(detector);
    try {
        OpenPhotoFaceModels();
        ADD_FAILURE() << "a removed model file must raise the runtime's error";
    } catch (const Ort::Exception& e) {
        EXPECT_EQ(std::string(e.what()), missingMessage);
    }
    // Both back: opened again, and the same landmarks.
    fs::copy_file(bin / kDetectorModelFile, detector);
    const long long reopened = FaceModelsOpened();
    std::unique_ptr<FaceModels> back = OpenPhotoFaceModels();
    EXPECT_EQ(FaceModelsOpened(), reopened + 1);
    const std::vector<cv::Point3f> third = run(*back);
    ASSERT_EQ(third.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(third[i] == first[i]) << "landmark " << i;
}

// The runtime's optimised files stand in for the model files they were made from and give the
// very same detections and landmarks; an optimised file whose model file changed, that was
// damaged or lost its stamp is passed over for the model file, and a missing model file fails
// as before whatever optimised file lies beside it.
TEST(PhotoPipelineTest, OptimisedModelFilesStandInOnlyForTheirOwnModelFiles)
{
    if (!face_photos::HaveFaceModels())
        return;
    const cv::Mat photo = face_photos::LoadBgr(face_photos::kAstronaut);
    ASSERT_FALSE(photo.empty());
    const fs::path bin = fs::current_path();
    // Kept sessions are reused while their model files stay the same: the reference and the
    // optimised run each open their own models in a folder of their own.
    face_fixture::TempFolder plain, folder;
    for (const char* model : {kDetectorModelFile, kLandmarkerModelFile}) {
        fs::copy_file(bin / model, plain.Path() / model);
        fs::copy_file(bin / model, folder.Path() / model);
    }
    const auto run = [&] {
        std::unique_ptr<FaceModels> models = OpenPhotoFaceModels();
        std::vector<FaceDetection> detections = models->Detect(photo);
        std::vector<float> values;
        for (const FaceDetection& d : detections)
            values.insert(values.end(), {d.score, d.x, d.y, d.width, d.height});
        for (const FaceLandmarks& set : models->Landmarks(photo, detections))
            for (const cv::Point3f& p : set.points)
                values.insert(values.end(), {p.x, p.y, p.z});
        return values;
    };
    std::vector<float> reference;
    {
        WorkingFolder cwd(plain.Path());
        const long long optimised = onnx::OptimizedModelSessionsCreated();
        reference = run();
        EXPECT_EQ(onnx::OptimizedModelSessionsCreated(), optimised);
    }
    ASSERT_GE(reference.size(), 5u + 478u * 3u);

    WorkingFolder cwd(folder.Path());
    std::string why;
    EXPECT_FALSE(onnx::OptimizedModelUsable(kLandmarkerModelFile, &why));
    EXPECT_EQ(why, "no stamp");

    for (const char* model : {kDetectorModelFile, kLandmarkerModelFile}) {
        onnx::WriteOptimizedModel(model);
        EXPECT_TRUE(fs::file_size(onnx::OptimizedModelPath(model)) > 0) << model;
        EXPECT_TRUE(onnx::OptimizedModelUsable(model, &why)) << model << ": " << why;
    }
    EXPECT_EQ(onnx::OptimizedModelPath(kLandmarkerModelFile), "face_landmarker_Nx3x256x256.ort");
    long long optimised = onnx::OptimizedModelSessionsCreated();
    const std::vector<float> fromOptimised = run();
    EXPECT_EQ(onnx::OptimizedModelSessionsCreated(), optimised + 2) << "both sessions from the optimised files";
    ASSERT_EQ(fromOptimised.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(std::memcmp(&fromOptimised[i], &reference[i], sizeof(float)), 0) << "value " << i;

    // A model file with other contents (the same size, one byte changed): its optimised file
    // is stale, the model file itself is opened.
    const auto read = [](const std::string& path) { return testsupport::ReadWholeFile(path); };
    const auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    const std::string original = read(kDetectorModelFile);
    std::string changed = original;
    changed[changed.size() / 2] ^= 1;
    write(kDetectorModelFile, changed);
    EXPECT_FALSE(onnx::OptimizedModelUsable(kDetectorModelFile, &why));
    EXPECT_EQ(why, "made from another model file, runtime or processor");
    optimised = onnx::OptimizedModelSessionsCreated();
    const Ort::Env env = onnx::CreateModelEnv("Test");
    onnx::CreateModelSession(env, kDetectorModelFile);
    EXPECT_EQ(onnx::OptimizedModelSessionsCreated(), optimised);
    write(kDetectorModelFile, original);
    EXPECT_TRUE(onnx::OptimizedModelUsable(kDetectorModelFile));

    // A damaged optimised file, a lost stamp: passed over.
    const std::string ort = onnx::OptimizedModelPath(kLandmarkerModelFile);
    const std::string ortBytes = read(ort);
    write(ort, ortBytes.substr(0, ortBytes.size() / 2));
    EXPECT_FALSE(onnx::OptimizedModelUsable(kLandmarkerModelFile));
    write(ort, ortBytes);
    EXPECT_TRUE(onnx::OptimizedModelUsable(kLandmarkerModelFile));
    fs::rename(onnx::OptimizedModelStampPath(kLandmarkerModelFile), "stamp");
    EXPECT_FALSE(onnx::OptimizedModelUsable(kLandmarkerModelFile));
    fs::rename("stamp", onnx::OptimizedModelStampPath(kLandmarkerModelFile));

    // The model file gone: the runtime's error for the model file, not a session from the
    // optimised file.
    fs::rename(kLandmarkerModelFile, "kept.onnx");
    try {
        onnx::CreateModelSession(env, kLandmarkerModelFile);
        ADD_FAILURE() << "a missing model file must fail";
    } catch (const Ort::Exception& e) {
        EXPECT_EQ(e.GetOrtErrorCode(), ORT_NO_SUCHFILE) << e.what();
    }
}

// Each check of the pipeline with the message it logs; the mesh stays empty.
TEST(PhotoPipelineTest, ChecksLogTheirMessagesAndLeaveTheMeshEmpty)
{
    const std::vector<cv::Point3f> face = PoseLandmarks(PhotoPose());
    struct Case {
        const char* name;
        cv::Mat photo;
        PreparedFaces faces;
        const char* message;
    };
    PreparedFaces noDetection;
    PreparedFaces noLandmarks = OneFace(face);
    noLandmarks.sets.clear();
    PreparedFaces shortSet = OneFace(face);
    shortSet.sets[0].points.resize(467);
    PreparedFaces emptySet = OneFace(face);
    emptySet.sets[0].points.clear();
    std::vector<Case> cases = {
        {"empty photograph", cv::Mat(), OneFace(face), "There is no image here"},
        {"no detection", GreyPhoto(), noDetection, "There is no face here"},
        {"no landmark set", GreyPhoto(), noLandmarks, "There is no landmark here"},
        {"467 landmarks", GreyPhoto(), shortSet, "Invalid 256 landmark mesh count"},
        {"empty landmark set", GreyPhoto(), emptySet, "Invalid 256 landmark mesh count"},
        {"face beside the photograph", GreyPhoto(100, 100), OneFace(face), "Too much of the face is outside the image"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCatcher log{LogCatcher::kSinksOnly};
        PhotoPipelineSetup setup;
        setup.log = log.Sink();
        setup.openModels = PreparedFactory(c.faces);
        ObjectMesh mesh;
        EXPECT_EQ(genface(mesh, c.photo, setup), 1);
        EXPECT_EQ(c.faces.opened, 1) << "the models are opened on every call, first";
        EXPECT_EQ(mesh.VertexCount(), 0u);
        EXPECT_EQ(mesh.PolygonCount(), 0u);
        ASSERT_EQ(log.records().size(), 1u) << log.All();
        EXPECT_EQ(log.records()[0].text, c.message);
        EXPECT_EQ(log.records()[0].function, "genface");
        EXPECT_EQ(log.records()[0].level, wxLOG_Message);
    }
}

TEST(PhotoPipelineTest, DefaultSinkWritesToTheWxLogWithTheFunctionName)
{
    std::vector<LogCatcher::Record> seen;
    {
        const LogCatcher catcher;  // the wx log
        PreparedFaces faces;
        PhotoPipelineSetup setup;
        setup.openModels = PreparedFactory(faces);
        ObjectMesh mesh;
        genface(mesh, GreyPhoto(), setup);
        seen = catcher.records();
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].function, "genface");
    EXPECT_EQ(seen[0].text, "There is no face here");
    EXPECT_EQ(seen.back().level, wxLOG_Message);
}

TEST(PhotoPipelineTest, InsideTestTakesTheLowEdgesNotTheHighOnesAndNoNonFinitePoint)
{
    const int cols = 100, rows = 50;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        cv::Point3f p;
        int inside;
    } cases[] = {
        {{0, 0, 0}, 1},    {{99.99f, 49.99f, 0}, 1}, {{100, 10, 0}, 0},  {{10, 50, 0}, 0},   {{-0.001f, 10, 0}, 0},
        {{nan, 10, 0}, 0}, {{10, 10, nan}, 0},       {{10, 10, inf}, 0}, {{10, -inf, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountPointsInside({c.p}, cols, rows), c.inside) << c.p;
}

// 374 points inside is enough, 373 is not; points moved to x = cols (outside) or to NaN.
TEST(PhotoPipelineTest, ExactlyThreeHundredSeventyFourInsidePointsAreAccepted)
{
    const cv::Mat photo = GreyPhoto();
    const std::vector<cv::Point3f> face = PoseLandmarks(PhotoPose());
    for (int outside : {94, 95}) {
        for (bool useNaN : {false, true}) {
            SCOPED_TRACE(std::to_string(outside) + (useNaN ? " NaN" : " on the right edge"));
            std::vector<cv::Point3f> points = face;
            // Move the points farthest from the frame landmarks out, from the end of the list.
            int moved = 0;
            for (int i = 467; i >= 0 && moved < outside; --i) {
                if (i == 1 || i == 10 || i == 33 || i == 152 || i == 263)
                    continue;
                if (useNaN)
                    points[i].z = std::numeric_limits<float>::quiet_NaN();
                else
                    points[i].x = float(photo.cols);
                ++moved;
            }
            // The iris points beyond 468 are not counted, so put them outside too.
            for (size_t i = 468; i < points.size(); ++i)
                points[i].x = -5;
            PreparedFaces faces = OneFace(points);
            LogCatcher log{LogCatcher::kSinksOnly};
            PhotoPipelineSetup setup;
            setup.log = log.Sink();
            setup.openModels = PreparedFactory(faces);
            ObjectMesh mesh;
            PhotoPipelineStats stats;
            const int result = genface(mesh, photo, setup, &stats);
            EXPECT_EQ(stats.insideCount, 468 - outside);
            if (outside == 94) {
                EXPECT_EQ(result, 0) << log.All();
                EXPECT_EQ(mesh.VertexCount(), 468u);
            } else {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(mesh.VertexCount(), 0u);
                ASSERT_EQ(log.records().size(), 1u);
                EXPECT_EQ(log.records()[0].text, "Too much of the face is outside the image");
            }
        }
    }
}

// Two faces: the first landmark set (the first detection that yields landmarks) is the face.
TEST(PhotoPipelineTest, FirstLandmarkSetIsTheFace)
{
    const cv::Mat photo = GreyPhoto(800, 400);
    const std::vector<cv::Point3f> left = PoseLandmarks(PhotoPose(0, 10, 200, 200));
    const std::vector<cv::Point3f> right = PoseLandmarks(PhotoPose(20, 12, 600, 200));
    PreparedFaces faces;
    faces.detections = {DetectionAround(right, 0.95f), DetectionAround(left, 0.6f)};
    FaceLandmarks a, b;
    a.score = b.score = 1.0f;
    a.points = right;
    b.points = left;
    faces.sets = {a, b};
    PhotoPipelineSetup setup;
    setup.openModels = PreparedFactory(faces);
    ObjectMesh mesh;
    ASSERT_EQ(genface(mesh, photo, setup), 0);
    EXPECT_EQ(faces.detectionsSeen, 2u) << "every detection goes to the landmarker";
    ASSERT_EQ(mesh.VertexCount(), 468u);
    for (int i : {1, 10, 152, 300}) {
        EXPECT_NEAR(mesh.u[i], right[i].x / 799.0, 1e-6) << i;
        EXPECT_NEAR(mesh.v[i], 1.0 - right[i].y / 399.0, 1e-6) << i;
    }
}

TEST(PhotoPipelineTest, WithoutTriangleTableTheMeshIsDelaunay)
{
    const std::vector<cv::Point3f> face = PoseLandmarks(PhotoPose());
    PreparedFaces faces = OneFace(face);
    face_fixture::TempFolder folder;
    PhotoPipelineSetup setup;
    setup.openModels = PreparedFactory(faces);
    setup.trianglePath = folder.File("face_mesh_triangles.txt");  // not there
    ObjectMesh mesh;
    PhotoPipelineStats stats;
    ASSERT_EQ(genface(mesh, GreyPhoto(), setup, &stats), 0);
    EXPECT_TRUE(stats.geometry.usedDelaunay);
    const TriangleList delaunay =
        DelaunayTriangles(std::vector<cv::Point3f>(face.begin(), face.begin() + 468), 512, 512);
    ASSERT_FALSE(delaunay.empty());
    face_fixture::ExpectValidFaceMesh(mesh, 468, delaunay.size());
}

// A head turned by 50 degrees: the far cheek (canonical x > 0 for a positive yaw) is hidden
// behind the nose and the face's curve; a frontal face hides almost nothing of it.
TEST(PhotoPipelineTest, TurnedHeadMarksTheFarSideHidden)
{
    const std::vector<cv::Point3f> canonical = pose_fixture::CanonicalFace();
    int frontalFarHidden = 0;
    for (double yaw : {0.0, 50.0}) {
        SCOPED_TRACE("yaw " + std::to_string(yaw));
        PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose(yaw)));
        PhotoPipelineSetup setup;
        setup.openModels = PreparedFactory(faces);
        ObjectMesh mesh;
        ASSERT_EQ(genface(mesh, GreyPhoto(), setup), 0);
        int far = 0, near = 0;
        double farFacing = 0, nearFacing = 0;
        int farCount = 0, nearCount = 0;
        for (size_t i = 0; i < 468; ++i) {
            const bool isFar = canonical[i].x > 1.0f, isNear = canonical[i].x < -1.0f;
            if (mesh.hidden[i] == 1.0) {
                far += isFar ? 1 : 0;
                near += isNear ? 1 : 0;
            }
            if (isFar) {
                farFacing += mesh.facing[i];
                ++farCount;
            }
            if (isNear) {
                nearFacing += mesh.facing[i];
                ++nearCount;
            }
        }
        if (yaw == 0.0) {
            frontalFarHidden = far;
        } else {
            EXPECT_GT(far, frontalFarHidden + 20) << "far-side vertices hidden";
            EXPECT_GT(far, 5 * std::max(near, 1)) << "hidden vertices lie on the far side";
            EXPECT_LT(farFacing / farCount, nearFacing / nearCount) << "the far side faces away";
        }
    }
}
