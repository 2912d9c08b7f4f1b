// Helpers of the 3D view tests: a shown frame holding a WMGLCanvas of known size over test
// data, synthetic faces and textures, and the view's camera as plain pinhole arithmetic (an
// oracle independent of GL) for where a face point lands on the canvas.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "core/object_mesh.h"
#include "core/source_image.h"
#include "tests/widgets/gui_test_support.h"
#include "view3d/gl_canvas.h"

// Last: FreeImage defines _WINDOWS_, which the toolkit's headers take for windows.h.
#include <FreeImage.h>

namespace viewtest {

// Side of the test canvas in pixels (square, so the aspect ratio is 1).
constexpr int kSide = 400;

// Where face point (x, y, z) lands in client pixels (y downwards) for a view of side x side
// pixels at the given zoom with no rotation: the camera looks from 2 units in front of the
// origin along -z with a 45 degree vertical field of view.
struct ClientPoint {
    double x, y;
};
inline ClientPoint ProjectFacePoint(double x, double y, double z, double zoom = 1.0, int side = kSide)
{
    const double focal = 1.0 / std::tan(22.5 * M_PI / 180.0);
    const double half = side / 2.0;
    const double distance = 2.0 - zoom * z;
    return {half + focal * zoom * x / distance * half, half - focal * zoom * y / distance * half};
}

// Appends an n x n grid of vertices at depth z spanning [-extent, extent] in x and y, split into
// triangles (one-based corners), with u, v running 0 .. 1 across the grid (v = 0 at the bottom),
// hidden 1 and facing 0.5 on every vertex.
void AddGridLayer(ObjectMesh& mesh, int n, double extent, double z);

// One layer: a flat face of n x n vertices at depth z.
ObjectMesh FlatFace(int n, double extent, double z);

// Two layers of 9 x 9 vertices spanning [-0.4, 0.4]: the front one at z = +0.2 (towards the
// viewer), the back one at z = -0.2, hidden behind it. Vertices 0 .. 80 are the front layer.
ObjectMesh TwoLayerFace();
constexpr int kLayerVertices = 81;

// A FreeImage picture side x side of the given type (FIT_BITMAP with bpp 24 or 32, FIT_RGBF,
// FIT_RGBAF) whose pixel (column fx, scan line fy, both as fractions 0 .. 1 of the side, scan
// line 0 at the bottom) has colour(fx, fy) (0 .. 1 channels; 8-bit types store round(c x 255)
// clamped).
struct Colour {
    float r, g, b;
};
FIBITMAP* MakePicture(int side, FREE_IMAGE_TYPE type, int bpp, const std::function<Colour(double, double)>& colour);

// The quadrant picture: bottom-left red, bottom-right green, top-left blue, top-right white.
Colour QuadrantColour(double fx, double fy);

struct FreeImageDeleter {
    void operator()(FIBITMAP* bitmap) const
    {
        if (bitmap)
            FreeImage_Unload(bitmap);
    }
};
using Picture = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

// The texture of a canvas slot as GL holds it: width, height and RGB bytes, row 0 at the bottom.
struct GlTexture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* Texel(int column, int row) const
    {
        return &rgb[(size_t(row) * size_t(width) + size_t(column)) * 3];
    }
};
GlTexture ReadTexture(WMGLCanvas* canvas, int slot);

// One stroke event as the frame saw it.
struct SeenStroke {
    int image;
    long painted;
};

// A shown frame with a kSide x kSide canvas at (10, 10) over the fixture's own images, current
// index and merged face. The theme's CE1bg is a distinctive colour during the test. The real
// pointer is parked outside the canvas so that no brush circle is drawn.
class ViewFixture : public testing::Test {
public:
    static const wxColour kBackground;  // CE1bg during the test

protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a source image with the given face (owned by the fixture).
    SourceImage* AddImage(const ObjectMesh& face);

    // Makes a flat face (FlatFace(2, 0.5, 0.0)) the current image and uploads a side x side
    // picture of bpp bits in QuadrantColour as texture 1.
    void ShowQuadrantFace(int side, int bpp);

    // Sends a wheel event (vertical unless horizontal is set).
    void Wheel(int rotation, bool horizontal = false);

    wxFrame* frame = nullptr;
    WMGLCanvas* canvas = nullptr;
    std::vector<std::unique_ptr<SourceImage>> owned;
    std::vector<SourceImage*> images;
    int current = kNoCurrentImage;
    ObjectMesh merged;
    std::vector<SeenStroke> strokes;
    wxColour savedBackground;
};

}  // namespace viewtest
