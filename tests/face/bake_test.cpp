// Texture baking (BakeMapper::Bake, SampleBilinear) on small pictures whose result can be
// worked out by hand: layout and orientation, weights and coverage, compositing order, bad
// corner indices, input checks, degenerate and out-of-range triangles, memory failures.
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face/bake_mapper.h"
#include "tests/face/bake_input.h"
#include "tests/face/pipeline_support.h"
#include "core/image_io.h"

using namespace pipeline_test;

namespace {

const cv::Vec3b kRed(255, 0, 0), kBlue(0, 0, 255), kOrange(200, 100, 50);

FIBITMAP* Uniform(cv::Vec3b colour, int side = 8)
{
    return MakePicture(side, side, [&](int, int) { return colour; });
}

// Top half of the picture red, bottom half blue.
FIBITMAP* RedOverBlue(int side = 16)
{
    return MakePicture(side, side, [&](int, int yTop) { return yTop < side / 2 ? kRed : kBlue; });
}

void ExpectColour(FIBITMAP* texture, int c, int r, cv::Vec3b rgb, int alpha, int tolerance = 1)
{
    const cv::Vec4b t = Texel(texture, c, r);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(t[k], rgb[k], tolerance) << "texel " << c << ", " << r << " channel " << k;
    EXPECT_NEAR(t[3], alpha, tolerance) << "texel " << c << ", " << r << " alpha";
}

bool AllTransparent(FIBITMAP* texture)
{
    for (unsigned r = 0; r < FreeImage_GetHeight(texture); ++r)
        for (unsigned c = 0; c < FreeImage_GetWidth(texture); ++c)
            if (Texel(texture, int(c), int(r)) != cv::Vec4b(0, 0, 0, 0))
                return false;
    return true;
}

}  // namespace

TEST(BakeMapperTest, ResultIsThirtyTwoBitOfTheAskedSize)
{
    const BitmapPtr photo(Uniform(kOrange));
    const BitmapPtr texture(BakeInput::Square().Bake(photo.get(), 33, 17));
    ASSERT_NE(texture.get(), nullptr);
    EXPECT_EQ(FreeImage_GetWidth(texture.get()), 33u);
    EXPECT_EQ(FreeImage_GetHeight(texture.get()), 17u);
    EXPECT_EQ(FreeImage_GetBPP(texture.get()), 32u);
    EXPECT_EQ(FreeImage_GetImageType(texture.get()), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetRedMask(texture.get()), 0xFF0000u);
    EXPECT_EQ(FreeImage_GetGreenMask(texture.get()), 0x00FF00u);
    EXPECT_EQ(FreeImage_GetBlueMask(texture.get()), 0x0000FFu);
    // Every texel's centre lies inside the square, the last column and the top row included:
    // the centre of texel (c, r) stands at (c, r) on the corners' scale u (width - 1).
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 33; ++c)
            ExpectColour(texture.get(), c, r, kOrange, 255, 0);
}

// A triangle fills exactly the texels whose centres lie inside it: the lower-left half of a
// 9 x 9 texture up to and including the diagonal, whose centres lie on the triangle's edge.
TEST(BakeMapperTest, TexelsWhoseCentreLiesInsideAreFilled)
{
    const BitmapPtr photo(Uniform(kOrange));
    BakeInput in;
    const int a = in.Vertex(0, 0, 0, 0), b = in.Vertex(1, 0, 1, 0), c = in.Vertex(1, 1, 1, 1);
    in.Triangle(a, b, c);
    const BitmapPtr texture(in.Bake(photo.get(), 9, 9));
    ASSERT_NE(texture.get(), nullptr);
    for (int r = 0; r < 9; ++r) {
        for (int col = 0; col < 9; ++col) {
            if (r <= col)
                ExpectColour(texture.get(), col, r, kOrange, 255, 0);
            else
                EXPECT_EQ(Texel(texture.get(), col, r), cv::Vec4b(0, 0, 0, 0)) << col << ", " << r;
        }
    }
}

// v = 0 is scanline 0, the bottom row of both pictures: the photograph's top (red) lands in
// the texture's top scanlines unless the target layout turns it over.
TEST(BakeMapperTest, TextureVGrowsUpwardsLikeThePhotograph)
{
    const BitmapPtr photo(RedOverBlue());
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped layout" : "same layout");
        const BitmapPtr texture(BakeInput::Square(flip).Bake(photo.get(), 32, 32));
        ASSERT_NE(texture.get(), nullptr);
        const cv::Vec3b top = flip ? kBlue : kRed, bottom = flip ? kRed : kBlue;
        for (int c : {0, 10, 30}) {
            ExpectColour(texture.get(), c, 29, top, 255);    // scanline 29 is near the top
            ExpectColour(texture.get(), c, 2, bottom, 255);  // scanline 2 near the bottom
        }
    }
}

TEST(BakeMapperTest, WeightsBecomeCoverageAndColourIsNotDarkened)
{
    const BitmapPtr photo(Uniform(kOrange));
    {
        const BitmapPtr texture(BakeInput::Square(false, 0.5).Bake(photo.get(), 16, 16));
        ASSERT_NE(texture.get(), nullptr);
        ExpectColour(texture.get(), 3, 10, kOrange, 128);  // off the shared diagonal
    }
    for (double weight : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        const BitmapPtr texture(BakeInput::Square(false, weight).Bake(photo.get(), 16, 16));
        ASSERT_NE(texture.get(), nullptr);
        EXPECT_TRUE(AllTransparent(texture.get())) << "weight " << weight;
    }
    {  // Above 1 is clamped to 1.
        const BitmapPtr texture(BakeInput::Square(false, 7.0).Bake(photo.get(), 16, 16));
        ExpectColour(texture.get(), 3, 3, kOrange, 255, 0);
    }
    {  // A weight that falls from 1 to 0 along u: alpha follows it.
        BakeInput in;
        const int a = in.Vertex(0, 0, 0, 0, 1), b = in.Vertex(1, 0, 1, 0, 0);
        const int c = in.Vertex(1, 1, 1, 1, 0), d = in.Vertex(0, 1, 0, 1, 1);
        in.Triangle(a, b, c);
        in.Triangle(a, c, d);
        const BitmapPtr texture(in.Bake(photo.get(), 21, 21));
        const int left = Texel(texture.get(), 1, 5)[3], middle = Texel(texture.get(), 10, 5)[3],
                  right = Texel(texture.get(), 18, 5)[3];
        EXPECT_GT(left, middle);
        EXPECT_GT(middle, right);
        EXPECT_NEAR(middle, 255.0 * (1.0 - 10.0 / 20.0), 1.0);
    }
}

// The first triangle in face order that covers a texel fully keeps it; partial coverage
// leaves the rest to later triangles, and the colour is the coverage-weighted mean.
TEST(BakeMapperTest, LaterTrianglesOnlyFillWhatEarlierOnesLeftOpen)
{
    const BitmapPtr photo(RedOverBlue());
    for (double firstWeight : {1.0, 0.5}) {
        BakeInput in;
        // Texel (3, 10) lies off the squares' diagonals, so each square covers it once.
        // First: the whole square, sampling one point of the red half; second: the same target,
        // sampling one point of the blue half, weight 1.
        const double redV = 0.9, blueV = 0.1;
        const int a = in.Vertex(0.5, redV, 0, 0, firstWeight), b = in.Vertex(0.5, redV, 1, 0, firstWeight);
        const int c = in.Vertex(0.5, redV, 1, 1, firstWeight), d = in.Vertex(0.5, redV, 0, 1, firstWeight);
        in.Triangle(a, b, c);
        in.Triangle(a, c, d);
        const int e = in.Vertex(0.5, blueV, 0, 0), f = in.Vertex(0.5, blueV, 1, 0);
        const int g = in.Vertex(0.5, blueV, 1, 1), h = in.Vertex(0.5, blueV, 0, 1);
        in.Triangle(e, f, g);
        in.Triangle(e, g, h);
        const BitmapPtr texture(in.Bake(photo.get(), 16, 16));
        ASSERT_NE(texture.get(), nullptr);
        if (firstWeight == 1.0)
            ExpectColour(texture.get(), 3, 10, kRed, 255, 0);
        else
            ExpectColour(texture.get(), 3, 10, cv::Vec3b(128, 0, 128), 255);
    }
}

TEST(BakeMapperTest, FacesWithBadCornerIndicesAreWarnedAboutAndSkipped)
{
    const BitmapPtr photo(Uniform(kOrange));
    BakeInput in = BakeInput::Square();
    // Faces 0 and 1 are good; 2 is written 0-based; 3 names a vertex past the end; 4 INT_MIN.
    in.Triangle(0, 1, 2);
    in.Triangle(1, 2, 5);
    in.Triangle(INT_MIN, 1, 2);
    LogCatcher log{LogCatcher::kSinksOnly};
    const BitmapPtr texture(in.Bake(photo.get(), 16, 16, log.Sink()));
    ASSERT_NE(texture.get(), nullptr);
    ExpectColour(texture.get(), 8, 8, kOrange, 255, 0);
    ASSERT_EQ(log.records().size(), 3u) << log.All();
    EXPECT_EQ(log.records()[0].text, "BakeMapper: invalid vertex index on face 2: -1 0 1");
    EXPECT_EQ(log.records()[1].text, "BakeMapper: invalid vertex index on face 3: 0 1 4");
    EXPECT_EQ(log.records()[2].text, "BakeMapper: invalid vertex index on face 4: -2147483649 0 1");
    for (const auto& e : log.records())
        EXPECT_EQ(e.level, wxLOG_Warning);

    // Only bad faces: a transparent texture of the asked size, one warning per face.
    BakeInput bad = BakeInput::Square();
    bad.c0 = {0, 3};
    bad.c1 = {1, 4};
    bad.c2 = {2, 5};
    LogCatcher log2{LogCatcher::kSinksOnly};
    const BitmapPtr empty(bad.Bake(photo.get(), 8, 4, log2.Sink()));
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(FreeImage_GetWidth(empty.get()), 8u);
    EXPECT_EQ(FreeImage_GetHeight(empty.get()), 4u);
    EXPECT_TRUE(AllTransparent(empty.get()));
    EXPECT_EQ(log2.records().size(), 2u);
}

TEST(BakeMapperTest, InconsistentInputGivesNullSilently)
{
    const BitmapPtr photo(Uniform(kOrange));
    const BakeInput good = BakeInput::Square();
    struct Case {
        const char* name;
        BakeInput in;
        FIBITMAP* photo;
        int width, height;
    };
    auto with = [&](auto change) {
        BakeInput in = good;
        change(in);
        return in;
    };
    const Case cases[] = {
        {"null photograph", good, nullptr, 8, 8},
        {"width 0", good, photo.get(), 0, 8},
        {"height -1", good, photo.get(), 8, -1},
        {"no vertices", with([](BakeInput& i) { i.su.clear(); }), photo.get(), 8, 8},
        {"short sourceV", with([](BakeInput& i) { i.sv.pop_back(); }), photo.get(), 8, 8},
        {"short targetU", with([](BakeInput& i) { i.tu.pop_back(); }), photo.get(), 8, 8},
        {"long targetV", with([](BakeInput& i) { i.tv.push_back(0); }), photo.get(), 8, 8},
        {"short weights", with([](BakeInput& i) { i.w.pop_back(); }), photo.get(), 8, 8},
        {"short corner1", with([](BakeInput& i) { i.c1.pop_back(); }), photo.get(), 8, 8},
        {"long corner2", with([](BakeInput& i) { i.c2.push_back(1); }), photo.get(), 8, 8},
        {"no faces", with([](BakeInput& i) {
             i.c0.clear();
             i.c1.clear();
             i.c2.clear();
         }),
         photo.get(), 8, 8},
    };
    for (const Case& c : cases) {
        LogCatcher log{LogCatcher::kSinksOnly};
        const BitmapPtr texture = c.in.Bake(c.photo, c.width, c.height, log.Sink());
        EXPECT_EQ(texture, nullptr) << c.name;
        EXPECT_TRUE(log.records().empty()) << c.name << ": " << log.All();
    }
}

TEST(BakeMapperTest, DegenerateAndOutOfRangeTrianglesStayInsideTheTexture)
{
    const BitmapPtr photo(Uniform(kOrange));
    {  // Side 1: every corner at x = 0, every triangle degenerate.
        const BitmapPtr texture(BakeInput::Square().Bake(photo.get(), 1, 1));
        ASSERT_NE(texture.get(), nullptr);
        EXPECT_EQ(Texel(texture.get(), 0, 0), cv::Vec4b(0, 0, 0, 0));
    }
    {  // A triangle reaching far beyond [0, 1] on every side is drawn only inside.
        BakeInput in;
        const int a = in.Vertex(0.5, 0.5, -2, -2), b = in.Vertex(0.5, 0.5, 4, -2), c = in.Vertex(0.5, 0.5, 0.5, 5);
        in.Triangle(a, b, c);
        const BitmapPtr texture(in.Bake(photo.get(), 8, 8));
        ASSERT_NE(texture.get(), nullptr);
        ExpectColour(texture.get(), 0, 0, kOrange, 255, 0);
        ExpectColour(texture.get(), 6, 6, kOrange, 255, 0);
    }
    {  // Huge and non-finite coordinates are skipped; the good triangle is still drawn.
        const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
        BakeInput in = BakeInput::Square();
        const int a = in.Vertex(0, 0, 1e30, -1e30), b = in.Vertex(0, 0, -1e30, 1e30), c = in.Vertex(0, 0, 1e30, 1e30);
        in.Triangle(a, b, c);
        const int d = in.Vertex(nan, nan, nan, 0), e = in.Vertex(0, 0, inf, 1), f = in.Vertex(0, 0, 0, 1);
        in.Triangle(d, e, f);
        // Source coordinates NaN on a good target: sampled at the border, no NaN colour.
        const int g = in.Vertex(nan, nan, 0, 0), h = in.Vertex(nan, nan, 1, 0), k = in.Vertex(nan, nan, 0, 1);
        in.Triangle(g, h, k);
        const BitmapPtr texture(in.Bake(photo.get(), 16, 16));
        ASSERT_NE(texture.get(), nullptr);
        ExpectColour(texture.get(), 5, 5, kOrange, 255, 0);
    }
}

TEST(BakeMapperTest, PhotographAlphaAndTypesAreHonoured)
{
    InitFreeImage();
    {  // Fully transparent photograph: nothing is covered.
        FIBITMAP* rgba = FreeImage_Allocate(4, 4, 32, 0xFF0000, 0x00FF00, 0x0000FF);
        const BitmapPtr holder(rgba);
        for (int r = 0; r < 4; ++r) {
            BYTE* line = FreeImage_GetScanLine(rgba, r);
            for (int c = 0; c < 4; ++c) {
                line[4 * c + FI_RGBA_RED] = 255;
                line[4 * c + FI_RGBA_ALPHA] = 0;
            }
        }
        const BitmapPtr texture(BakeInput::Square().Bake(rgba, 8, 8));
        ASSERT_NE(texture.get(), nullptr);
        EXPECT_TRUE(AllTransparent(texture.get()));
    }
    {  // A float photograph (what an EXR gives) is reduced as the pipeline sees it.
        FIBITMAP* rgbf = FreeImage_AllocateT(FIT_RGBF, 4, 4);
        const BitmapPtr holder(rgbf);
        for (int r = 0; r < 4; ++r) {
            FIRGBF* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(rgbf, r));
            for (int c = 0; c < 4; ++c)
                line[c] = FIRGBF{1.5f, 0.5f, 0.0f};
        }
        const BitmapPtr texture(BakeInput::Square().Bake(rgbf, 8, 8));
        ASSERT_NE(texture.get(), nullptr);
        ExpectColour(texture.get(), 3, 3, cv::Vec3b(255, 128, 0), 255);
    }
    {  // An 8-bit grey photograph.
        FIBITMAP* grey = FreeImage_Allocate(4, 4, 8);
        const BitmapPtr holder(grey);
        RGBQUAD* palette = FreeImage_GetPalette(grey);
        for (int i = 0; i < 256; ++i)
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
        for (int r = 0; r < 4; ++r)
            std::fill_n(FreeImage_GetScanLine(grey, r), 4, BYTE(90));
        const BitmapPtr texture(BakeInput::Square().Bake(grey, 8, 8));
        ASSERT_NE(texture.get(), nullptr);
        ExpectColour(texture.get(), 3, 3, cv::Vec3b(90, 90, 90), 255, 0);
    }
}

TEST(BakeMapperTest, SampleBilinearClampsToTheBorderPixels)
{
    InitFreeImage();
    FIBITMAP* bitmap = FreeImage_Allocate(3, 2, 32, 0xFF0000, 0x00FF00, 0x0000FF);
    const BitmapPtr holder(bitmap);
    // Pixel (i, j): red 10 i + 100 j, green 200, blue 0, alpha 255 - 50 i.
    for (int j = 0; j < 2; ++j) {
        BYTE* line = FreeImage_GetScanLine(bitmap, j);
        for (int i = 0; i < 3; ++i) {
            line[4 * i + FI_RGBA_RED] = BYTE(10 * i + 100 * j);
            line[4 * i + FI_RGBA_GREEN] = 200;
            line[4 * i + FI_RGBA_BLUE] = 0;
            line[4 * i + FI_RGBA_ALPHA] = BYTE(255 - 50 * i);
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float u, v;
        float red, alpha;  // expected, in bytes
    } cases[] = {
        {0, 0, 0, 255},    {1, 1, 120, 155}, {0.5f, 0, 10, 205}, {0.25f, 0.5f, 55, 230},
        {-3, 7, 100, 255}, {5, -1, 20, 155}, {nan, nan, 0, 255},
    };
    for (const Case& c : cases) {
        float out[4];
        SampleBilinear(bitmap, c.u, c.v, out);
        EXPECT_NEAR(out[0] * 255, c.red, 1e-3) << c.u << ", " << c.v;
        EXPECT_NEAR(out[1] * 255, 200, 1e-3);
        EXPECT_NEAR(out[2], 0, 1e-6);
        EXPECT_NEAR(out[3] * 255, c.alpha, 1e-3) << c.u << ", " << c.v;
    }
    // Not a 32-bit bitmap, or none: zeros.
    const BitmapPtr rgb(Uniform(kOrange, 2));
    for (FIBITMAP* b : {rgb.get(), static_cast<FIBITMAP*>(nullptr)}) {
        float out[4] = {9, 9, 9, 9};
        SampleBilinear(b, 0.5f, 0.5f, out);
        EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 0.0f);
    }
}

// AddressSanitizer's and ThreadSanitizer's allocators reserve more address space up front
// than the cap below leaves (GCC names both with __SANITIZE_*__, clang 14 only the first).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSAVANT_UNDER_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSAVANT_UNDER_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef TESSAVANT_UNDER_SANITIZER_ALLOCATOR
#define TESSAVANT_UNDER_SANITIZER_ALLOCATOR 0
#endif

// A texture too large for memory gives no texture and a warning instead of ending the
// program. The child process has its address space capped at 1 GiB; a side of 20000 needs
// 1.6 GB for the result.
TEST(BakeMapperDeathTest, TextureThatDoesNotFitInMemoryGivesWarningAndNull)
{
    if (TESSAVANT_UNDER_SANITIZER_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer's allocator reserves the address space this test caps";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const BitmapPtr photo(Uniform(kOrange));
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(3);
            for (int side : {20000, INT_MAX}) {
                LogCatcher log{LogCatcher::kSinksOnly};
                const BitmapPtr texture = BakeInput::Square().Bake(photo.get(), side, side, log.Sink());
                if (texture != nullptr)
                    _exit(1);
                if (log.records().size() != 1 || log.records()[0].level != wxLOG_Warning ||
                    log.records()[0].text.find("not enough memory") == std::string::npos)
                    _exit(2);
                fprintf(stderr, "%s\n", log.records()[0].text.c_str());
            }
            // Memory is still usable for a normal bake afterwards.
            const BitmapPtr texture(BakeInput::Square().Bake(photo.get(), 64, 64));
            _exit(texture.get() != nullptr ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "not enough memory to bake a 20000 x 20000 texture");
}
