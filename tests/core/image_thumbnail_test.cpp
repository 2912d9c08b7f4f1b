// The record thumbnail: 128 x 128 RGB, picture scaled down (never up) into the top-left corner,
// upright, rest black; made from files through SourceImage::LoadFile.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/source_image.h"
#include "image_test_support.h"

namespace {

using imagetest::Rgb;
using imagetest::TempDir;

// Expected colours as 8-bit red, green and blue; kBlack is also the fill the thumbnail must have
// outside the picture's corner.
const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kBlack{0, 0, 0};

// Compares the first three bytes at p as red, green and blue, each within tolerance; a tolerance
// of 0 asks for an exact match, and p must point at three readable bytes.
bool Near(const unsigned char* p, Rgb c, int tolerance)
{
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

// Every thumbnail pixel outside the w x h top-left corner must be black.
int NonBlackOutside(const Thumbnail& t, int w, int h)
{
    // It counts rather than stopping at the first hit, so a failure shows how many pixels leaked;
    // a pixel counts when its column or its row lies past the corner, so the checked area is the
    // L-shape to the right of and below the picture.
    int count = 0;
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            if ((x >= w || y >= h) && !Near(t.Pixel(x, y), kBlack, 0)) {
                ++count;
            }
        }
    }
    return count;
}

// A thumbnail coordinate and the colour expected there.
struct Probe {
    int x, y;
    Rgb colour;
};

struct ThumbCase {
    const char* name;
    int width, height;                    // the photograph
    std::function<Rgb(int, int)> colour;  // its colour at (x, y from the top)
    int shownWidth, shownHeight;          // the picture's size inside the thumbnail
    std::vector<Probe> probes;            // thumbnail pixels to check (away from edges)
};

class ImageThumbnail : public ::testing::Test {
protected:
    void SetUp() override { InitFreeImage(); }
    imagetest::WxBase wx_;
    TempDir dir_;
};

TEST_F(ImageThumbnail, PictureSitsUprightInTheTopLeftCornerAtMost128)
{
    // Worked numbers: 400 x 200 scales by 128 / 400 = 0.32 to 128 x 64, so the red-green split at
    // column 200 lands at column 64 and the blue from row 100 starts at row 32. 200 x 400 gives 64
    // x 128, with the split at row 64. 256 x 256 halves to 128 x 128, and red at row 5 with blue
    // at row 122 shows the picture is not flipped.
    const std::vector<ThumbCase> cases = {
        {"400 x 200: top 64 rows at 128 x 64, lower rows black",
         400,
         200,
         [](int x, int y) { return y < 100 ? (x < 200 ? kRed : kGreen) : kBlue; },
         128,
         64,
         {{10, 5, kRed}, {118, 5, kGreen}, {10, 58, kBlue}, {118, 58, kBlue}}},
        {"200 x 400: left 64 columns",
         200,
         400,
         [](int, int y) { return y < 200 ? kRed : kBlue; },
         64,
         128,
         {{30, 10, kRed}, {30, 120, kBlue}}},
        {"red top half, blue bottom half shows red at the top",
         256,
         256,
         [](int, int y) { return y < 128 ? kRed : kBlue; },
         128,
         128,
         {{64, 5, kRed}, {64, 122, kBlue}}},
    };
    for (const ThumbCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file before it is loaded.
        const std::string path = dir_.File("photo.png");
        imagetest::SaveAndUnload(imagetest::MakeRgbBitmap(c.width, c.height, c.colour), FIF_PNG, path);
        SourceImage record;
        record.LoadFile(path, -1, -1);
        // A loaded value of 1 means the file was read and the thumbnail made.
        ASSERT_EQ(record.loaded, 1);
        const Thumbnail& t = record.thumbnail;
        ASSERT_TRUE(t.IsOk());
        ASSERT_EQ(t.width, kThumbnailSide);
        ASSERT_EQ(t.height, kThumbnailSide);
        for (const Probe& p : c.probes) {
            const unsigned char* got = t.Pixel(p.x, p.y);
            // A tolerance of 8 allows for resampling, even though the probes lie away from colour
            // edges.
            EXPECT_TRUE(Near(got, p.colour, 8)) << "thumbnail (" << p.x << ", " << p.y << ") is " << int(got[0]) << " "
                                                << int(got[1]) << " " << int(got[2]);
        }
        // The picture fills its corner up to the last row and column, and nothing else shows.
        EXPECT_FALSE(Near(t.Pixel(c.shownWidth - 1, c.shownHeight - 1), kBlack, 0));
        EXPECT_EQ(NonBlackOutside(t, c.shownWidth, c.shownHeight), 0);
    }
}

TEST_F(ImageThumbnail, SmallPhotographIsNotEnlarged)
{
    // Every pixel distinct, so any scaling or shift shows.
    auto colour = [](int x, int y) { return Rgb{x * 2, y * 3, 100 + (x + y) % 50}; };
    const std::string path = dir_.File("small.png");
    imagetest::SaveAndUnload(imagetest::MakeRgbBitmap(100, 80, colour), FIF_PNG, path);
    SourceImage record;
    record.LoadFile(path, -1, -1);
    ASSERT_EQ(record.loaded, 1);
    const Thumbnail& t = record.thumbnail;
    ASSERT_TRUE(t.IsOk());
    // Every one of the 100 x 80 pixels must match exactly at its own coordinate, so any resampling
    // or offset adds to wrong.
    int wrong = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 100; ++x) {
            wrong += Near(t.Pixel(x, y), colour(x, y), 0) ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(NonBlackOutside(t, 100, 80), 0);
}

// Grey, palette, 16-bit, float and alpha photographs larger than the thumbnail: the scaled
// picture still shows its colours (alpha ignored), not black.
TEST_F(ImageThumbnail, EveryPixelKindShowsItsColours)
{
    struct Case {
        const char* name;
        const char* fileName;
        FREE_IMAGE_FORMAT format;
        std::function<FIBITMAP*()> make;
        Rgb top, bottom;
    };
    constexpr int w = 300, h = 200;
    // fill writes scanlines directly, and scanline 0 is the picture's bottom row, so the upper
    // half of the picture gets the top value.
    auto fill = [](FIBITMAP* b, std::function<void(BYTE * line, int x, bool top)> put) {
        for (int y = 0; y < h; ++y) {
            BYTE* line = FreeImage_GetScanLine(b, y);
            for (int x = 0; x < w; ++x) {
                put(line, x, y >= h / 2);  // scanline 0 is the bottom
            }
        }
        return b;
    };
    const std::vector<Case> cases = {
        {"8-bit grey",
         "grey.png",
         FIF_PNG,
         [&] {
             FIBITMAP* b = FreeImage_Allocate(w, h, 8);
             RGBQUAD* pal = FreeImage_GetPalette(b);
             // An identity grey palette, so index i shows as grey level i.
             for (int i = 0; i < 256; ++i)
                 pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
             return fill(b, [](BYTE* line, int x, bool top) { line[x] = top ? 200 : 40; });
         },
         {200, 200, 200},
         {40, 40, 40}},
        {"8-bit palette", "palette.png", FIF_PNG,
         [&] {
             FIBITMAP* b = FreeImage_Allocate(w, h, 8);
             RGBQUAD* pal = FreeImage_GetPalette(b);
             pal[0] = RGBQUAD{0, 0, 255, 0};  // blue, green, red, reserved: red
             pal[1] = RGBQUAD{255, 0, 0, 0};  // blue
             return fill(b, [](BYTE* line, int x, bool top) { line[x] = top ? 0 : 1; });
         },
         kRed, kBlue},
        {"16-bit grey",
         "grey16.png",
         FIF_PNG,
         [&] {
             // With linear scaling to 8 bits, 60000 / 65535 * 255 is about 233.5 and 5000 gives
             // about 19.5, which are the expected 233 and 19 within a tolerance of 2.
             return fill(FreeImage_AllocateT(FIT_UINT16, w, h),
                         [](BYTE* line, int x, bool top) { reinterpret_cast<WORD*>(line)[x] = top ? 60000 : 5000; });
         },
         {233, 233, 233},
         {19, 19, 19}},
        {"96-bit float", "float.tif", FIF_TIFF,
         [&] {
             return fill(FreeImage_AllocateT(FIT_RGBF, w, h), [](BYTE* line, int x, bool top) {
                 reinterpret_cast<FIRGBF*>(line)[x] = top ? FIRGBF{1.0f, 0.0f, 0.0f} : FIRGBF{0.0f, 0.0f, 1.0f};
             });
         },
         kRed, kBlue},
        {"32-bit with transparent pixels", "alpha.png", FIF_PNG,
         [&] {
             // The top half is red with alpha 0, fully transparent, yet red is still expected, so
             // a thumbnail that applied alpha would fail here.
             return fill(FreeImage_Allocate(w, h, 32), [](BYTE* line, int x, bool top) {
                 reinterpret_cast<RGBQUAD*>(line)[x] = top ? RGBQUAD{0, 0, 255, 0} : RGBQUAD{255, 0, 0, 255};
             });
         },
         kRed, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.fileName);
        // The float case is written as TIFF because PNG holds no floating-point samples.
        imagetest::SaveAndUnload(c.make(), c.format, path);
        SourceImage record;
        record.LoadFile(path, -1, -1);
        ASSERT_EQ(record.loaded, 1);
        const Thumbnail& t = record.thumbnail;
        ASSERT_TRUE(t.IsOk());
        // 300 x 200 shows as 128 x 85.
        const unsigned char* top = t.Pixel(64, 10);
        // 200 rows scale to about 85.3, so row 10 lies in the top half and row 75 in the bottom
        // half.
        const unsigned char* bottom = t.Pixel(64, 75);
        EXPECT_TRUE(Near(top, c.top, 2)) << int(top[0]) << " " << int(top[1]) << " " << int(top[2]);
        EXPECT_TRUE(Near(bottom, c.bottom, 2)) << int(bottom[0]) << " " << int(bottom[1]) << " " << int(bottom[2]);
        // The rows past the corner are checked from row 86, leaving room for the partial 86th row
        // that 85.3 rounds up to.
        EXPECT_EQ(NonBlackOutside(t, 128, 86), 0);
    }
}

}  // namespace
