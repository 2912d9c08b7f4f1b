// The GL-free cores of the view: PaintWeights with exact matrices (identity model-view and
// projection, so every projection is exact arithmetic), and PrepareViewTexture on the picture
// types FreeImage hands over.
#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "view3d/view_texture.h"
#include "view3d/weight_brush.h"

#include <FreeImage.h>

namespace {

// A 400 x 400 viewport with identity matrices: face point (x, y, z) lands at window
// (200 (x + 1), 200 (1 - z)) with depth (y + 1) / 2, i.e. client (200 (x + 1), 200 (1 + z)).
BrushView IdentityView()
{
    BrushView view;
    for (int i = 0; i < 4; ++i)
        view.modelView[i * 5] = view.projection[i * 5] = 1.0;
    view.viewport[2] = view.viewport[3] = 400;
    view.depthAtPointer = 0.5f;
    return view;
}

ObjectMesh Points(std::initializer_list<std::array<double, 3>> points)
{
    ObjectMesh mesh;
    for (const auto& p : points) {
        mesh.x.push_back(p[0]);
        mesh.y.push_back(p[1]);
        mesh.z.push_back(p[2]);
        mesh.hidden.push_back(1.0);
        mesh.facing.push_back(0.5);
    }
    return mesh;
}

BrushStroke At(int x, int y, double radius)
{
    BrushStroke stroke;
    stroke.x = x;
    stroke.y = y;
    stroke.radius = radius;
    return stroke;
}

}  // namespace

// A vertex exactly one radius from the pointer is painted, one pixel further it is not; a
// radius of 0 paints only what projects exactly onto the pointer; a negative radius paints as 0.
TEST(PaintWeightsTest, VertexExactlyOnTheRadiusIsPainted)
{
    const BrushView view = IdentityView();
    ObjectMesh face = Points({{0.25, 0, 0}, {0, 0, 0.25}});  // client (250, 200) and (200, 250)
    EXPECT_EQ(PaintWeights(face, 1.0f, view, At(200, 200, 50)), 2);
    EXPECT_EQ(face.facing, (std::vector<double>{1.0, 1.0}));

    face = Points({{0.25, 0, 0}, {0, 0, 0.25}});
    EXPECT_EQ(PaintWeights(face, 1.0f, view, At(199, 200, 50)), 0);
    EXPECT_EQ(face.facing, (std::vector<double>{0.5, 0.5}));

    face = Points({{0.25, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(PaintWeights(face, 1.0f, view, At(200, 200, 0)), 1);
    EXPECT_EQ(face.facing, (std::vector<double>{0.5, 1.0}));
    face = Points({{0, 0, 0}});
    EXPECT_EQ(PaintWeights(face, 1.0f, view, At(200, 200, -3)), 1);
    EXPECT_EQ(PaintWeights(face, 1.0f, view, At(201, 200, -3)), 0);
}

// Depth: a vertex up to 0.001 behind the surface under the pointer is painted, further not.
TEST(PaintWeightsTest, VerticesBehindTheSurfaceAreLeftAlone)
{
    const BrushView view = IdentityView();  // surface depth 0.5 under the pointer
    ObjectMesh face = Points({{0, -0.5, 0}, {0, 0.0018, 0}, {0, 0.0022, 0}, {0, 0.5, 0}});
    EXPECT_EQ(PaintWeights(face, 1.0f, view, At(200, 200, 10)), 2);
    EXPECT_EQ(face.facing, (std::vector<double>{1.0, 1.0, 0.5, 0.5}));
}

// Zoom scales the face before projecting: at zoom 2 the vertex at x = 0.25 lands 100 pixels out.
TEST(PaintWeightsTest, ZoomScalesTheProjectedFace)
{
    ObjectMesh face = Points({{0.25, 0, 0}});
    EXPECT_EQ(PaintWeights(face, 2.0f, IdentityView(), At(300, 200, 0.5)), 1);
}

// A projection that fails (w = 0) leaves the vertex alone; loops run to the shortest array.
TEST(PaintWeightsTest, FailedProjectionsAndShortArraysAreSkipped)
{
    BrushView degenerate = IdentityView();
    for (double& m : degenerate.projection)
        m = 0.0;
    ObjectMesh face = Points({{0, 0, 0}});
    EXPECT_EQ(PaintWeights(face, 1.0f, degenerate, At(200, 200, 1000)), 0);
    EXPECT_EQ(face.facing[0], 0.5);

    face = Points({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    face.hidden.resize(2);
    face.facing.resize(1);
    EXPECT_EQ(PaintWeights(face, 1.0f, IdentityView(), At(200, 200, 5)), 1);
    face.z.clear();
    EXPECT_EQ(PaintWeights(face, 1.0f, IdentityView(), At(200, 200, 5)), 0);
}

TEST(PaintWeightsTest, BrushValueIsClampedThenInverted)
{
    struct Case {
        double opacity;
        bool invert;
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{0.3, false, 0.3}, Case{0.3, true, 0.7}, Case{1.5, false, 1.0}, Case{1.5, true, 0.0},
                          Case{-2, false, 0.0}, Case{-2, true, 1.0}, Case{nan, false, 0.0}}) {
        BrushStroke stroke;
        stroke.opacity = c.opacity;
        stroke.invert = c.invert;
        EXPECT_DOUBLE_EQ(BrushValue(stroke), c.value) << c.opacity << (c.invert ? " inverted" : "");
    }
}

// Picture types: what FreeImage converts to float RGB becomes 1024 x 1024 texels; other types and
// a null bitmap give nothing.
TEST(PrepareViewTextureTest, PictureTypes)
{
    struct Case {
        const char* name;
        FREE_IMAGE_TYPE type;
        int bpp;
        bool shown;
    };
    for (const Case& c : {Case{"grey8", FIT_BITMAP, 8, true}, Case{"rgb16", FIT_RGB16, 48, true},
                          Case{"uint16", FIT_UINT16, 16, true}, Case{"float", FIT_FLOAT, 32, true},
                          Case{"int32", FIT_INT32, 32, false}, Case{"complex", FIT_COMPLEX, 128, false}}) {
        FIBITMAP* picture = FreeImage_AllocateT(c.type, 300, 200, c.bpp);
        ASSERT_NE(picture, nullptr) << c.name;
        const ViewTexturePixels pixels = PrepareViewTexture(picture, 1.0f);
        FreeImage_Unload(picture);
        EXPECT_EQ(!pixels.Empty(), c.shown) << c.name;
        if (c.shown) {
            EXPECT_EQ(pixels.width, kViewTextureSide) << c.name;
            EXPECT_EQ(pixels.height, kViewTextureSide) << c.name;
            EXPECT_EQ(pixels.rgb.size(), size_t(kViewTextureSide) * kViewTextureSide * 3) << c.name;
        }
    }
    EXPECT_TRUE(PrepareViewTexture(nullptr, 1.0f).Empty());
}

// Exposure scales before the clamp; a NaN channel becomes 0.
TEST(PrepareViewTextureTest, ExposureAndNotANumber)
{
    FIBITMAP* picture = FreeImage_AllocateT(FIT_RGBF, 4, 4);
    for (int line = 0; line < 4; ++line) {
        FIRGBF* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(picture, line));
        for (int x = 0; x < 4; ++x)
            row[x] = {0.2f, std::numeric_limits<float>::quiet_NaN(), 0.9f};
    }
    const ViewTexturePixels pixels = PrepareViewTexture(picture, 2.0f);
    FreeImage_Unload(picture);
    ASSERT_FALSE(pixels.Empty());
    EXPECT_EQ(int(pixels.rgb[0]), 102);  // 0.2 x 255 x 2 = 102
    EXPECT_EQ(int(pixels.rgb[1]), 0);
    EXPECT_EQ(int(pixels.rgb[2]), 255);  // 459 clamped
}
