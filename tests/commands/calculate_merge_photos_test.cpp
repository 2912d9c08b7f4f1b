// The merge command on real photographs through the real models: three photographs of one
// person (the astronaut as photographed, smaller, and turned), matched, merged and blended;
// the merged face is the weighted mean of the faces and the merged texture is written as EXR
// and read back by OpenImageIO.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/calculate_merge.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "core/image_io.h"
#include "face/texture_blend.h"
#include "tests/mesh/fitting_test_support.h"
#include "mesh/face_body_fitter.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "mesh/uv_transfer.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/recording_ui.h"
#include "tests/support/outside_programs.h"

using testsupport::faceUvU;
using testsupport::faceUvV;

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png";
constexpr int kSide = 256;

class MergePhotos : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::HaveCanonicalFaceUvs();
        ASSERT_EQ(faceUvU.size(), 468u) << "stage the tables in the bin folder";
        InitFreeImage();
        FIBITMAP* photo = FreeImage_Load(FIF_PNG, kAstronaut, 0);
        ASSERT_NE(photo, nullptr);
        FIBITMAP* smaller = FreeImage_Rescale(photo, 384, 384, FILTER_CATMULLROM);
        FIBITMAP* rgb = FreeImage_ConvertTo24Bits(photo);
        FIBITMAP* turned = FreeImage_RotateEx(rgb, 8.0, 0, 0, 256, 256, TRUE);
        for (FIBITMAP* bitmap : {photo, smaller, turned}) {
            records_.push_back(std::make_unique<SourceImage>());
            records_.back()->SetFromBitmap(bitmap, -1, -1);
            images_.push_back(records_.back().get());
        }
        FreeImage_Unload(photo);
        FreeImage_Unload(smaller);
        FreeImage_Unload(rgb);
        FreeImage_Unload(turned);
        setup_ =
            testsupport::CanonicalMatchSetup(kSide, [this](const LogRecord& record) { log_ += record.text + "\n"; });
    }

    std::vector<std::unique_ptr<SourceImage>> records_;
    std::vector<SourceImage*> images_;
    MatchSetup setup_;
    std::string log_;
};

TEST_F(MergePhotos, MergedFaceIsTheWeightedMeanAndTheTextureReadsBackAsLinearExr)
{
    for (int i = 0; i < 3; ++i)
        MatchImage(images_, i, kMatchAll, setup_);
    for (SourceImage* image : images_)
        ASSERT_EQ(image->face.VertexCount(), 468u) << log_;

    // The faces as the merges saw them: taken just before the first re-bake.
    std::vector<ObjectMesh> merged;
    ObjectMesh result;
    FIBITMAP* texture = nullptr;
    MergeCommandSteps steps;
    steps.matchImage = [&](int index, MatchMode mode) {
        if (merged.empty()) {
            for (SourceImage* image : images_)
                merged.push_back(image->face);
        }
        MatchImage(images_, index, mode, setup_);
    };
    testsupport::RecordingUi ui;
    int current = kNoCurrentImage;
    CommandState state{images_, current, faceUvU, faceUvV, texture, result};
    ASSERT_EQ(CalculateMerge(state, setup_, ui, nullptr, &steps).outcome, CommandReport::Outcome::Done);
    ASSERT_EQ(merged.size(), 3u);

    // Every vertex is the weighted mean the merge defines, and image 0 gives the rest.
    ASSERT_EQ(result.VertexCount(), 468u);
    int unequalWeights = 0;
    for (size_t m = 0; m < 468; ++m) {
        double W = 0, Sx = 0, Sy = 0, Sz = 0;
        std::vector<double> w;
        for (const ObjectMesh& face : merged) {
            w.push_back((1 - face.hidden[m]) * face.facing[m]);
            if (w.back() > 0)
                W += w.back(), Sx += w.back() * face.x[m], Sy += w.back() * face.y[m], Sz += w.back() * face.z[m];
        }
        if (W > 0) {
            EXPECT_NEAR(result.x[m], Sx / W, 1e-12);
            EXPECT_NEAR(result.y[m], Sy / W, 1e-12);
            EXPECT_NEAR(result.z[m], Sz / W, 1e-12);
            EXPECT_NEAR(result.facing[m], W, 1e-12);
        } else {
            EXPECT_EQ(result.x[m], merged[0].x[m]);
            EXPECT_EQ(result.facing[m], merged[0].facing[m]);
        }
        unequalWeights += std::abs(w[0] - w[2]) > 0.01 ? 1 : 0;
        EXPECT_EQ(result.u[m], faceUvU[m]);
        EXPECT_EQ(result.v[m], faceUvV[m]);
    }
    EXPECT_GT(unequalWeights, 10) << "the turned photograph sees the face at other angles";
    EXPECT_EQ(result.hidden, merged[0].hidden);
    EXPECT_EQ(result.cornerVertex[0], merged[0].cornerVertex[0]);

    // The three faces of one person, aligned, lie close to each other and to the merge: well
    // within a twentieth of the face's size (the unit box).
    for (const ObjectMesh& face : merged) {
        double worst = 0;
        for (size_t m = 0; m < 468; ++m) {
            worst =
                std::max(worst, std::hypot(face.x[m] - result.x[m], face.y[m] - result.y[m], face.z[m] - result.z[m]));
        }
        EXPECT_LT(worst, 0.05);
    }

    // The merged face still fits the canonical face with one similarity (the fitting of the
    // export), at the scale of the unit box.
    FaceBodyFitter fitter;
    fittest::LogCatcher capture{fittest::LogCatcher::kDiagnostics};
    ASSERT_TRUE(fitter.CalculateTransform(MeshPoints(BuildPosRef()), MeshPoints(result)));
    EXPECT_EQ(capture.Err(), "");

    // The merged texture: linear float RGBA of the texture size, covered where the face is.
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(FreeImage_GetImageType(texture), FIT_RGBAF);
    ASSERT_EQ(FreeImage_GetWidth(texture), unsigned(kSide));
    ASSERT_EQ(FreeImage_GetHeight(texture), unsigned(kSide));
    size_t covered = 0;
    for (int r = 0; r < kSide; ++r) {
        const FIRGBAF* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(texture, r));
        for (int c = 0; c < kSide; ++c) {
            ASSERT_GE(line[c].alpha, 0.f);
            ASSERT_LE(line[c].alpha, 1.f);
            if (line[c].alpha > 0.5f) {
                ++covered;
                EXPECT_LE(line[c].red, 1.f);
            }
        }
    }
    EXPECT_GT(covered, size_t(kSide * kSide / 4));

    fittest::TempFolder dir;
    const std::string path = dir.File("TEX_merged.exr");
    std::string error;
    ASSERT_TRUE(SaveTextureExr(texture, path, &error)) << error;
    const std::string info = testsupport::ShellOutput("iinfo -v '" + path + "'");
    EXPECT_NE(info.find("256 x  256, 4 channel, half openexr"), std::string::npos) << info;
    const std::string stats = testsupport::ShellOutput("oiiotool --stats '" + path + "'");
    EXPECT_NE(stats.find("Stats Max: "), std::string::npos) << stats;
    // Linear colour: the skin's mean red in linear light is well below its display value.
    const FIRGBAF centre = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(texture, kSide / 2))[kSide / 2];
    const BitmapPtr shown = GammaEncodedCopy(texture);
    const FIRGBAF centreShown = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(shown.get(), kSide / 2))[kSide / 2];
    EXPECT_GT(centre.alpha, 0.5f);
    EXPECT_LT(centre.red, centreShown.red);
    FreeImage_Unload(texture);

    // The merged face fitted into a body that carries the canonical face, read from its OBJ
    // file: UV transfer, correlation, transform and exact face, with their statistics; the
    // fitted body is written again and Assimp reads it.
    const fittest::PreparedBody prepared = fittest::MakeBody(29, 200);
    ASSERT_TRUE(WriteObj(dir.File("body.obj"), prepared.mesh, "", "", &error)) << error;
    ObjectMesh body = ReadObj(dir.File("body.obj"), &error);
    ASSERT_EQ(body.VertexCount(), 668u) << error;
    const ObjectMesh posref = BuildPosRef();
    EXPECT_TRUE(TransferFaceUvs(body, posref, faceUvU, faceUvV));
    FaceBodyFitter fit;
    fittest::LogCatcher fitCapture{fittest::LogCatcher::kDiagnostics};
    ASSERT_TRUE(fit.CorrelateFaceToBody(body, posref));
    ASSERT_TRUE(fit.CalculateTransform(MeshPoints(posref), MeshPoints(result)));
    ASSERT_TRUE(fit.TransformBody(body));
    ASSERT_TRUE(fit.ApplyExactFace(body, MeshPoints(result)));
    EXPECT_EQ(fitCapture.Err(), "");
    const std::string out = fitCapture.Out();
    EXPECT_EQ(out.find("\n=== Correlation Stats ===\nBody verts: 668  Face verts: 468\nMedian: 0  P99: 0\n"), 0u)
        << out;
    EXPECT_NE(out.find("Correlated: 468  RMS: 0  Max: 0\n===\n\n=== Scale Check ===\nCanonical bbox size: 17.6652\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ApplyExactFace: verts=468 maxErr=0 worst=-1\n"), std::string::npos) << out;
    EXPECT_NEAR(fit.transform.scale, 1.0 / 17.6652, 0.2 / 17.6652) << "the merged face lies in the unit box";
    for (size_t k = 0; k < 468; ++k) {
        const size_t b = size_t(prepared.bodyOfPosref[k]);
        EXPECT_EQ(body.x[b], result.x[k]);
        EXPECT_EQ(body.y[b], result.y[k]);
        EXPECT_EQ(body.z[b], result.z[k]);
    }
    const std::string fitted = dir.File("OBJ_fitted.obj");
    ASSERT_TRUE(WriteObj(fitted, body, "Face", path, &error)) << error;
    const std::string assimp = testsupport::ShellOutput("assimp info '" + fitted + "'");
    EXPECT_NE(assimp.find("TEX_merged.exr"), std::string::npos) << assimp;
    EXPECT_NE(assimp.find("'Face'"), std::string::npos) << assimp;
}

}  // namespace
