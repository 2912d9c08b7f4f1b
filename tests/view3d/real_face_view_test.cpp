// The view of a real face: the astronaut photograph matched by the real models (staged in the
// working folder), its baked texture uploaded and drawn. The picture is kept as a test artefact
// (<build>/view3d_real_face.png) for a person to look at.
#include <gtest/gtest.h>

#include "tests/view3d/view_test_support.h"
#include "tests/widgets/gui_test_support.h"

#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/support/face_uv_table.h"

using namespace viewtest;
using testsupport::faceUvU;
using testsupport::faceUvV;

using RealFaceViewTest = ViewFixture;

TEST_F(RealFaceViewTest, MatchedAstronautIsDrawnTexturedAndUpright)
{
    if (!face_photos::HaveModel(kDetectorModelFile) || !face_photos::HaveModel(kLandmarkerModelFile))
        return;
    if (faceUvU.empty())
        testsupport::LoadCanonicalFaceUvs("face_mesh_uvs.txt");
    ASSERT_EQ(faceUvU.size(), 468u) << "face_mesh_uvs.txt is not staged in the working folder";

    owned.push_back(std::make_unique<SourceImage>());
    SourceImage* image = owned.back().get();
    image->LoadFile(face_photos::kAstronaut, 0, 0);
    ASSERT_EQ(image->loaded, 1);
    images.push_back(image);
    MatchImage(images, 0, kMatchAll, testsupport::CanonicalMatchSetup(1024));
    ASSERT_EQ(image->face.VertexCount(), 468u);
    ASSERT_NE(image->texture, nullptr);

    current = 0;
    canvas->UploadTexture(1, image->texture);
    const wxImage shot = canvas->RenderToImage();
    ASSERT_TRUE(shot.IsOk());
    EXPECT_TRUE(SavePng(shot, std::string(TESSAVANT_BIN_DIR) + "/../view3d_real_face.png"));

    // Upright: the forehead (landmark 10) is drawn above the chin (152), the eye of the picture's
    // left (33) left of the other (263).
    const ObjectMesh& face = image->face;
    auto at = [&](int i) { return ProjectFacePoint(face.x[i], face.y[i], face.z[i]); };
    EXPECT_LT(at(10).y, at(152).y);
    EXPECT_LT(at(33).x, at(263).x);
    // The face covers a good part of the view and lies inside it.
    for (int i : {10, 152, 33, 263}) {
        EXPECT_GT(at(i).x, 0);
        EXPECT_LT(at(i).x, kSide);
        EXPECT_GT(at(i).y, 0);
        EXPECT_LT(at(i).y, kSide);
    }
    EXPECT_GT(at(152).y - at(10).y, kSide / 4.0);

    // Textured: drawn without its texture the face looks different at most of its pixels.
    int facePixels = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            facePixels += PixelOf(shot, x, y) != ViewFixture::kBackground ? 1 : 0;
    EXPECT_GT(facePixels, kSide * kSide / 10);
    canvas->UploadTexture(1, nullptr);
    const wxImage plain = canvas->RenderToImage();
    int changed = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            changed += ColourDistance(PixelOf(shot, x, y), PixelOf(plain, x, y)) > 8 ? 1 : 0;
    EXPECT_GT(changed, facePixels / 2);

    // The skin under the cheek is brighter in red than in blue, as in the photograph.
    const ClientPoint cheek = at(205);
    const wxColour skin = PixelOf(shot, int(cheek.x), int(cheek.y));
    EXPECT_GT(skin.Red(), skin.Blue()) << "cheek " << skin.GetAsString().utf8_string();
}
