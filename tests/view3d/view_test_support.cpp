/*
 * Builds the fixtures and test data the 3D view tests draw: grid meshes with one-based triangle
 * corners, FreeImage pictures filled from a colour function, and a read-back of a canvas texture
 * through GL. ViewFixture::SetUp swaps the theme's CE1bg for kBackground, shows a frame whose
 * canvas reads the fixture's images, current and merged through a ViewScene, and waits for a GL
 * context. TearDown destroys the frame and restores CE1bg. AddImage keeps each SourceImage alive
 * in owned, while images holds the raw pointers the canvas sees.
 */
#include <algorithm>

#include <wx/app.h>

#include "tests/widgets/gui_test_support.h"
#include "widgets/theme.h"

#include "tests/view3d/view_test_support.h"

#include <GL/gl.h>

namespace viewtest {

const wxColour ViewFixture::kBackground(30, 60, 90);

void AddGridLayer(ObjectMesh& mesh, int n, double extent, double z)
{
    // Index of the first appended vertex, so a second layer's corners point past the first layer's
    // vertices.
    const int first = static_cast<int>(mesh.x.size());
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            // With n of at least 2, s and t run 0 .. 1; for n = 9 and extent 0.4, column 4 gives s
            // = 0.5 and x = 0.
            const double s = double(column) / (n - 1), t = double(row) / (n - 1);
            mesh.x.push_back(-extent + 2 * extent * s);
            mesh.y.push_back(-extent + 2 * extent * t);
            mesh.z.push_back(z);
            mesh.u.push_back(s);
            mesh.v.push_back(t);
            mesh.hidden.push_back(1.0);
            mesh.facing.push_back(0.5);
        }
    }
    // Corners are one-based: row 0, column 0 is 1 in the first layer and 82 in TwoLayerFace's
    // second layer, where first is 81.
    auto corner = [&](int row, int column) { return first + row * n + column + 1; };
    auto triangle = [&](int a, int b, int c) {
        mesh.cornerCount.push_back(3);
        mesh.cornerVertex[0].push_back(a);
        mesh.cornerVertex[1].push_back(b);
        mesh.cornerVertex[2].push_back(c);
        // A triangle leaves the fourth corner slot at 0.
        mesh.cornerVertex[3].push_back(0);
    };
    for (int row = 0; row + 1 < n; ++row) {
        for (int column = 0; column + 1 < n; ++column) {
            // Each grid cell is split along its diagonal from (row, column) to (row + 1, column +
            // 1) into two triangles.
            triangle(corner(row, column), corner(row, column + 1), corner(row + 1, column + 1));
            triangle(corner(row, column), corner(row + 1, column + 1), corner(row + 1, column));
        }
    }
}

ObjectMesh FlatFace(int n, double extent, double z)
{
    ObjectMesh mesh;
    AddGridLayer(mesh, n, extent, z);
    return mesh;
}

ObjectMesh TwoLayerFace()
{
    ObjectMesh mesh;
    AddGridLayer(mesh, 9, 0.4, 0.2);
    AddGridLayer(mesh, 9, 0.4, -0.2);
    return mesh;
}

FIBITMAP* MakePicture(int side, FREE_IMAGE_TYPE type, int bpp, const std::function<Colour(double, double)>& colour)
{
    FIBITMAP* picture =
        type == FIT_BITMAP ? FreeImage_Allocate(side, side, bpp) : FreeImage_AllocateT(type, side, side);
    if (!picture)
        return nullptr;
    // Rounds and clamps to a byte: 0.5 gives lround(127.5) = 128, and 1.2 gives 255.
    auto byte = [](float c) { return static_cast<BYTE>(std::clamp(std::lround(c * 255.0f), 0L, 255L)); };
    for (int line = 0; line < side; ++line) {
        BYTE* bits = FreeImage_GetScanLine(picture, line);
        for (int column = 0; column < side; ++column) {
            // Samples at pixel centres: column 0 of a 400 pixel side gives 0.5 / 400 = 0.00125.
            const Colour c = colour((column + 0.5) / side, (line + 0.5) / side);
            if (type == FIT_RGBF) {
                reinterpret_cast<FIRGBF*>(bits)[column] = {c.r, c.g, c.b};
            } else if (type == FIT_RGBAF) {
                reinterpret_cast<FIRGBAF*>(bits)[column] = {c.r, c.g, c.b, 1.0f};
            } else {
                // bpp / 8 bytes per pixel, and the FI_RGBA indices give FreeImage's channel order.
                BYTE* pixel = bits + column * (bpp / 8);
                pixel[FI_RGBA_RED] = byte(c.r);
                pixel[FI_RGBA_GREEN] = byte(c.g);
                pixel[FI_RGBA_BLUE] = byte(c.b);
                if (bpp == 32)
                    pixel[FI_RGBA_ALPHA] = 255;
            }
        }
    }
    return picture;
}

Colour QuadrantColour(double fx, double fy)
{
    if (fy < 0.5)
        return fx < 0.5 ? Colour{1, 0, 0} : Colour{0, 1, 0};
    return fx < 0.5 ? Colour{0, 0, 1} : Colour{1, 1, 1};
}

GlTexture ReadTexture(WMGLCanvas* canvas, int slot)
{
    GlTexture texture;
    // Without a current context or a texture name in the slot, the result is 0 x 0 with no bytes.
    if (!canvas->MakeContextCurrent() || canvas->TextureName(slot) == 0)
        return texture;
    glBindTexture(GL_TEXTURE_2D, canvas->TextureName(slot));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &texture.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &texture.height);
    texture.rgb.resize(size_t(texture.width) * size_t(texture.height) * 3);
    // Byte alignment keeps rows of width x 3 bytes unpadded, matching the size of rgb.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texture.rgb.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void ViewFixture::SetUp()
{
    // Kept so that TearDown can put the theme colour back.
    savedBackground = CE1bg;
    CE1bg = kBackground;
    frame = new wxFrame(nullptr, wxID_ANY, "view test", wxPoint(40, 40), wxDefaultSize);
    frame->SetClientSize(kSide + 20, kSide + 20);
    ViewScene scene;
    scene.images = &images;
    scene.currentImage = &current;
    scene.mergedFace = &merged;
    canvas = new WMGLCanvas(frame, scene, wxID_ANY, wxPoint(10, 10), wxSize(kSide, kSide));
    // A second child keeps the frame from stretching the canvas over its client area.
    new wxWindow(frame, wxID_ANY, wxPoint(kSide + 19, kSide + 19), wxSize(1, 1));
    frame->Bind(EVT_WEIGHT_STROKE, [this](wxCommandEvent& event) {
        strokes.push_back({event.GetInt(), event.GetExtraLong()});
    });
    frame->Show();
    ASSERT_TRUE(WaitFor([this] { return canvas->MakeContextCurrent(); })) << "no GL context on the shown canvas";
    // Park the real pointer on the frame beside the canvas: the brush circle follows it.
    RealMoveTo(frame, 3, 3);
    Pump(50);
}

void ViewFixture::TearDown()
{
    if (frame) {
        frame->Destroy();
        // Lets the frame's pending destruction run before the next test starts.
        wxTheApp->ProcessIdle();
        Pump(20);
    }
    CE1bg = savedBackground;
}

SourceImage* ViewFixture::AddImage(const ObjectMesh& face)
{
    owned.push_back(std::make_unique<SourceImage>());
    owned.back()->face = face;
    images.push_back(owned.back().get());
    return images.back();
}

void ViewFixture::ShowQuadrantFace(int side, int bpp)
{
    AddImage(FlatFace(2, 0.5, 0.0));
    // The image just added, at the end of images, becomes the current one.
    current = static_cast<int>(images.size()) - 1;
    // Picture unloads the bitmap when this function returns.
    Picture texture(MakePicture(side, FIT_BITMAP, bpp, QuadrantColour));
    canvas->UploadTexture(1, texture.get());
}

void ViewFixture::Wheel(int rotation, bool horizontal)
{
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.SetEventObject(canvas);
    event.SetPosition(wxPoint(kSide / 2, kSide / 2));
    event.m_wheelRotation = rotation;
    // With a delta of 120, a rotation of 120 is one notch.
    event.m_wheelDelta = 120;
    event.m_wheelAxis = horizontal ? wxMOUSE_WHEEL_HORIZONTAL : wxMOUSE_WHEEL_VERTICAL;
    canvas->GetEventHandler()->ProcessEvent(event);
}

}  // namespace viewtest
