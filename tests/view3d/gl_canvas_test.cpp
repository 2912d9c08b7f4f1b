// The 3D view drawn by Mesa under the test X server and read back: background, grid, a
// textured synthetic face, the camera's drags and wheel steps, texture uploads (read back from
// GL), uploads before the canvas is shown, and degenerate input (null bitmap, broken polygons,
// zero-size canvas).
#include <algorithm>
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include <wx/app.h>

#include "tests/view3d/view_test_support.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/theme.h"

using namespace viewtest;

namespace {

bool IsBackground(const wxImage& image, int x, int y)
{
    return PixelOf(image, x, y) == ViewFixture::kBackground;
}

// The colour the grid leaves on the background: grey 0.2 blended with alpha a.
wxColour GridOver(const wxColour& background, double alpha)
{
    auto mix = [alpha](int b) { return static_cast<unsigned char>(alpha * 0.2 * 255 + (1 - alpha) * b); };
    return wxColour(mix(background.Red()), mix(background.Green()), mix(background.Blue()));
}

// Index (0 red, 1 green, 2 blue) of the strongest channel, -1 when two tie within 20.
int DominantChannel(const wxColour& c)
{
    const int v[3] = {c.Red(), c.Green(), c.Blue()};
    const int best = int(std::max_element(v, v + 3) - v);
    for (int i = 0; i < 3; ++i)
        if (i != best && v[best] - v[i] < 20)
            return -1;
    return best;
}

}  // namespace

using ViewCanvasTest = ViewFixture;

TEST_F(ViewCanvasTest, EmptyViewIsTheThemeBackgroundWithTheGridEdgeOnAtTheHorizon)
{
    const wxImage shot = canvas->RenderToImage();
    ASSERT_TRUE(shot.IsOk());
    ASSERT_EQ(shot.GetWidth(), kSide);
    ASSERT_EQ(shot.GetHeight(), kSide);
    SavePng(shot, std::string(TESSAVANT_BIN_DIR) + "/../view3d_empty.png");
    // Above and below the horizon only the clear colour (CE1bg, read at this draw).
    EXPECT_TRUE(AllPixelsAre(shot, wxRect(0, 0, kSide, kSide / 2 - 3), ViewFixture::kBackground));
    EXPECT_TRUE(AllPixelsAre(shot, wxRect(0, kSide / 2 + 3, kSide, kSide / 2 - 3), ViewFixture::kBackground));
    // The ground grid lies in the eye's horizontal plane: seen edge-on, a line across the middle,
    // its many overlapping lines darkening the background towards their grey.
    for (int x : {5, kSide / 2, kSide - 5}) {
        bool line = false;
        for (int y = kSide / 2 - 2; y <= kSide / 2 + 2; ++y) {
            const wxColour c = PixelOf(shot, x, y);
            line =
                line || (c.Blue() < ViewFixture::kBackground.Blue() - 5 && c.Red() >= ViewFixture::kBackground.Red());
        }
        EXPECT_TRUE(line) << "column " << x;
    }

    // The clear colour is the theme's, read afresh at every draw.
    CE1bg = wxColour(200, 10, 120);
    const wxImage again = canvas->RenderToImage();
    EXPECT_EQ(PixelOf(again, 5, 5), wxColour(200, 10, 120));
}

TEST_F(ViewCanvasTest, TiltedGridShowsItsLinesInFrontOfTheCamera)
{
    SendMouse(canvas, wxEVT_MOTION, 100, 100);
    SendMouse(canvas, wxEVT_MOTION, 100, 110, heldRight);  // tilt by 10 degrees
    ASSERT_FLOAT_EQ(canvas->RotationX(), 10.0f);
    const wxImage shot = canvas->RenderToImage();
    SavePng(shot, std::string(TESSAVANT_BIN_DIR) + "/../view3d_grid.png");
    // Seen slightly from above: both line strengths appear below the horizon, over the background.
    const wxRect below(0, kSide / 2 + 10, kSide, kSide / 2 - 10);
    EXPECT_TRUE(AnyPixelNear(shot, below, GridOver(ViewFixture::kBackground, 0.4), 2));
    EXPECT_TRUE(AnyPixelNear(shot, below, GridOver(ViewFixture::kBackground, 0.2), 2));
    int gridPixels = 0;
    for (int y = below.y; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            gridPixels += IsBackground(shot, x, y) ? 0 : 1;
    EXPECT_GT(gridPixels, kSide * 4);
    // The far edge of the grid (10 units away) stays below row 125: the sky above is clear.
    EXPECT_TRUE(AllPixelsAre(shot, wxRect(0, 0, kSide, 120), ViewFixture::kBackground));
    EXPECT_FALSE(AllPixelsAre(shot, wxRect(0, 120, kSide, 20), ViewFixture::kBackground));
}

// A flat textured face: each quadrant of the texture shows on the matching quadrant of the face
// (upright, not mirrored), lit and blended over the background.
TEST_F(ViewCanvasTest, TexturedFaceShowsItsTextureUpright)
{
    ShowQuadrantFace(512, 32);
    const wxImage shot = canvas->RenderToImage();
    SavePng(shot, std::string(TESSAVANT_BIN_DIR) + "/../view3d_quadrants.png");

    const ClientPoint lowerLeft = ProjectFacePoint(-0.25, -0.25, 0), upperRight = ProjectFacePoint(0.25, 0.25, 0);
    const wxColour bottomLeft = PixelOf(shot, int(lowerLeft.x), int(lowerLeft.y));
    const wxColour bottomRight = PixelOf(shot, int(upperRight.x), int(lowerLeft.y));
    const wxColour topLeft = PixelOf(shot, int(lowerLeft.x), int(upperRight.y));
    const wxColour topRight = PixelOf(shot, int(upperRight.x), int(upperRight.y));
    EXPECT_EQ(DominantChannel(bottomLeft), 0) << "bottom left";
    EXPECT_EQ(DominantChannel(bottomRight), 1) << "bottom right";
    EXPECT_EQ(DominantChannel(topLeft), 2) << "top left";
    EXPECT_EQ(DominantChannel(topRight), -1) << "top right is white";
    EXPECT_GT(topRight.Red(), 60);
    // Outside the face the background is untouched.
    const ClientPoint corner = ProjectFacePoint(-0.5, 0.5, 0);
    EXPECT_TRUE(IsBackground(shot, int(corner.x) - 5, int(corner.y) - 5));
    EXPECT_FALSE(IsBackground(shot, int(corner.x) + 5, int(corner.y) + 5));
}

// Polygons with corners outside the vertex arrays, with five corners, and vertices without
// texture coordinates are skipped or drawn untextured: the picture equals that of the sound face.
TEST_F(ViewCanvasTest, BrokenPolygonsAndMissingCoordinatesAreSkipped)
{
    const ObjectMesh sound = FlatFace(2, 0.5, 0.0);
    ObjectMesh broken = sound;
    auto addPolygon = [&](int count, std::array<int, 4> corners) {
        broken.cornerCount.push_back(count);
        for (int k = 0; k < 4; ++k)
            broken.cornerVertex[k].push_back(corners[size_t(k)]);
    };
    addPolygon(3, {1, 2, 99, 0});     // beyond the vertices
    addPolygon(3, {0, 1, 2, 0});      // corner 0 is "no vertex" in one-based lists
    addPolygon(4, {1, 2, 3, -7});     // negative fourth corner
    addPolygon(5, {1, 2, 3, 4});      // five corners
    broken.cornerCount.push_back(3);  // a polygon whose corner lists are too short
    broken.cornerVertex[0].push_back(1);

    AddImage(sound);
    AddImage(broken);
    Picture texture(MakePicture(64, FIT_BITMAP, 24, QuadrantColour));
    canvas->UploadTexture(1, texture.get());
    current = 0;
    const wxImage expected = canvas->RenderToImage();
    current = 1;
    const wxImage drawn = canvas->RenderToImage();
    ASSERT_TRUE(drawn.IsOk());
    EXPECT_EQ(0, memcmp(expected.GetData(), drawn.GetData(), size_t(kSide) * kSide * 3));

    // Texture coordinates for only some vertices: still drawn, nothing read beyond u and v.
    images[1]->face.u.resize(1);
    images[1]->face.v.clear();
    images[1]->face.facing.resize(2);
    const wxImage partial = canvas->RenderToImage();
    EXPECT_FALSE(IsBackground(partial, kSide / 2, kSide / 2 - 30));
}

// The merged face is drawn while the current index is -5; without vertices only the grid.
TEST_F(ViewCanvasTest, MergedFaceIsDrawnForTheMergedIndex)
{
    current = kMergedResultImage;
    const wxImage empty = canvas->RenderToImage();
    EXPECT_TRUE(IsBackground(empty, kSide / 2, kSide / 2 - 40));
    merged = FlatFace(3, 0.5, 0.0);
    const wxImage shown = canvas->RenderToImage();
    EXPECT_FALSE(IsBackground(shown, kSide / 2, kSide / 2 - 40));
    // Indices outside the list and faces without vertices draw nothing but the grid.
    for (int index : {-1, 0, 3, -2}) {
        current = index;
        EXPECT_TRUE(IsBackground(canvas->RenderToImage(), kSide / 2, kSide / 2 - 40)) << index;
    }
    AddImage(ObjectMesh());
    current = 0;
    EXPECT_TRUE(IsBackground(canvas->RenderToImage(), kSide / 2, kSide / 2 - 40));
}

struct DragCase {
    const char* name;
    int held;
    int dx, dy;
    float turn, tilt;  // expected change of rotationZ and rotationX
};

class ViewDragTest : public ViewFixture, public testing::WithParamInterface<DragCase> {};

TEST_P(ViewDragTest, DragTurnsOneDegreePerPixel)
{
    const DragCase& c = GetParam();
    SendMouse(canvas, wxEVT_MOTION, 150, 150);
    SendMouse(canvas, wxEVT_MOTION, 150 + c.dx, 150 + c.dy, c.held);
    EXPECT_FLOAT_EQ(canvas->RotationZ(), c.turn);
    EXPECT_FLOAT_EQ(canvas->RotationX(), c.tilt);
}

INSTANTIATE_TEST_SUITE_P(Drags, ViewDragTest,
                         testing::Values(DragCase{"right", heldRight, 30, 10, 30, 10},
                                         DragCase{"middle", heldMiddle, -20, 5, -20, 5},
                                         DragCase{"aux1", heldAux1, 7, -3, 7, -3},
                                         DragCase{"aux2", heldAux2, 0, 12, 0, 12},
                                         DragCase{"left", heldLeft, 30, 10, 0, 0},
                                         DragCase{"left_and_right", heldLeft | heldRight, 30, 10, 0, 0},
                                         DragCase{"no_button", heldNone, 30, 10, 0, 0}),
                         [](const testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

// A left drag does not move the last position; its release does, so a following right drag
// turns the face by its own movement only.
TEST_F(ViewCanvasTest, LeftDragReleaseUpdatesTheLastPosition)
{
    SendMouse(canvas, wxEVT_MOTION, 100, 100);
    SendMouse(canvas, wxEVT_LEFT_DOWN, 100, 100, heldLeft);
    SendMouse(canvas, wxEVT_MOTION, 180, 150, heldLeft);
    SendMouse(canvas, wxEVT_LEFT_UP, 180, 150);
    SendMouse(canvas, wxEVT_MOTION, 190, 147, heldRight);
    EXPECT_FLOAT_EQ(canvas->RotationZ(), 10.0f);
    EXPECT_FLOAT_EQ(canvas->RotationX(), -3.0f);
}

// A turn is visible: the textured face drawn after a half turn shows its right side on the left.
TEST_F(ViewCanvasTest, HalfTurnShowsTheFaceFromBehind)
{
    ShowQuadrantFace(64, 24);
    SendMouse(canvas, wxEVT_MOTION, 10, 10);
    SendMouse(canvas, wxEVT_MOTION, 190, 10, heldRight);
    const wxImage shot = canvas->RenderToImage();
    const ClientPoint lowerLeft = ProjectFacePoint(-0.25, -0.25, 0);
    EXPECT_EQ(DominantChannel(PixelOf(shot, int(lowerLeft.x), int(lowerLeft.y))), 1);  // green, was red
}

struct WheelCase {
    const char* name;
    std::vector<int> rotations;
    bool horizontal;
    float zoom;
};

class ViewWheelTest : public ViewFixture, public testing::WithParamInterface<WheelCase> {};

TEST_P(ViewWheelTest, WheelZoomsInStepsAndNeverBelowZero)
{
    const WheelCase& c = GetParam();
    for (int rotation : c.rotations)
        Wheel(rotation, c.horizontal);
    if (c.zoom == 0.0f)
        EXPECT_EQ(canvas->Zoom(), 0.0f);
    else
        EXPECT_NEAR(canvas->Zoom(), c.zoom, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Wheel, ViewWheelTest,
    testing::Values(WheelCase{"one_step_up", {120}, false, 1.2f},
                    WheelCase{"any_magnitude_is_one_step", {1}, false, 1.2f},
                    WheelCase{"large_step_down", {-720}, false, 0.8f}, WheelCase{"zero_rotation", {0}, false, 1.0f},
                    WheelCase{"six_down_clamps_to_zero", {-120, -120, -120, -120, -120, -120}, false, 0.0f},
                    WheelCase{"up_from_zero", {-120, -120, -120, -120, -120, -120, -120, 120}, false, 0.2f},
                    WheelCase{"horizontal_ignored", {120, -120, 120}, true, 1.0f}),
    [](const testing::TestParamInfo<WheelCase>& info) { return std::string(info.param.name); });

// Five steps down from 1 leave a tiny positive scale (float arithmetic), not zero.
TEST_F(ViewCanvasTest, FiveStepsDownLeaveATinyPositiveZoom)
{
    for (int i = 0; i < 5; ++i)
        Wheel(-120);
    EXPECT_GT(canvas->Zoom(), 0.0f);
    EXPECT_LT(canvas->Zoom(), 1e-6f);
    // The face shrinks to (almost) a point: the view is background away from the centre.
    AddImage(FlatFace(2, 0.5, 0.0));
    current = 0;
    const wxImage shot = canvas->RenderToImage();
    EXPECT_TRUE(IsBackground(shot, kSide / 2 - 40, kSide / 2 - 40));
}

struct UploadCase {
    const char* name;
    int side;
    FREE_IMAGE_TYPE type;
    int bpp;
};

class ViewUploadTest : public ViewFixture, public testing::WithParamInterface<UploadCase> {};

// Any size becomes a 1024 x 1024 GL texture; each row is mirrored (the source's left edge ends
// at the texture's right edge); rows keep FreeImage's order (bottom first).
TEST_P(ViewUploadTest, TextureIsMirroredAt1024)
{
    const UploadCase& c = GetParam();
    Picture picture(MakePicture(c.side, c.type, c.bpp, QuadrantColour));
    ASSERT_TRUE(picture);
    canvas->UploadTexture(1, picture.get());
    const GlTexture texture = ReadTexture(canvas, 1);
    ASSERT_EQ(texture.width, 1024);
    ASSERT_EQ(texture.height, 1024);
    auto rgb = [&](int column, int row) {
        const unsigned char* t = texture.Texel(column, row);
        return wxColour(t[0], t[1], t[2]);
    };
    EXPECT_EQ(rgb(1000, 20), wxColour(255, 0, 0));    // source bottom-left: red
    EXPECT_EQ(rgb(20, 20), wxColour(0, 255, 0));      // source bottom-right: green
    EXPECT_EQ(rgb(1000, 1000), wxColour(0, 0, 255));  // source top-left: blue
    EXPECT_EQ(rgb(20, 1000), wxColour(255, 255, 255));
    EXPECT_EQ(rgb(1023, 0), wxColour(255, 0, 0));  // the very corners
    EXPECT_EQ(rgb(0, 1023), wxColour(255, 255, 255));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ViewUploadTest,
                         testing::Values(UploadCase{"rgba_512", 512, FIT_BITMAP, 32},
                                         UploadCase{"rgb_2048", 2048, FIT_BITMAP, 24},
                                         UploadCase{"float_rgb_512", 512, FIT_RGBF, 96},
                                         UploadCase{"float_rgba_2048", 2048, FIT_RGBAF, 128}),
                         [](const testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

// Float channels are scaled by 255, clamped to 0 .. 255 and truncated.
TEST_F(ViewCanvasTest, FloatTextureIsClampedAndTruncated)
{
    Picture picture(MakePicture(512, FIT_RGBF, 96, [](double fx, double) {
        return fx < 0.5 ? Colour{1.5f, -0.5f, 0.5f} : Colour{0.25f, 1.0f, 0.0f};
    }));
    canvas->UploadTexture(1, picture.get());
    const GlTexture texture = ReadTexture(canvas, 1);
    ASSERT_EQ(texture.width, 1024);
    const unsigned char* left = texture.Texel(1000, 500);  // mirrored: source left half
    const unsigned char* right = texture.Texel(20, 500);
    EXPECT_EQ((std::array<int, 3>{left[0], left[1], left[2]}), (std::array<int, 3>{255, 0, 127}));
    EXPECT_EQ((std::array<int, 3>{right[0], right[1], right[2]}), (std::array<int, 3>{63, 255, 0}));
}

// A null bitmap leaves the slot without a texture (the face drawn plain); a new upload replaces
// the texture.
TEST_F(ViewCanvasTest, NullBitmapLeavesNoTexture)
{
    AddImage(FlatFace(2, 0.5, 0.0));
    current = 0;
    Picture picture(MakePicture(64, FIT_BITMAP, 24, QuadrantColour));
    canvas->UploadTexture(1, picture.get());
    ASSERT_NE(canvas->TextureName(1), 0u);
    canvas->UploadTexture(1, nullptr);
    EXPECT_EQ(canvas->TextureName(1), 0u);
    const wxImage plain = canvas->RenderToImage();
    ASSERT_TRUE(plain.IsOk());
    const ClientPoint a = ProjectFacePoint(-0.25, -0.25, 0), b = ProjectFacePoint(0.25, 0.25, 0);
    for (const ClientPoint& p : {a, b}) {  // plain lit grey instead of red and white
        const wxColour c = PixelOf(plain, int(p.x), int(p.y));
        EXPECT_EQ(c.Red(), c.Green());
        EXPECT_EQ(c.Green(), c.Blue());
        EXPECT_GT(c.Red(), 60);
    }
    // Slots other than 0 and 1 are ignored.
    canvas->UploadTexture(2, picture.get());
    canvas->UploadTexture(-1, picture.get());
    EXPECT_EQ(canvas->TextureName(2), 0u);
}

// A texture dresses the face shown when it was uploaded: another face shown afterwards (a
// second image, the merged face) is drawn plain until its own texture comes, never with the
// texture of the face shown before; back on the first face, its texture is drawn again.
TEST_F(ViewCanvasTest, AFaceIsDrawnOnlyWithItsOwnTexture)
{
    AddImage(FlatFace(2, 0.5, 0.0));
    AddImage(FlatFace(2, 0.5, 0.0));
    merged = FlatFace(2, 0.5, 0.0);
    // Each face drawn plain (the merged face has no weight points).
    const auto draw = [this](int shown) {
        current = shown;
        return canvas->RenderToImage();
    };
    const auto same = [](const wxImage& a, const wxImage& b) {
        return a.IsOk() && b.IsOk() && memcmp(a.GetData(), b.GetData(), size_t(kSide) * kSide * 3) == 0;
    };
    const wxImage plain[] = {draw(0), draw(1), draw(kMergedResultImage)};
    const ClientPoint p = ProjectFacePoint(-0.25, -0.25, 0);
    const auto textured = [&](const wxImage& drawn, const wxImage& plainFace) {
        return ColourDistance(PixelOf(drawn, int(p.x), int(p.y)), PixelOf(plainFace, int(p.x), int(p.y))) > 40;
    };

    current = 0;
    Picture picture(MakePicture(64, FIT_BITMAP, 24, QuadrantColour));
    canvas->UploadTexture(1, picture.get());
    EXPECT_EQ(canvas->TextureFace(1), images[0]);
    const wxImage first = draw(0);
    ASSERT_TRUE(textured(first, plain[0])) << "the texture shows on the face";
    EXPECT_TRUE(same(draw(1), plain[1])) << "image 1 drawn with the texture of image 0";
    EXPECT_TRUE(same(draw(kMergedResultImage), plain[2])) << "the merged face drawn with the texture of image 0";
    EXPECT_TRUE(same(draw(0), first));

    // A texture uploaded for a face not shown yet is drawn once that face is shown.
    canvas->UploadTexture(1, picture.get(), &merged);
    EXPECT_TRUE(same(draw(0), plain[0]));
    EXPECT_TRUE(textured(draw(kMergedResultImage), plain[2]));
}

// Before the canvas is on screen the texels wait; the first draw uploads them.
TEST_F(ViewCanvasTest, UploadBeforeShownWaitsForTheFirstDraw)
{
    wxFrame* hidden = new wxFrame(nullptr, wxID_ANY, "hidden view", wxPoint(60, 60), wxSize(300, 300));
    ViewScene scene;
    WMGLCanvas* late = new WMGLCanvas(hidden, scene, wxID_ANY, wxPoint(0, 0), wxSize(200, 200));
    new wxWindow(hidden, wxID_ANY, wxPoint(290, 290), wxSize(1, 1));
    Picture picture(MakePicture(512, FIT_BITMAP, 32, QuadrantColour));
    late->UploadTexture(1, picture.get());
    late->Render();  // not shown: does nothing
    EXPECT_EQ(late->TextureName(1), 0u);
    EXPECT_FALSE(late->RenderToImage().IsOk());
    hidden->Show();
    ASSERT_TRUE(WaitFor([late] { return late->MakeContextCurrent(); }));
    late->Refresh();
    ASSERT_TRUE(WaitFor([late] { return late->TextureName(1) != 0; })) << "the first paint uploads";
    const GlTexture texture = ReadTexture(late, 1);
    ASSERT_EQ(texture.width, 1024);
    EXPECT_EQ(texture.Texel(1000, 20)[0], 255);
    hidden->Destroy();
    wxTheApp->ProcessIdle();
    Pump(20);
}

// A canvas with a side below one pixel draws nothing and survives every entry point.
TEST_F(ViewCanvasTest, ZeroSizeCanvasDoesNotDraw)
{
    AddImage(TwoLayerFace());
    current = 0;
    for (const wxSize& size : {wxSize(0, 0), wxSize(kSide, 0), wxSize(0, kSide)}) {
        canvas->SetSize(size);
        Pump(30);
        const wxSize client = canvas->GetClientSize();
        if (client.x >= 1 && client.y >= 1)
            continue;  // the toolkit kept a minimum size: nothing degenerate to test
        canvas->Render();
        EXPECT_FALSE(canvas->RenderToImage().IsOk());
        SendMouse(canvas, wxEVT_LEFT_DOWN, 0, 0, heldLeft);
        SendMouse(canvas, wxEVT_MOTION, 0, 0, heldRight);
        Wheel(120);
        canvas->Render();
        Picture picture(MakePicture(64, FIT_BITMAP, 24, QuadrantColour));
        canvas->UploadTexture(1, picture.get());
        EXPECT_NE(canvas->TextureName(1), 0u);
        EXPECT_FALSE(canvas->StrokePending());
    }
    EXPECT_DOUBLE_EQ(images[0]->face.facing[0], 0.5);
    canvas->SetSize(kSide, kSide);
    Pump(30);
    EXPECT_TRUE(canvas->RenderToImage().IsOk());
}

// What Render swaps to the screen is what RenderToImage returns.
TEST_F(ViewCanvasTest, ScreenShowsTheRenderedFrame)
{
    ShowQuadrantFace(64, 24);
    const wxImage rendered = canvas->RenderToImage();
    const wxImage screen = CaptureWindow(canvas);  // repaints, then reads the X screen
    ASSERT_EQ(screen.GetWidth(), kSide);
    int different = 0;
    for (int y = 0; y < kSide; y += 4)
        for (int x = 0; x < kSide; x += 4)
            different += ColourDistance(PixelOf(rendered, x, y), PixelOf(screen, x, y)) > 2 ? 1 : 0;
    EXPECT_EQ(different, 0);
}

// The white brush circle (radius brushRadius around the latest mouse event) is drawn while the
// real pointer is over the view, in physical pixels.
TEST_F(ViewCanvasTest, BrushCircleFollowsThePointerWhileOverTheView)
{
    const double scale = canvas->GetContentScaleFactor();
    canvas->SetBrushRadius(50);
    RealMoveTo(canvas, 150, 150);
    SendMouse(canvas, wxEVT_MOTION, 150, 150);
    const wxImage shot = canvas->RenderToImage();
    ASSERT_EQ(shot.GetWidth(), wxRound(kSide * scale));
    SavePng(shot, std::string(TESSAVANT_BIN_DIR) + "/../view3d_brush_circle.png");
    const int cx = int(150 * scale), cy = int(150 * scale), r = int(50 * scale);
    for (const wxPoint& p : {wxPoint(cx + r, cy), wxPoint(cx - r, cy), wxPoint(cx, cy + r), wxPoint(cx, cy - r)})
        EXPECT_TRUE(AnyPixelNear(shot, wxRect(p.x - 1, p.y - 1, 3, 3), *wxWHITE, 40)) << p.x << ", " << p.y;
    EXPECT_FALSE(AnyPixelNear(shot, wxRect(cx - r / 2, cy - r / 2, r, r), *wxWHITE, 40));
    // The pointer leaves: no circle, although the latest mouse event was inside.
    RealMoveTo(frame, 3, 3);
    EXPECT_FALSE(AnyPixelNear(canvas->RenderToImage(), wxRect(0, 0, shot.GetWidth(), shot.GetHeight()), *wxWHITE, 40));
}

// Under a content scale factor (ctest's view3d_tests.scaled runs this with GDK_SCALE=2) the view
// draws in physical pixels.
TEST_F(ViewCanvasTest, ScaledViewDrawsInPhysicalPixels)
{
    const double scale = canvas->GetContentScaleFactor();
    if (scale == 1.0)
        GTEST_SKIP() << "content scale 1; view3d_tests.scaled runs this under GDK_SCALE=2";
    const wxImage shot = canvas->RenderToImage();
    EXPECT_EQ(shot.GetWidth(), wxRound(canvas->GetClientSize().x * scale));
    EXPECT_EQ(shot.GetHeight(), wxRound(canvas->GetClientSize().y * scale));
    EXPECT_EQ(PixelOf(shot, shot.GetWidth() - 2, 2), ViewFixture::kBackground);
}
