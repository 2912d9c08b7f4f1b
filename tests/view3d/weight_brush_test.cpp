// The weight brush in the drawn view: a synthetic two-layer face (a front sheet hiding a back
// sheet) is painted through mouse events and the next draw. Which vertices are inside the circle
// comes from the pinhole oracle of the test support, not from GL.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "tests/view3d/view_test_support.h"
#include "tests/widgets/gui_test_support.h"

using namespace viewtest;

namespace {

// Vertices of face whose projection lies within radius of the client point (x, y); fails the
// test when one lies so close to the circle that the oracle and GL could disagree.
std::set<int> InsideCircle(const ObjectMesh& face, double x, double y, double radius, int first, int count)
{
    std::set<int> inside;
    for (int i = first; i < first + count; ++i) {
        const ClientPoint p = ProjectFacePoint(face.x[i], face.y[i], face.z[i]);
        const double d = std::hypot(p.x - x, p.y - y);
        EXPECT_GT(std::abs(d - radius), 0.02) << "vertex " << i << " lies on the circle: choose other test data";
        if (d <= radius)
            inside.insert(i);
    }
    return inside;
}

std::set<int> Painted(const ObjectMesh& face)
{
    std::set<int> painted;
    for (size_t i = 0; i < face.facing.size(); ++i)
        if (face.facing[i] != 0.5 || face.hidden[i] != 1.0)
            painted.insert(int(i));
    return painted;
}

}  // namespace

class WeightBrushTest : public ViewFixture {
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        image = AddImage(TwoLayerFace());
        current = 0;
    }
    // A left click at (x, y), then the draw that applies it.
    void Click(int x, int y, bool alt = false)
    {
        SendMouse(canvas, wxEVT_LEFT_DOWN, x, y, heldLeft, alt);
        canvas->Render();
    }
    SourceImage* image = nullptr;
};

struct OpacityCase {
    const char* name;
    double opacity;
    bool alt;
    double facing;  // written into the painted vertices
    double hidden;  // their hidden afterwards (1 before)
};

class BrushOpacityTest : public WeightBrushTest, public testing::WithParamInterface<OpacityCase> {};

TEST_P(BrushOpacityTest, WritesTheOpacityOrItsInverse)
{
    const OpacityCase& c = GetParam();
    canvas->SetBrushOpacity(c.opacity);
    canvas->SetBrushRadius(30);
    Click(kSide / 2, kSide / 2, c.alt);
    // Front centre and its four neighbours (26.8 pixels away) are inside 30 pixels; the back
    // sheet is behind the surface under the pointer.
    const std::set<int> expected = InsideCircle(image->face, kSide / 2, kSide / 2, 30, 0, kLayerVertices);
    ASSERT_EQ(expected.size(), 5u);
    for (int i = 0; i < 2 * kLayerVertices; ++i) {
        const bool painted = expected.count(i) > 0;
        EXPECT_DOUBLE_EQ(image->face.facing[size_t(i)], painted ? c.facing : 0.5) << "vertex " << i;
        EXPECT_DOUBLE_EQ(image->face.hidden[size_t(i)], painted ? c.hidden : 1.0) << "vertex " << i;
    }
    EXPECT_FALSE(canvas->StrokePending());
}

INSTANTIATE_TEST_SUITE_P(Opacity, BrushOpacityTest,
                         testing::Values(OpacityCase{"full", 1.0, false, 1.0, 0.0},
                                         OpacityCase{"full_alt_keeps_hidden", 1.0, true, 0.0, 1.0},
                                         OpacityCase{"partial", 0.3, false, 0.3, 0.0},
                                         OpacityCase{"partial_alt", 0.3, true, 0.7, 0.0},
                                         OpacityCase{"zero_keeps_hidden", 0.0, false, 0.0, 1.0},
                                         OpacityCase{"zero_alt", 0.0, true, 1.0, 0.0},
                                         OpacityCase{"above_one_clamped", 500.0, false, 1.0, 0.0},
                                         OpacityCase{"below_zero_clamped_alt", -0.5, true, 1.0, 0.0}),
                         [](const testing::TestParamInfo<OpacityCase>& info) { return std::string(info.param.name); });

// Only vertices inside the circle and in front of the surface under the pointer are painted.
TEST_F(WeightBrushTest, PaintsInsideTheCircleAndInFrontOnly)
{
    canvas->SetBrushRadius(75);
    Click(180, 215);
    const std::set<int> front = InsideCircle(image->face, 180, 215, 75, 0, kLayerVertices);
    InsideCircle(image->face, 180, 215, 75, kLayerVertices, kLayerVertices);  // margin check only
    EXPECT_GT(front.size(), 10u);
    EXPECT_EQ(Painted(image->face), front);
}

// Beside the face the depth buffer holds the cleared depth: the whole circle is painted, the
// back sheet included.
TEST_F(WeightBrushTest, ClickBesideTheFacePaintsEveryVertexInTheCircle)
{
    canvas->SetBrushRadius(70);
    const ClientPoint edge = ProjectFacePoint(0.4, 0.0, 0.2);
    const int x = int(edge.x) + 33, y = kSide / 2 + 3;
    Click(x, y);
    std::set<int> expected = InsideCircle(image->face, x, y, 70, 0, kLayerVertices);
    const std::set<int> back = InsideCircle(image->face, x, y, 70, kLayerVertices, kLayerVertices);
    ASSERT_FALSE(back.empty());
    expected.insert(back.begin(), back.end());
    EXPECT_EQ(Painted(image->face), expected);
}

// A radius below one pixel paints only the vertex under the pointer: the front centre vertex
// projects onto the middle of the view.
TEST_F(WeightBrushTest, TinyRadiusPaintsTheVertexUnderThePointer)
{
    const int centre = 4 * 9 + 4;  // front sheet, row 4, column 4: (0, 0, 0.2)
    canvas->SetBrushRadius(0.5);
    Click(kSide / 2, kSide / 2);
    EXPECT_EQ(Painted(image->face), std::set<int>{centre});
}

// The depth is read at the pointer's own pixel: on the first row of the face below its top
// edge, the row above (background) must not be taken, or the back sheet would be painted.
TEST_F(WeightBrushTest, DepthIsReadAtThePointersOwnRow)
{
    const int x = int(ProjectFacePoint(0.05, 0, 0.2).x);  // between two columns of weight points
    const wxImage shot = canvas->RenderToImage();
    int top = -1;
    for (int y = 0; y < kSide / 2 && top < 0; ++y)
        if (PixelOf(shot, x, y) != ViewFixture::kBackground)
            top = y;
    ASSERT_GT(top, 0);
    canvas->SetBrushRadius(30);
    Click(x, top);
    const std::set<int> front = InsideCircle(image->face, x, top, 30, 0, kLayerVertices);
    ASSERT_FALSE(InsideCircle(image->face, x, top, 30, kLayerVertices, kLayerVertices).empty());
    EXPECT_EQ(Painted(image->face), front);
}

// GTK sends drag motions from outside the canvas: the brush acts only inside it.
TEST_F(WeightBrushTest, PointerOutsideTheCanvasPaintsNothing)
{
    canvas->SetBrushRadius(150);
    for (const wxPoint& p :
         {wxPoint(-1, 200), wxPoint(200, -1), wxPoint(kSide, 200), wxPoint(200, kSide), wxPoint(-40, -40)}) {
        SendMouse(canvas, wxEVT_MOTION, p.x, p.y, heldLeft);
        canvas->Render();
        EXPECT_TRUE(Painted(image->face).empty()) << p.x << ", " << p.y;
        EXPECT_FALSE(canvas->StrokePending());
    }
    EXPECT_TRUE(strokes.empty());
}

// A stroke belongs to the face shown when it was made: one made over the merged face, or whose
// image is replaced before the next draw, is dropped instead of painting another face later.
TEST_F(WeightBrushTest, StrokeIsDroppedWhenTheShownFaceChanges)
{
    merged = TwoLayerFace();
    SourceImage* second = AddImage(TwoLayerFace());
    canvas->SetBrushRadius(100);

    current = kMergedResultImage;
    Click(kSide / 2, kSide / 2);
    current = 0;
    canvas->Render();
    EXPECT_TRUE(Painted(image->face).empty());
    EXPECT_TRUE(Painted(merged).empty());

    current = 0;
    SendMouse(canvas, wxEVT_LEFT_DOWN, kSide / 2, kSide / 2, heldLeft);
    current = 1;
    canvas->Render();
    current = 0;
    canvas->Render();
    EXPECT_TRUE(Painted(image->face).empty());
    EXPECT_TRUE(Painted(second->face).empty());

    current = -1;
    SendMouse(canvas, wxEVT_LEFT_DOWN, kSide / 2, kSide / 2, heldLeft);
    EXPECT_FALSE(canvas->StrokePending());
    current = 0;
    canvas->Render();
    EXPECT_TRUE(Painted(image->face).empty());
    Pump(30);
    EXPECT_TRUE(strokes.empty());
}

// Several requests between two draws are one application at the latest position; the window
// hears of each application through the stroke event.
TEST_F(WeightBrushTest, DragAppliesOncePerDrawAndTellsTheWindow)
{
    canvas->SetBrushRadius(10);
    SendMouse(canvas, wxEVT_LEFT_DOWN, 120, 120, heldLeft);
    SendMouse(canvas, wxEVT_MOTION, kSide / 2, kSide / 2, heldLeft);
    canvas->Render();
    const int centre = 4 * 9 + 4;
    EXPECT_EQ(Painted(image->face), std::set<int>{centre});
    canvas->Render();  // nothing pending any more
    Pump(30);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].image, 0);
    EXPECT_EQ(strokes[0].painted, 1);
}

// The grey points show (1 - hidden) x facing clamped to [0, 1], half transparent: hidden 1 is
// black whatever the facing, facing above 1 is white. Sampled just beside the face's edge, where
// the points of the edge vertices stick out over the background (two rows above the horizon,
// where the grid is seen edge-on).
TEST_F(WeightBrushTest, WeightPointsShowTheBakeWeight)
{
    ObjectMesh& face = image->face;
    const int rightEdge = 4 * 9 + 8, leftEdge = 4 * 9;
    face.hidden[rightEdge] = 0.0;
    face.facing[rightEdge] = 7.0;  // white
    face.hidden[leftEdge] = 1.0;
    face.facing[leftEdge] = 1.0;  // black
    const wxImage shot = canvas->RenderToImage();
    const ClientPoint r = ProjectFacePoint(0.4, 0, 0.2), l = ProjectFacePoint(-0.4, 0, 0.2);
    auto over = [](double grey, int background) { return int(0.5 * grey * 255 + 0.5 * background); };
    const wxColour bg = ViewFixture::kBackground;
    const wxColour white = PixelOf(shot, int(r.x) + 2, int(r.y) - 2);
    const wxColour black = PixelOf(shot, int(l.x) - 2, int(l.y) - 2);
    EXPECT_LE(ColourDistance(white, wxColour(over(1, bg.Red()), over(1, bg.Green()), over(1, bg.Blue()))), 2);
    EXPECT_LE(ColourDistance(black, wxColour(over(0, bg.Red()), over(0, bg.Green()), over(0, bg.Blue()))), 2);
    face.hidden[rightEdge] = 0.25;
    face.facing[rightEdge] = 0.8;  // 0.6
    const wxColour grey = PixelOf(canvas->RenderToImage(), int(r.x) + 2, int(r.y) - 2);
    EXPECT_LE(ColourDistance(grey, wxColour(over(0.6, bg.Red()), over(0.6, bg.Green()), over(0.6, bg.Blue()))), 2);
}
