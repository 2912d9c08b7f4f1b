// Image files: loading photographs of every bit depth through SourceImage::LoadFile, the
// matrix conversions the face pipelines take, snapshots, and bad files.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/source_image.h"
#include "face/image_matrix.h"
#include "tests/core/image_test_support.h"

namespace {

using imagetest::LogCatcher;
using imagetest::Rgb;
using imagetest::TempDir;

// The test picture is 32 × 16, smaller than the 128-pixel thumbnail named later, so thumbnail
// pixels can be read at picture coordinates without scaling; the even sides split into four equal
// 16 × 8 blocks.
constexpr int kWidth = 32;
constexpr int kHeight = 16;

// The test picture is four blocks: top-left, top-right, bottom-left, bottom-right.
int BlockOf(int x, int yTop)
{
    // Block numbers run 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right, counting from the
    // top row; for example x = 20, yTop = 3 gives 0 + 1 = 1, the top-right block.
    return (yTop < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1);
}

// Writes value(block) into every pixel of bitmap (any type), block taken at (x, yTop).
template <typename T, typename Value>
void FillBlocks(FIBITMAP* bitmap, Value value)
{
    // T is the pixel's storage type (BYTE, WORD, RGBQUAD, FIRGB16, float and so on), so one loop
    // fills every whole-pixel layout; it does not fit the 4-bit and 1-bit layouts, which pack
    // several pixels into a byte.
    for (int yTop = 0; yTop < kHeight; ++yTop) {
        // FreeImage stores scanlines bottom-up, so the top row yTop = 0 lives in scanline 15;
        // writing through this flip keeps block 0 at the visual top-left.
        T* line = reinterpret_cast<T*>(FreeImage_GetScanLine(bitmap, kHeight - 1 - yTop));
        for (int x = 0; x < kWidth; ++x) {
            line[x] = value(BlockOf(x, yTop));
        }
    }
}

// 4-bit pixels: two per byte, high nibble first.
void FillBlocks4(FIBITMAP* bitmap, const int* indexOfBlock)
{
    // Writes one palette index per pixel, looked up from the block the pixel falls in.
    for (int yTop = 0; yTop < kHeight; ++yTop) {
        BYTE* line = FreeImage_GetScanLine(bitmap, kHeight - 1 - yTop);
        for (int x = 0; x < kWidth; ++x) {
            const int index = indexOfBlock[BlockOf(x, yTop)];
            // Each byte holds pixels 2n and 2n+1; for example x = 5 lands in byte 2, in its low
            // nibble.
            BYTE& byte = line[x / 2];
            // Each write keeps the other nibble of the byte, so filling the two pixels of a byte
            // in either order leaves both set.
            byte = (x % 2 == 0) ? BYTE((byte & 0x0F) | (index << 4)) : BYTE((byte & 0xF0) | index);
        }
    }
}

// 1-bit pixels, eight per byte with the leftmost pixel in the top bit; bitOfBlock gives the
// palette index (0 or 1) of each block.
void FillBlocks1(FIBITMAP* bitmap, const int* bitOfBlock)
{
    for (int yTop = 0; yTop < kHeight; ++yTop) {
        BYTE* line = FreeImage_GetScanLine(bitmap, kHeight - 1 - yTop);
        for (int x = 0; x < kWidth; ++x) {
            if (bitOfBlock[BlockOf(x, yTop)]) {
                // For x = 10 this sets byte 1 with mask 0x80 >> 2 = 0x20; the else branch clears
                // the same bit, so whatever the bitmap held before does not matter.
                line[x / 8] |= BYTE(0x80 >> (x % 8));
            } else {
                line[x / 8] &= BYTE(~(0x80 >> (x % 8)));
            }
        }
    }
}

// Copies colours into the first entries of the bitmap's palette and leaves any later entries as
// they were; the caller must give no more colours than the palette holds (2 for 1-bit, 16 for
// 4-bit).
void SetPalette(FIBITMAP* bitmap, const std::vector<Rgb>& colours)
{
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (size_t i = 0; i < colours.size(); ++i) {
        palette[i].rgbRed = BYTE(colours[i].r);
        palette[i].rgbGreen = BYTE(colours[i].g);
        palette[i].rgbBlue = BYTE(colours[i].b);
        palette[i].rgbReserved = 0;
    }
}

// A linear palette where index i shows grey i; the 8-bit grey case relies on it so that stored
// indices read back as the same grey levels.
void SetGreyPalette(FIBITMAP* bitmap)
{
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (int i = 0; i < 256; ++i) {
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
    }
}

// One colour per block, in block order; the fourth is a mixed colour, so a swap of red and blue
// shows up in every channel.
const Rgb kColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}};
// Grey levels of the four blocks for the grey cases; kGreyRgb is the same levels as the 8-bit BGR
// colours expected after conversion.
const int kGreys[4] = {30, 90, 160, 230};
const Rgb kGreyRgb[4] = {{30, 30, 30}, {90, 90, 90}, {160, 160, 160}, {230, 230, 230}};

// One row of the bit-depth table: how to build and save a 32 × 16 four-block bitmap, what
// FreeImage must hand back on loading, and what both matrix conversions must produce.
struct DepthCase {
    const char* name;
    const char* fileName;
    FREE_IMAGE_FORMAT format;
    // Passed to the FreeImage save call, for example the JPEG quality or the TIFF compression
    // choice.
    int saveFlags;
    std::function<FIBITMAP*()> make;
    FREE_IMAGE_TYPE loadedType;  // what FreeImage gives back, so the case exercises that type
    // Bits per pixel reported after loading, checked with loadedType so each case really runs the
    // conversion for its own pixel layout.
    unsigned loadedBpp;
    int matChannels;  // FreeImageToMat: 0 = empty matrix
    Rgb expected[4];  // colour of each block after conversion to 8-bit BGR
    // Largest allowed difference per channel; a tolerance above 8 also makes ExpectBlocks skip the
    // band around the block edges.
    int tolerance;
};

// Builds the cases afresh on every call; each make lambda allocates a new bitmap that
// SaveAndUnload takes over and frees.
std::vector<DepthCase> DepthCases()
{
    std::vector<DepthCase> cases;
    cases.push_back({"8-bit grey PNG",
                     "grey8.png",
                     FIF_PNG,
                     0,
                     [] {
                         // With the grey palette, FreeImageToMat should give one channel holding
                         // the grey levels themselves (matChannels 1).
                         FIBITMAP* b = FreeImage_Allocate(kWidth, kHeight, 8);
                         SetGreyPalette(b);
                         FillBlocks<BYTE>(b, [](int k) { return BYTE(kGreys[k]); });
                         return b;
                     },
                     FIT_BITMAP,
                     8,
                     1,
                     {kGreyRgb[0], kGreyRgb[1], kGreyRgb[2], kGreyRgb[3]},
                     0});
    // Pixels store the block number 0..3 as a palette index; the stored matrix keeps those indices
    // as one channel, and only FreeImageToBgr looks them up in the palette.
    cases.push_back({"8-bit palette PNG",
                     "palette8.png",
                     FIF_PNG,
                     0,
                     [] {
                         FIBITMAP* b = FreeImage_Allocate(kWidth, kHeight, 8);
                         SetPalette(b, {kColours[0], kColours[1], kColours[2], kColours[3]});
                         FillBlocks<BYTE>(b, [](int k) { return BYTE(k); });
                         return b;
                     },
                     FIT_BITMAP,
                     8,
                     1,
                     {kColours[0], kColours[1], kColours[2], kColours[3]},
                     0});
    // The palette is filled in reverse with an unused black entry 0, so index and block number
    // differ; block 0 gets index 4, which the palette maps to kColours[0], and a reader that
    // skipped the palette would get the wrong colours.
    cases.push_back({"4-bit palette BMP",
                     "palette4.bmp",
                     FIF_BMP,
                     0,
                     [] {
                         FIBITMAP* b = FreeImage_Allocate(kWidth, kHeight, 4);
                         SetPalette(b, {{0, 0, 0}, kColours[3], kColours[2], kColours[1], kColours[0]});
                         const int index[4] = {4, 3, 2, 1};
                         FillBlocks4(b, index);
                         return b;
                     },
                     FIT_BITMAP,
                     4,
                     0,
                     {kColours[0], kColours[1], kColours[2], kColours[3]},
                     0});
    // Blocks 1 and 2 get bit 1 (white) and blocks 0 and 3 bit 0 (black), which tells a diagonal
    // pattern from a mirrored one.
    cases.push_back({"1-bit PNG",
                     "mono1.png",
                     FIF_PNG,
                     0,
                     [] {
                         FIBITMAP* b = FreeImage_Allocate(kWidth, kHeight, 1);
                         SetPalette(b, {{0, 0, 0}, {255, 255, 255}});
                         const int bit[4] = {0, 1, 1, 0};
                         FillBlocks1(b, bit);
                         return b;
                     },
                     FIT_BITMAP,
                     1,
                     0,
                     {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}},
                     0});
    cases.push_back({"16-bit 565 BMP",
                     "rgb565.bmp",
                     FIF_BMP,
                     0,
                     [] {
                         FIBITMAP* b = FreeImage_Allocate(kWidth, kHeight, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK,
                                                          FI16_565_BLUE_MASK);
                         FillBlocks<WORD>(b, [](int k) {
                             const Rgb c = kColours[k];
                             // Packs each colour into 5-6-5 by dropping low bits: red 200 becomes
                             // 25 and blue 50 becomes 6, so every channel is off by at most 7
                             // levels when read back, and the tolerance of 8 covers that loss.
                             return WORD(((c.r >> 3) << FI16_565_RED_SHIFT) | ((c.g >> 2) << FI16_565_GREEN_SHIFT) |
                                         ((c.b >> 3) << FI16_565_BLUE_SHIFT));
                         });
                         return b;
                     },
                     FIT_BITMAP,
                     16,
                     0,
                     {kColours[0], kColours[1], kColours[2], kColours[3]},
                     8});
    // JPEG is lossy, so this case gets tolerance 40, and its edge bands are skipped in
    // ExpectBlocks.
    cases.push_back(
        {"24-bit JPEG",
         "photo24.jpg",
         FIF_JPEG,
         JPEG_QUALITYSUPERB,
         [] { return imagetest::MakeRgbBitmap(kWidth, kHeight, [](int x, int y) { return kColours[BlockOf(x, y)]; }); },
         FIT_BITMAP,
         24,
         3,
         {kColours[0], kColours[1], kColours[2], kColours[3]},
         40});
    // The alpha values differ per block and include 0 for block 2, yet the expected colours are
    // the unblended ones: the BGR conversion must drop alpha rather than mix it with a background,
    // while the stored matrix keeps it as a fourth channel.
    cases.push_back({"32-bit RGBA PNG",
                     "rgba32.png",
                     FIF_PNG,
                     0,
                     [] {
                         FIBITMAP* b = FreeImage_Allocate(kWidth, kHeight, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                                          FI_RGBA_BLUE_MASK);
                         FillBlocks<RGBQUAD>(b, [](int k) {
                             const BYTE alpha[4] = {255, 128, 0, 64};
                             RGBQUAD q;
                             q.rgbRed = BYTE(kColours[k].r);
                             q.rgbGreen = BYTE(kColours[k].g);
                             q.rgbBlue = BYTE(kColours[k].b);
                             q.rgbReserved = alpha[k];
                             return q;
                         });
                         return b;
                     },
                     FIT_BITMAP,
                     32,
                     4,
                     {kColours[0], kColours[1], kColours[2], kColours[3]},
                     0});
    cases.push_back({"16-bit grey PNG",
                     "grey16.png",
                     FIF_PNG,
                     0,
                     [] {
                         FIBITMAP* b = FreeImage_AllocateT(FIT_UINT16, kWidth, kHeight);
                         // Multiplying by 257 repeats the 8-bit level in both bytes (30 → 7710 =
                         // 0x1E1E), so the exact 8-bit level is expected back with tolerance 0.
                         FillBlocks<WORD>(b, [](int k) { return WORD(kGreys[k] * 257); });
                         return b;
                     },
                     FIT_UINT16,
                     16,
                     0,
                     {kGreyRgb[0], kGreyRgb[1], kGreyRgb[2], kGreyRgb[3]},
                     0});
    cases.push_back(
        {"48-bit RGB PNG",
         "rgb48.png",
         FIF_PNG,
         0,
         [] {
             FIBITMAP* b = FreeImage_AllocateT(FIT_RGB16, kWidth, kHeight);
             FillBlocks<FIRGB16>(b, [](int k) {
                 // The same 257 scaling as the 16-bit grey case, per channel, so every channel
                 // reads back exactly.
                 return FIRGB16{WORD(kColours[k].r * 257), WORD(kColours[k].g * 257), WORD(kColours[k].b * 257)};
             });
             return b;
         },
         FIT_RGB16,
         48,
         0,
         {kColours[0], kColours[1], kColours[2], kColours[3]},
         0});
    cases.push_back({"48-bit TIFF",
                     "rgb48.tif",
                     FIF_TIFF,
                     TIFF_NONE,
                     [] {
                         FIBITMAP* b = FreeImage_AllocateT(FIT_RGB16, kWidth, kHeight);
                         // Values between the 257-steps: rounding to the nearest 8-bit level.
                         FillBlocks<FIRGB16>(b, [](int k) {
                             // Lowers each non-zero sample by 100 so that only rounding gives the
                             // expected level: blue 50 of block 3 becomes 12750, and 12750 / 257 ≈
                             // 49.6 rounds to 50, whereas taking the high byte gives 49 and the
                             // tolerance of 0 would fail.
                             auto off = [](int c) { return WORD(c * 257 - (c > 0 ? 100 : 0)); };
                             return FIRGB16{off(kColours[k].r), off(kColours[k].g), off(kColours[k].b)};
                         });
                         return b;
                     },
                     FIT_RGB16,
                     48,
                     0,
                     {kColours[0], kColours[1], kColours[2], kColours[3]},
                     0});
    cases.push_back({"64-bit RGBA TIFF",
                     "rgba64.tif",
                     FIF_TIFF,
                     TIFF_NONE,
                     [] {
                         FIBITMAP* b = FreeImage_AllocateT(FIT_RGBA16, kWidth, kHeight);
                         FillBlocks<FIRGBA16>(b, [](int k) {
                             // Alpha rises from 0 to 60000 across the blocks while the expected
                             // colours stay the same, so 16-bit alpha must be ignored by the BGR
                             // conversion too.
                             return FIRGBA16{WORD(kColours[k].r * 257), WORD(kColours[k].g * 257),
                                             WORD(kColours[k].b * 257), WORD(k * 20000)};
                         });
                         return b;
                     },
                     FIT_RGBA16,
                     64,
                     0,
                     {kColours[0], kColours[1], kColours[2], kColours[3]},
                     0});
    cases.push_back({"32-bit float grey TIFF",
                     "grey_float.tif",
                     FIF_TIFF,
                     TIFF_NONE,
                     [] {
                         FIBITMAP* b = FreeImage_AllocateT(FIT_FLOAT, kWidth, kHeight);
                         // Stores level / 255, so scaling back by 255 with rounding gives the
                         // exact grey; tolerance 0 holds only if the conversion rounds to the
                         // nearest level rather than truncating.
                         FillBlocks<float>(b, [](int k) { return float(kGreys[k] / 255.0); });
                         return b;
                     },
                     FIT_FLOAT,
                     32,
                     0,
                     {kGreyRgb[0], kGreyRgb[1], kGreyRgb[2], kGreyRgb[3]},
                     0});
    // The same level / 255 mapping as the float grey case, one float per channel.
    cases.push_back({"96-bit float RGB TIFF",
                     "rgb_float.tif",
                     FIF_TIFF,
                     TIFF_NONE,
                     [] {
                         FIBITMAP* b = FreeImage_AllocateT(FIT_RGBF, kWidth, kHeight);
                         FillBlocks<FIRGBF>(b, [](int k) {
                             return FIRGBF{float(kColours[k].r / 255.0), float(kColours[k].g / 255.0),
                                           float(kColours[k].b / 255.0)};
                         });
                         return b;
                     },
                     FIT_RGBF,
                     96,
                     0,
                     {kColours[0], kColours[1], kColours[2], kColours[3]},
                     0});
    // Half floats, with values outside [0, 1] that are clamped.
    cases.push_back({"RGBA half-float EXR",
                     "rgba_half.exr",
                     FIF_EXR,
                     0,
                     [] {
                         FIBITMAP* b = FreeImage_AllocateT(FIT_RGBAF, kWidth, kHeight);
                         FillBlocks<FIRGBAF>(b, [](int k) {
                             // Worked through the expected row: block 1's green 2.0 clamps to 255;
                             // block 2's red −0.5 clamps to 0 and its blue 0.5 × 255 = 127.5
                             // rounds to 128; block 3 gives 0.25 × 255 = 63.75 → 64, 128 and 255.
                             const FIRGBAF values[4] = {{1.0f, 0.0f, 0.0f, 1.0f},
                                                        {0.0f, 2.0f, 0.0f, 0.5f},
                                                        {-0.5f, 0.0f, 0.5f, 0.0f},
                                                        {0.25f, 0.5f, 1.0f, 1.0f}};
                             return values[k];
                         });
                         return b;
                     },
                     FIT_RGBAF,
                     128,
                     0,
                     {{255, 0, 0}, {0, 255, 0}, {0, 0, 128}, {64, 128, 255}},
                     0});
    // The vector is returned whole and the caller runs every case in one test, using SCOPED_TRACE
    // to name the failing case.
    return cases;
}

// Every pixel of an upright (top row first) BGR matrix against the block colours.
void ExpectBlocks(const cv::Mat& upright, const Rgb* expected, int tolerance)
{
    // ASSERT stops at a wrong type or size, before the at<Vec3b> reads below could go out of
    // bounds.
    ASSERT_EQ(upright.type(), CV_8UC3);
    ASSERT_EQ(upright.cols, kWidth);
    ASSERT_EQ(upright.rows, kHeight);
    // Counts the mismatched pixels; only the first three are reported, so a wholly wrong picture
    // adds four failures, not 512.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // JPEG blurs the block edges; only the tolerance-free formats are checked there.
            const bool edge =
                (x >= kWidth / 2 - 2 && x < kWidth / 2 + 2) || (y >= kHeight / 2 - 2 && y < kHeight / 2 + 2);
            // The band is x 14..17 and y 6..9, two pixels either side of the block borders; it is
            // skipped only when the tolerance is above 8, so all exact formats and the 5-6-5 case
            // are checked on every pixel.
            if (tolerance > 8 && edge) {
                continue;
            }
            const cv::Vec3b p = upright.at<cv::Vec3b>(y, x);
            const Rgb e = expected[BlockOf(x, y)];
            // The matrix is BGR, so channel 0 is compared with blue and channel 2 with red.
            if (std::abs(p[0] - e.b) > tolerance || std::abs(p[1] - e.g) > tolerance ||
                std::abs(p[2] - e.r) > tolerance) {
                if (++wrong <= 3) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") BGR " << int(p[0]) << " " << int(p[1]) << " "
                                  << int(p[2]) << ", expected " << e.b << " " << e.g << " " << e.r;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// gtest builds a fresh fixture for each test, so every test gets its own TempDir and nothing
// carries over between tests through files.
class ImageFiles : public ::testing::Test {
protected:
    // Runs before each test body, so every test can call FreeImage at once.
    void SetUp() override { InitFreeImage(); }
    imagetest::WxBase wx_;
    TempDir dir_;
};

// Round trip for each case: build the bitmap, save it, load it through SourceImage::LoadFile, then
// check the loaded type, both matrix conversions and the thumbnail.
TEST_F(ImageFiles, EveryBitDepthReachesThePipelinesAsEightBitBgr)
{
    for (const DepthCase& c : DepthCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.fileName);
        // SaveAndUnload frees the bitmap that make() returned, so each case leaves only the file
        // behind.
        imagetest::SaveAndUnload(c.make(), c.format, path, c.saveFlags);
        LogCatcher log;
        SourceImage record;
        // −1 for both sides keeps the picture at its own size, as
        // RescalesOnlyWhenBothSidesAreGiven checks.
        record.LoadFile(path, -1, -1);
        ASSERT_EQ(record.loaded, 1) << log.All();
        ASSERT_NE(record.source, nullptr);
        // A successful load must log nothing at all, not just no error.
        EXPECT_TRUE(log.records().empty()) << log.All();
        EXPECT_EQ(FreeImage_GetImageType(record.source), c.loadedType);
        EXPECT_EQ(FreeImage_GetBPP(record.source), c.loadedBpp);
        EXPECT_EQ(int(FreeImage_GetWidth(record.source)), kWidth);
        EXPECT_EQ(int(FreeImage_GetHeight(record.source)), kHeight);

        // The pixels as stored: only 8, 24 and 32-bit standard bitmaps.
        const cv::Mat stored = FreeImageToMat(record.source);
        // A 0 means FreeImageToMat gives an empty matrix for this layout rather than an unpacked
        // one; only FreeImageToBgr has to cover every layout.
        if (c.matChannels == 0) {
            EXPECT_TRUE(stored.empty());
        } else {
            ASSERT_FALSE(stored.empty());
            EXPECT_EQ(stored.depth(), CV_8U);
            EXPECT_EQ(stored.channels(), c.matChannels);
            EXPECT_EQ(stored.rows, kHeight);
            EXPECT_EQ(stored.cols, kWidth);
            EXPECT_TRUE(stored.isContinuous());
        }

        // What the face pipelines take: 8-bit BGR, scanline 0 first; flipped it is upright.
        const cv::Mat bgr = FreeImageToBgr(record.source);
        ASSERT_FALSE(bgr.empty());
        cv::Mat upright;
        cv::flip(bgr, upright, 0);
        ExpectBlocks(upright, c.expected, c.tolerance);

        // The thumbnail shows the same colours (the picture is smaller than 128: not scaled).
        ASSERT_TRUE(record.thumbnail.IsOk());
        // Samples the centre of each block; for k = 3 that is x = 16 + 8 = 24, y = 8 + 4 = 12, the
        // bottom-right block in top-first rows, so the thumbnail is upright, unlike the BGR
        // matrix.
        for (int k = 0; k < 4; ++k) {
            const int x = (k % 2) * kWidth / 2 + kWidth / 4;
            const int y = (k / 2) * kHeight / 2 + kHeight / 4;
            const unsigned char* p = record.thumbnail.Pixel(x, y);
            // The thumbnail holds red, green, blue in that order, the reverse of the BGR matrix.
            EXPECT_NEAR(p[0], c.expected[k].r, c.tolerance) << "thumbnail block " << k;
            EXPECT_NEAR(p[1], c.expected[k].g, c.tolerance) << "thumbnail block " << k;
            EXPECT_NEAR(p[2], c.expected[k].b, c.tolerance) << "thumbnail block " << k;
        }
    }
}

// Checks FreeImageToMat directly on bitmaps built in memory, with no file in between.
TEST_F(ImageFiles, StoredMatrixKeepsGreyValuesAndAlphaAsStored)
{
    // 8-bit grey: one channel of the grey values, scanline order.
    FIBITMAP* grey = FreeImage_Allocate(kWidth, kHeight, 8);
    SetGreyPalette(grey);
    FillBlocks<BYTE>(grey, [](int k) { return BYTE(kGreys[k]); });
    const cv::Mat g = FreeImageToMat(grey);
    ASSERT_EQ(g.type(), CV_8UC1);
    // Matrix row 0 is scanline 0, the bottom row of the picture, so the top-left matrix pixel is
    // in block 2.
    EXPECT_EQ(g.at<unsigned char>(0, 0), kGreys[2]);  // scanline 0 = bottom-left block
    // The last row and column are the top-right of the picture, block 1.
    EXPECT_EQ(g.at<unsigned char>(kHeight - 1, kWidth - 1), kGreys[1]);
    FreeImage_Unload(grey);

    // 32-bit: BGRA with the alpha as stored.
    FIBITMAP* rgba = FreeImage_Allocate(3, 2, 32);
    RGBQUAD* line = reinterpret_cast<RGBQUAD*>(FreeImage_GetScanLine(rgba, 0));
    line[1] = RGBQUAD{10, 20, 30, 40};  // blue, green, red, alpha
    const cv::Mat m = FreeImageToMat(rgba);
    ASSERT_EQ(m.type(), CV_8UC4);
    // The matrix keeps the bytes in RGBQUAD order, so the same four values come back as BGRA.
    EXPECT_EQ(m.at<cv::Vec4b>(0, 1), cv::Vec4b(10, 20, 30, 40));
    // The matrix owns its pixels: the bitmap may go at once.
    FreeImage_Unload(rgba);
    // Reading again after FreeImage_Unload fails if the matrix still pointed into the bitmap's
    // memory.
    EXPECT_EQ(m.at<cv::Vec4b>(0, 1), cv::Vec4b(10, 20, 30, 40));

    // A null bitmap gives an empty matrix from both conversions instead of a crash.
    EXPECT_TRUE(FreeImageToMat(nullptr).empty());
    EXPECT_TRUE(FreeImageToBgr(nullptr).empty());
    // A complex-number bitmap has no meaning as a picture, so both conversions must refuse it with
    // an empty matrix.
    FIBITMAP* complex = FreeImage_AllocateT(FIT_COMPLEX, 4, 4);
    EXPECT_TRUE(FreeImageToBgr(complex).empty());
    EXPECT_TRUE(FreeImageToMat(complex).empty());
    FreeImage_Unload(complex);
}

// A misnamed file must still load, with the picture decoded by the format its bytes hold and not
// by its extension.
TEST_F(ImageFiles, TypeComesFromTheContentNotTheExtension)
{
    struct Case {
        const char* fileName;
        FREE_IMAGE_FORMAT format;
        int flags;
        int tolerance;
    };
    // Two names give the wrong extension and one gives none; only the JPEG gets a tolerance, for
    // its lossy coding.
    const Case cases[] = {{"jpeg_named.png", FIF_JPEG, JPEG_QUALITYSUPERB, 40},
                          {"png_named.jpg", FIF_PNG, 0, 0},
                          {"bmp_without_extension", FIF_BMP, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string path = dir_.File(c.fileName);
        imagetest::SaveAndUnload(
            imagetest::MakeRgbBitmap(kWidth, kHeight, [](int x, int y) { return kColours[BlockOf(x, y)]; }), c.format,
            path, c.flags);
        // Confirms the bytes written really are of the saved format, so the load below is tested
        // against a true mismatch of name and content.
        ASSERT_EQ(FreeImage_GetFileType(path.c_str(), 0), c.format);
        LogCatcher log;
        SourceImage record;
        record.LoadFile(path, -1, -1);
        ASSERT_EQ(record.loaded, 1) << log.All();
        EXPECT_EQ(FreeImage_GetBPP(record.source), 24u);
        cv::Mat upright;
        // Every case was saved from a 24-bit bitmap and loads as 24 bits, so the same four colours
        // are expected back.
        cv::flip(FreeImageToBgr(record.source), upright, 0);
        ExpectBlocks(upright, kColours, c.tolerance);
    }
}

// Folder and file names mix Latin accents, CJK and Cyrillic, to check that UTF-8 paths reach both
// the loader and its messages without being changed.
TEST_F(ImageFiles, Utf8PathWithNonAsciiCharacters)
{
    const std::string folder = dir_.File("Bilder Ünïcødé 照片 лицо");
    // u8path reads the std::string as UTF-8, the same bytes FreeImage later gets through the
    // narrow path.
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string path = folder + "/Gesicht é 顔.png";
    FIBITMAP* bitmap = imagetest::MakeRgbBitmap(kWidth, kHeight, [](int x, int y) { return kColours[BlockOf(x, y)]; });
    // FreeImage saves through the narrow path as given: UTF-8 bytes on Linux.
    imagetest::SaveAndUnload(bitmap, FIF_PNG, path);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));

    LogCatcher log;
    SourceImage record;
    record.LoadFile(path, -1, -1);
    ASSERT_EQ(record.loaded, 1) << log.All();
    cv::Mat upright;
    cv::flip(FreeImageToBgr(record.source), upright, 0);
    // Tolerance 0: a PNG round trip is lossless.
    ExpectBlocks(upright, kColours, 0);

    // The message for a missing file names it intact.
    SourceImage missing;
    const std::string gone = folder + "/fehlt ß.png";
    missing.LoadFile(gone, -1, -1);
    EXPECT_EQ(missing.loaded, 0);
    // The catcher has run since before the successful load, so exactly one record means the good
    // file logged nothing and the missing one logged once.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].text, "can't open file '" + gone + "'");
}

// A 1024 × 768 gradient is loaded with various requested sides; only when both sides are positive
// is the picture changed.
TEST_F(ImageFiles, RescalesOnlyWhenBothSidesAreGiven)
{
    const std::string path = dir_.File("large.png");
    imagetest::SaveAndUnload(imagetest::MakeRgbBitmap(1024, 768,
                                                      [](int x, int y) {
                                                          return Rgb{x / 4, y / 3, 128};
                                                      }),
                             FIF_PNG, path);
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // 256 × 256 is taken as given, without keeping the 4:3 shape; −1 on both sides or a 0 on
    // either side leaves the picture at 1024 × 768.
    const Case cases[] = {{256, 256, 256, 256}, {-1, -1, 1024, 768}, {256, 0, 1024, 768}, {0, 256, 1024, 768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        SourceImage record;
        record.LoadFile(path, c.width, c.height);
        ASSERT_EQ(record.loaded, 1);
        EXPECT_EQ(int(FreeImage_GetWidth(record.source)), c.expectedWidth);
        EXPECT_EQ(int(FreeImage_GetHeight(record.source)), c.expectedHeight);
        EXPECT_TRUE(record.thumbnail.IsOk());
    }
}

// SetFromBitmap takes a frame already in memory rather than a file and must copy it, because the
// caller frees its frame straight after.
TEST_F(ImageFiles, SnapshotKeepsItsOwnCopy)
{
    FIBITMAP* frame = imagetest::MakeRgbBitmap(kWidth, kHeight, [](int x, int y) { return kColours[BlockOf(x, y)]; });
    SourceImage record;
    // Sides of 64 are passed, yet the width check below expects 32, so this path does not rescale.
    record.SetFromBitmap(frame, 64, 64);
    // The caller releases the frame right after the call; the record's copy is unharmed.
    FreeImage_Unload(frame);
    ASSERT_EQ(record.loaded, 1);
    ASSERT_NE(record.source, nullptr);
    EXPECT_EQ(int(FreeImage_GetWidth(record.source)), kWidth);  // never rescaled
    cv::Mat upright;
    cv::flip(FreeImageToBgr(record.source), upright, 0);
    ExpectBlocks(upright, kColours, 0);
    ASSERT_TRUE(record.thumbnail.IsOk());
    // Pixel (2, 2) is in the top-left block, so its red value is 255 only if the thumbnail is
    // built upright from the copy.
    EXPECT_EQ(record.thumbnail.Pixel(2, 2)[0], 255);

    // A null frame leaves the record empty: not loaded, no source and no thumbnail.
    SourceImage empty;
    empty.SetFromBitmap(nullptr, -1, -1);
    EXPECT_EQ(empty.loaded, 0);
    EXPECT_EQ(empty.source, nullptr);
    EXPECT_FALSE(empty.thumbnail.IsOk());
}

// Bad files: a message naming the file, nothing loaded, no crash.
TEST_F(ImageFiles, BadFilesGiveAMessageAndLoadNothing)
{
    const std::string png = dir_.File("good.png");
    imagetest::SaveAndUnload(
        imagetest::MakeRgbBitmap(kWidth, kHeight, [](int x, int y) { return kColours[BlockOf(x, y)]; }), FIF_PNG, png);
    const std::vector<unsigned char> pngBytes = imagetest::ReadBytes(png);
    // The cut cases below take the first 8 and 60 bytes, so the file must be longer than 60 bytes.
    ASSERT_GT(pngBytes.size(), 60u);

    // A BMP header that claims 20000 x 20000 pixels and carries none.
    std::vector<unsigned char> hugeBmp(54, 0);
    // Writes v little-endian, the byte order of BMP header fields.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            hugeBmp[at + i] = BYTE(v >> (8 * i));
    };
    // The standard BMP header: 'BM' signature, file size 54, pixels said to begin at offset 54, a
    // 40-byte info header, width and height 20000, one plane and 24 bits per pixel, yet the file
    // ends at byte 54.
    hugeBmp[0] = 'B';
    hugeBmp[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 20000);
    put32(22, 20000);
    hugeBmp[26] = 1;
    hugeBmp[28] = 24;

    struct Case {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> make;
        const char* message;  // the start of the expected message
    };
    // Each case makes its own bad file and gives the start of the one error message expected; the
    // prefixes tell apart failing to open, not recognising the content, failing to decode and
    // refusing the size.
    const std::vector<Case> cases = {
        {"missing file", dir_.File("missing.jpg"), [](const std::string&) {}, "can't open file '"},
        {"a folder", dir_.File("folder.png"),
         [](const std::string& p) { std::filesystem::create_directory(std::filesystem::u8path(p)); },
         "can't open file '"},
        {"empty file", dir_.File("empty.jpg"), [](const std::string& p) { imagetest::WriteBytes(p, {}); },
         "can't read '"},
        {"text named .png", dir_.File("notes.png"),
         [](const std::string& p) {
             imagetest::WriteBytes(p, {'h', 'e', 'l', 'l', 'o', '\n'});
         },
         "can't read '"},
        {"PNG signature only", dir_.File("signature.png"),
         [&](const std::string& p) {
             imagetest::WriteBytes(p, std::vector<unsigned char>(pngBytes.begin(), pngBytes.begin() + 8));
         },
         "can't read the image in '"},
        {"PNG cut in its pixel data", dir_.File("cut.png"),
         [&](const std::string& p) {
             imagetest::WriteBytes(p, std::vector<unsigned char>(pngBytes.begin(), pngBytes.begin() + 60));
         },
         "can't read the image in '"},
        {"huge picture", dir_.File("huge.bmp"), [&](const std::string& p) { imagetest::WriteBytes(p, hugeBmp); },
         "can't load '"},
        // 153 bytes declaring 22560 x 80 run-length pixels: decoding ran through every missing
        // pixel, one seek each, for half a minute (found by fuzzing).
        {"run-length Targa far shorter than its picture", dir_.File("short.tga"),
         [](const std::string& p) {
             std::filesystem::copy_file(TESSAVANT_SOURCE_DIR "/tests/data/image_targa_rle_truncated.tga",
                                        std::filesystem::u8path(p));
         },
         "can't read the image in '"},
        // 60 bytes declaring 3143 x 32768 pixels: seconds of decoding nothing (found by fuzzing).
        {"BMP far shorter than its picture", dir_.File("short.bmp"),
         [](const std::string& p) {
             std::filesystem::copy_file(TESSAVANT_SOURCE_DIR "/tests/data/image_bmp_short_tall.bmp",
                                        std::filesystem::u8path(p));
         },
         "can't read the image in '"},
        // 906 bytes whose last LZW sub-block says 103 bytes where 10 are left: FreeImage's
        // decoder never returned (found by fuzzing).
        {"GIF whose data runs past its end", dir_.File("cut.gif"),
         [](const std::string& p) {
             std::filesystem::copy_file(TESSAVANT_SOURCE_DIR "/tests/data/image_gif_block_past_end.gif",
                                        std::filesystem::u8path(p));
         },
         "can't read the image in '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(c.path);
        LogCatcher log;
        SourceImage record;
        record.LoadFile(c.path, -1, -1);
        EXPECT_EQ(record.loaded, 0);
        EXPECT_EQ(record.source, nullptr);
        EXPECT_FALSE(record.thumbnail.IsOk());
        // Exactly one error per bad file: more would mean a message repeated on the way out, none
        // would leave the user without a cause.
        ASSERT_EQ(log.ErrorCount(), 1u) << log.All();
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix.
        EXPECT_EQ(log.records()[0].text.rfind(c.message, 0), 0u) << log.records()[0].text;
        // The message must also name the full path, so the user can see which file failed.
        EXPECT_NE(log.records()[0].text.find(c.path), std::string::npos) << log.records()[0].text;
    }
    if (getuid() != 0) {
        // A file without read permission (root reads it anyway).
        const std::string locked = dir_.File("locked.png");
        imagetest::WriteBytes(locked, pngBytes);
        // perms::none removes every permission, so opening fails for any user other than root.
        std::filesystem::permissions(std::filesystem::u8path(locked), std::filesystem::perms::none);
        LogCatcher log;
        SourceImage record;
        record.LoadFile(locked, -1, -1);
        EXPECT_EQ(record.loaded, 0);
        EXPECT_EQ(log.ErrorCount(), 1u) << log.All();
    }
}

// A single-colour picture compresses far better than any photograph, and still loads.
TEST_F(ImageFiles, LargeSingleColourPicturesLoad)
{
    // A 4096 × 4096 single-colour picture, about 16.8 million pixels, saved with strong PNG
    // compression and as JPEG.
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
        int flags;
    } cases[] = {{"png", FIF_PNG, PNG_Z_BEST_COMPRESSION}, {"jpg", FIF_JPEG, JPEG_QUALITYNORMAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(std::string("plain.") + c.name);
        imagetest::SaveAndUnload(imagetest::MakeRgbBitmap(4096, 4096,
                                                          [](int, int) {
                                                              return Rgb{200, 180, 160};
                                                          }),
                                 c.format, path, c.flags);
        LogCatcher log;
        SourceImage record;
        record.LoadFile(path, -1, -1);
        ASSERT_EQ(record.loaded, 1) << log.All();
        // The full width must come back, so the file was neither refused nor shrunk.
        EXPECT_EQ(FreeImage_GetWidth(record.source), 4096u);
    }
}

// Every prefix of a PNG and of a JPEG: either a message and nothing loaded, or a whole picture
// of the right size. Run under the sanitizers this also shows no read past a buffer.
TEST_F(ImageFiles, TruncatedFilesAtEveryLength)
{
    struct Case {
        const char* name;
        FREE_IMAGE_FORMAT format;
        int flags;
    };
    // Two Targa cases, plain and run-length, since run-length data can claim more pixels than the
    // bytes left hold.
    const Case cases[] = {{"PNG", FIF_PNG, 0},
                          {"JPEG", FIF_JPEG, JPEG_QUALITYGOOD},
                          {"Targa", FIF_TARGA, TARGA_DEFAULT},
                          {"run-length Targa", FIF_TARGA, TARGA_SAVE_RLE},
                          {"GIF", FIF_GIF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir_.File(std::string("whole.") + c.name);
        // A gradient rather than blocks, so every prefix cuts through varied pixel data.
        FIBITMAP* picture = imagetest::MakeRgbBitmap(kWidth, kHeight, [](int x, int y) {
            return Rgb{x * 8, y * 16, (x * y) % 256};
        });
        // ColorQuantize makes a new 8-bit palette bitmap from the 24-bit one, so the original is
        // freed and the pointer replaced before saving.
        if (c.format == FIF_GIF) {  // GIF holds palette pictures only
            FIBITMAP* palette = FreeImage_ColorQuantize(picture, FIQ_WUQUANT);
            FreeImage_Unload(picture);
            picture = palette;
        }
        imagetest::SaveAndUnload(picture, c.format, whole, c.flags);
        const std::vector<unsigned char> bytes = imagetest::ReadBytes(whole);
        const std::string cut = dir_.File(std::string("cut.") + c.name);
        // Counts the prefixes the loader refused, for the lower bound checked after the loop.
        size_t refused = 0;
        // Runs every length from 0 to one byte short of the whole file; for each one the load is
        // either refused with exactly one error or gives a full 32 × 16 picture that still
        // converts to 8-bit BGR, never something in between.
        for (size_t length = 0; length < bytes.size(); ++length) {
            imagetest::WriteBytes(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(length)));
            LogCatcher log;
            SourceImage record;
            record.LoadFile(cut, -1, -1);
            if (record.loaded == 0) {
                ++refused;
                EXPECT_EQ(record.source, nullptr) << "length " << length;
                EXPECT_EQ(log.ErrorCount(), 1u) << "length " << length << "\n" << log.All();
            } else {
                ASSERT_NE(record.source, nullptr) << "length " << length;
                EXPECT_EQ(int(FreeImage_GetWidth(record.source)), kWidth) << "length " << length;
                EXPECT_EQ(int(FreeImage_GetHeight(record.source)), kHeight) << "length " << length;
                EXPECT_TRUE(record.thumbnail.IsOk()) << "length " << length;
                EXPECT_EQ(FreeImageToBgr(record.source).type(), CV_8UC3);
            }
        }
        // At least every prefix too short to hold the header is refused.
        EXPECT_GE(refused, size_t(20));
    }
}

// Grey sample types FreeImage cannot convert itself without stretching or clipping: each
// type's non-negative range onto 0..255, floats clamped to [0, 1], NaN black.
TEST_F(ImageFiles, GreySampleTypesScaleOntoEightBits)
{
    // Each case writes one sample of a grey type into pixel 0 of a 2 × 1 bitmap and gives the
    // 8-bit grey expected on all three BGR channels.
    struct Case {
        const char* name;
        FREE_IMAGE_TYPE type;
        std::function<void(BYTE*)> put;  // writes the sample at the start of a scanline
        int expected;
    };
    // Builds a writer that copies the raw bytes of one value into the scanline, so one table can
    // hold samples of every type.
    auto as = [](auto value) { return [value](BYTE* p) { std::memcpy(p, &value, sizeof value); }; };
    // Worked examples: uint16 32896 = 128 × 257 gives 128; int16 16384 / 32767 × 255 ≈ 127.5
    // rounds to 128; int32 2^29 of 2^31 − 1 gives about 63.75, so 64; negative integers and NaN
    // give 0.
    const std::vector<Case> cases = {
        {"uint16 max", FIT_UINT16, as(uint16_t(65535)), 255},
        {"uint16 middle", FIT_UINT16, as(uint16_t(32896)), 128},
        {"int16 negative", FIT_INT16, as(int16_t(-5)), 0},
        {"int16 max", FIT_INT16, as(int16_t(32767)), 255},
        {"int16 half", FIT_INT16, as(int16_t(16384)), 128},
        {"uint32 max", FIT_UINT32, as(uint32_t(0xFFFFFFFFu)), 255},
        {"int32 negative", FIT_INT32, as(int32_t(-1)), 0},
        {"int32 quarter", FIT_INT32, as(int32_t(536870912)), 64},
        {"float half", FIT_FLOAT, as(0.5f), 128},
        {"float above one", FIT_FLOAT, as(1.5f), 255},
        {"float negative", FIT_FLOAT, as(-1.0f), 0},
        {"float NaN", FIT_FLOAT, as(std::nanf("")), 0},
        {"double quarter", FIT_DOUBLE, as(0.25), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT_NE stops the case before a null scanline would be written.
        FIBITMAP* bitmap = FreeImage_AllocateT(c.type, 2, 1);
        ASSERT_NE(bitmap, nullptr);
        c.put(FreeImage_GetScanLine(bitmap, 0));
        const cv::Mat bgr = FreeImageToBgr(bitmap);
        ASSERT_EQ(bgr.type(), CV_8UC3);
        EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(c.expected, c.expected, c.expected));
        // None of these types is an 8, 24 or 32-bit standard bitmap, so the stored matrix stays
        // empty for all of them.
        EXPECT_TRUE(FreeImageToMat(bitmap).empty());
        // A record made from it (snapshot path) gets a thumbnail with the same grey.
        SourceImage record;
        record.SetFromBitmap(bitmap, -1, -1);
        FreeImage_Unload(bitmap);
        ASSERT_TRUE(record.thumbnail.IsOk());
        // The thumbnail gets the same scaled grey, read here from its green channel.
        EXPECT_EQ(record.thumbnail.Pixel(0, 0)[1], c.expected);
    }
    // Larger than the thumbnail, of a type FreeImage cannot scale: reduced first, then scaled.
    FIBITMAP* wide = FreeImage_AllocateT(FIT_DOUBLE, 300, 200);
    // Fills all 300 × 200 samples with 0.5, which should scale to grey 128.
    for (int y = 0; y < 200; ++y) {
        double* line = reinterpret_cast<double*>(FreeImage_GetScanLine(wide, y));
        for (int x = 0; x < 300; ++x)
            line[x] = 0.5;
    }
    SourceImage record;
    record.SetFromBitmap(wide, -1, -1);
    FreeImage_Unload(wide);
    ASSERT_TRUE(record.thumbnail.IsOk());
    // With the aspect-keeping fit shown by the photograph cases, 300 × 200 becomes 128 × 85; (64,
    // 40) lies inside the picture.
    EXPECT_EQ(record.thumbnail.Pixel(64, 40)[0], 128);
    // Row 100 lies below the 85 scaled rows, in the black padding, so it must read 0.
    EXPECT_EQ(record.thumbnail.Pixel(64, 100)[0], 0);
}

// The portrait photographs the project tests with, as Debian installs them.
TEST_F(ImageFiles, RealPhotographsLoadWithTheirColours)
{
    // The thumbnail sides expected keep each photograph's shape within a 128-pixel square: 512 ×
    // 512 gives 128 × 128 and 512 × 600 gives 512 × 128 / 600 ≈ 109 by 128.
    struct Case {
        const char* path;
        int width, height;
        int thumbWidth, thumbHeight;
    };
    // Only the first of the Grace Hopper folders listed in GraceHopperPath is tried here; the
    // ASSERT names the package when it is absent.
    const Case cases[] = {
        {"/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png", 512, 512, 128, 128},
        {"/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", 512, 600, 109, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(std::filesystem::exists(c.path)) << "test photograph missing: install python3-imageio and "
                                                        "python-matplotlib-data (tools/setup.sh packages test)";
        LogCatcher log;
        SourceImage record;
        record.LoadFile(c.path, -1, -1);
        ASSERT_EQ(record.loaded, 1) << log.All();
        EXPECT_TRUE(log.records().empty()) << log.All();
        const cv::Mat bgr = FreeImageToBgr(record.source);
        ASSERT_EQ(bgr.type(), CV_8UC3);
        ASSERT_EQ(bgr.cols, c.width);
        ASSERT_EQ(bgr.rows, c.height);

        // The thumbnail against an independent area-average reduction of the upright picture.
        cv::Mat upright, reduced;
        cv::flip(bgr, upright, 0);
        // INTER_AREA averages each source area, an independent reference for the thumbnail's
        // downscaling.
        cv::resize(upright, reduced, cv::Size(c.thumbWidth, c.thumbHeight), 0, 0, cv::INTER_AREA);
        const Thumbnail& t = record.thumbnail;
        ASSERT_TRUE(t.IsOk());
        double sumDifference = 0.0;
        for (int y = 0; y < c.thumbHeight; ++y) {
            for (int x = 0; x < c.thumbWidth; ++x) {
                const cv::Vec3b e = reduced.at<cv::Vec3b>(y, x);
                const unsigned char* p = t.Pixel(x, y);
                // Thumbnail channels are RGB and the reference is BGR, so indices 0 and 2 are
                // crossed.
                sumDifference += std::abs(p[0] - e[2]) + std::abs(p[1] - e[1]) + std::abs(p[2] - e[0]);
            }
        }
        // Mean absolute difference per channel over all thumbnail pixels; below 6 levels allows
        // for a different rounding or filter but not for swapped channels or a flipped picture.
        const double meanDifference = sumDifference / (3.0 * c.thumbWidth * c.thumbHeight);
        EXPECT_LT(meanDifference, 6.0) << "thumbnail differs from the photograph";
        // Columns from the scaled width to kThumbnailSide must be black on every row: for the
        // 109-wide portrait this is the padding at the right.
        for (int y = 0; y < kThumbnailSide; ++y) {
            for (int x = c.thumbWidth; x < kThumbnailSide; ++x) {
                ASSERT_EQ(t.Pixel(x, y)[0] + t.Pixel(x, y)[1] + t.Pixel(x, y)[2], 0) << x << ", " << y;
            }
        }
    }
}

}  // namespace
