// The 3D view of the real main window while the face it shows changes, with the real models
// on two photographs of different people: every picture the view draws (each of its paints is
// read back as it is drawn) shows a face with that face's own texture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/dcclient.h>

#include "tests/app/main_window_support.h"
#include "view3d/gl_canvas.h"
#include "widgets/image_strip.h"

namespace {

using apptest::MainWindow;

// Every picture the view draws while it lives, with the image it was drawn for: each paint of
// the view is drawn and read back at once (RenderToImage draws what Render draws).
class ViewPictures {
public:
    struct Picture {
        int current;
        wxImage image;
    };

    explicit ViewPictures(WMGLCanvas* canvas) : canvas_(canvas)
    {
        canvas_->Bind(wxEVT_PAINT, &ViewPictures::OnPaint, this);
    }
    ~ViewPictures() { canvas_->Unbind(wxEVT_PAINT, &ViewPictures::OnPaint, this); }

    std::vector<Picture> pictures;

private:
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(canvas_);
        const wxImage image = canvas_->RenderToImage();
        if (image.IsOk())
            pictures.push_back({currentImage, image});
    }

    WMGLCanvas* canvas_;
};

// Pixels whose colours differ by more than a rounding step.
int DifferingPixels(const wxImage& a, const wxImage& b)
{
    if (a.GetSize() != b.GetSize())
        return a.GetWidth() * a.GetHeight();
    int differing = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            differing += ColourDistance(PixelOf(a, x, y), PixelOf(b, x, y)) > 2 ? 1 : 0;
    return differing;
}

// "Match All" while the second photograph is shown ends on image 0: from the moment the view
// draws image 0's face, it draws it with image 0's texture, never with the texture of the
// image shown before.
TEST(MainWindowView, AtTheEndOfMatchAllImageZerosFaceComesWithItsOwnTexture)
{
    apptest::PhotographWindow opened("view");
    auto& [window, f, folder, photos] = opened;
    ASSERT_EQ(photos.size(), 3u);
    apptest::DropPhotographs(f, {photos[0], photos[1]}, 2);  // the astronaut, Grace Hopper
    window.Settle();
    // The pointer off the view: no brush circle in the pictures.
    RealMoveTo(f, f->GetClientSize().x - 10, f->GetClientSize().y - 10);
    window.Click(idMatchAll);
    ASSERT_EQ(sourceImages[0]->face.VertexCount(), 468u);
    ASSERT_EQ(sourceImages[1]->face.VertexCount(), 468u);
    MainWindow::ClickControl(sourceImages[1]->thumbnailButton);
    window.Settle();
    ASSERT_EQ(currentImage, 1);

    std::vector<ViewPictures::Picture> pictures;
    {
        ViewPictures view(f->glCanvas);
        window.Click(idMatchAll);
        window.Settle();
        pictures = view.pictures;
    }
    ASSERT_EQ(currentImage, 0);
    const wxImage own = f->glCanvas->RenderToImage();
    ASSERT_TRUE(own.IsOk());
    // Image 0's face with image 1's texture looks different: the comparison below can tell.
    f->glCanvas->UploadTexture(1, sourceImages[1]->texture);
    const wxImage other = f->glCanvas->RenderToImage();
    const int faceWithOtherTexture = DifferingPixels(own, other);
    ASSERT_GT(faceWithOtherTexture, 1000);

    int drawnForImageZero = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].current != 0)
            continue;
        ++drawnForImageZero;
        const int differing = DifferingPixels(pictures[i].image, own);
        EXPECT_LT(differing, faceWithOtherTexture / 20)
            << "picture " << i << " of " << pictures.size() << " shows image 0 otherwise than with its texture";
        if (differing >= faceWithOtherTexture / 20)
            SavePng(pictures[i].image, (apptest::ArtifactFolder() / "match_all_end_wrong_texture.png").string());
    }
    EXPECT_GT(drawnForImageZero, 0) << "the view never drew image 0";
}

}  // namespace
