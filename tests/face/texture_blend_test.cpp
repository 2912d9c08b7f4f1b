// Texture blending: coverage-weighted blend of baked textures into the linear float texture,
// its display copy and its EXR file (read back by FreeImage and OpenImageIO).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/exr_encoder.h"
#include "face/texture_blend.h"
#include "tests/support/worker_threads_scope.h"
#include "tests/core/image_test_support.h"
#include "tests/support/log_catcher.h"
#include "tests/support/outside_programs.h"

namespace {

using imagetest::RunCommand;
using imagetest::TempDir;
using Bgra = std::array<unsigned char, 4>;  // blue, green, red, alpha bytes

// A baked-texture-like 32-bit bitmap; pixel(c, r) gives the bytes of column c, scanline r.
FIBITMAP* MakeTexture(int w, int h, const std::function<Bgra(int c, int r)>& pixel)
{
    InitFreeImage();
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int r = 0; r < h; ++r) {
        BYTE* line = FreeImage_GetScanLine(bitmap, r);
        for (int c = 0; c < w; ++c) {
            const Bgra p = pixel(c, r);
            line[c * 4 + FI_RGBA_BLUE] = p[0];
            line[c * 4 + FI_RGBA_GREEN] = p[1];
            line[c * 4 + FI_RGBA_RED] = p[2];
            line[c * 4 + FI_RGBA_ALPHA] = p[3];
        }
    }
    return bitmap;
}

// Records owning their textures, and the list the blend reads.
struct Images {
    std::vector<std::unique_ptr<SourceImage>> records;
    std::vector<SourceImage*> list;
    SourceImage& Add(FIBITMAP* texture, int txtState = 1)
    {
        records.push_back(std::make_unique<SourceImage>());
        records.back()->texture = texture;
        records.back()->txtState = txtState;
        list.push_back(records.back().get());
        return *records.back();
    }
};

struct Blend {
    BitmapPtr owned;
    FIBITMAP* bitmap = nullptr;
    explicit Blend(BitmapPtr b) : owned(std::move(b)), bitmap(owned.get()) {}
    FIRGBAF At(int c, int r) const { return reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(bitmap, r))[c]; }
};

float Linear(unsigned char byte)
{
    return float(std::pow(double(byte / 255.f), kTextureDecodeExponent));
}

// Independent expectation for one texel: the bytes and coverages of the textures that vote.
FIRGBAF Expected(const std::vector<Bgra>& votes)
{
    double r = 0, g = 0, b = 0, a = 0;
    for (const Bgra& p : votes) {
        const double w = p[3] / 255.0;
        if (w <= 1e-6)
            continue;
        r += w * p[2] / 255.0, g += w * p[1] / 255.0, b += w * p[0] / 255.0, a += w;
    }
    if (a <= 1e-6)
        return {0, 0, 0, 0};
    return {float(std::pow(r / a, kTextureDecodeExponent)), float(std::pow(g / a, kTextureDecodeExponent)),
            float(std::pow(b / a, kTextureDecodeExponent)), float(std::min(a, 1.0))};
}

void ExpectTexel(const FIRGBAF& got, const FIRGBAF& want, const std::string& where)
{
    EXPECT_NEAR(got.red, want.red, 2e-6) << where;
    EXPECT_NEAR(got.green, want.green, 2e-6) << where;
    EXPECT_NEAR(got.blue, want.blue, 2e-6) << where;
    EXPECT_NEAR(got.alpha, want.alpha, 2e-7) << where;
}

// Three textures of 5 x 4 with colours and coverages that vary per texel, alpha 0 and 1/255
// included.
Bgra First(int c, int r)
{
    return {Bgra::value_type(40 * c), Bgra::value_type(60 * r), 200, Bgra::value_type(c == 0 ? 0 : 255)};
}
Bgra Second(int c, int r)
{
    return {10, Bgra::value_type(50 + 30 * c), Bgra::value_type(250 - 20 * r), Bgra::value_type(r == 3 ? 1 : 128)};
}
Bgra Third(int c, int r)
{
    return {Bgra::value_type(255 - 50 * c), 7, 99, Bgra::value_type((c + r) % 2 ? 64 : 0)};
}

TEST(MergeTextures, EveryTexelIsTheCoverageWeightedMeanInLinearLight)
{
    struct Case {
        const char* name;
        std::array<int, 3> txt;  // TXT switch of the three images
    };
    for (const Case& k : {Case{"all three", {1, 1, 1}}, Case{"image 0 alone", {1, 0, 0}},
                          Case{"image 0 switched off", {0, 1, 1}}, Case{"second alone", {0, 1, 0}}}) {
        Images images;
        images.Add(MakeTexture(5, 4, First), k.txt[0]);
        images.Add(MakeTexture(5, 4, Second), k.txt[1]);
        images.Add(MakeTexture(5, 4, Third), k.txt[2]);
        const Blend blend(MergeTextures(images.list));
        ASSERT_NE(blend.bitmap, nullptr) << k.name;
        ASSERT_EQ(FreeImage_GetImageType(blend.bitmap), FIT_RGBAF);
        ASSERT_EQ(FreeImage_GetWidth(blend.bitmap), 5u);
        ASSERT_EQ(FreeImage_GetHeight(blend.bitmap), 4u);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 5; ++c) {
                std::vector<Bgra> votes;
                if (k.txt[0])
                    votes.push_back(First(c, r));
                if (k.txt[1])
                    votes.push_back(Second(c, r));
                if (k.txt[2])
                    votes.push_back(Third(c, r));
                ExpectTexel(blend.At(c, r), Expected(votes),
                            std::string(k.name) + " texel " + std::to_string(c) + "," + std::to_string(r));
            }
        }
        // The records keep their textures.
        for (SourceImage* image : images.list)
            EXPECT_EQ(FreeImage_GetBPP(image->texture), 32u);
    }
}

// The straightforward blend: each texture converted by FreeImage to floats, added in list
// order, texel by texel, in single precision; then divided and decoded.
std::vector<FIRGBAF> StraightforwardBlend(const std::vector<FIBITMAP*>& textures, unsigned W, unsigned H)
{
    std::vector<FIRGBAF> sum(size_t(W) * H, FIRGBAF{0.f, 0.f, 0.f, 0.f});
    for (FIBITMAP* texture : textures) {
        FIBITMAP* floats = FreeImage_ConvertToRGBAF(texture);
        for (unsigned r = 0; r < H; ++r) {
            const FIRGBAF* src = reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(floats, int(r)));
            for (unsigned c = 0; c < W; ++c) {
                const float a = std::min(std::max(src[c].alpha, 0.f), 1.f);
                FIRGBAF& d = sum[size_t(r) * W + c];
                if (a > kMinTexelCoverage) {
                    d.red += a * src[c].red;
                    d.green += a * src[c].green;
                    d.blue += a * src[c].blue;
                    d.alpha += a;
                }
            }
        }
        FreeImage_Unload(floats);
    }
    const auto decode = [](float value) { return float(std::pow(double(value), kTextureDecodeExponent)); };
    for (FIRGBAF& d : sum) {
        const float A = d.alpha;
        if (A > kMinTexelCoverage) {
            const float inv = 1.f / A;
            d = FIRGBAF{decode(d.red * inv), decode(d.green * inv), decode(d.blue * inv), std::min(A, 1.f)};
        } else {
            d = FIRGBAF{0.f, 0.f, 0.f, 0.f};
        }
    }
    return sum;
}

// The blend reads 32-bit textures in place and spreads rows over threads: its floats are those
// of the straightforward blend bit for bit, for 1, 3 and 8 threads, with random bytes (every
// byte value), a size no band divides, and a 24-bit and a float texture read through copies.
TEST(MergeTextures, SameBitsAsTheStraightforwardBlendForAnyThreadCount)
{
    const unsigned W = 131, H = 77;
    std::mt19937 random(18);
    std::uniform_int_distribution<int> byte(0, 255);
    Images images;
    std::vector<FIBITMAP*> textures;
    for (int k = 0; k < 4; ++k) {
        textures.push_back(MakeTexture(int(W), int(H), [&](int, int) {
            const int a = byte(random);
            return Bgra{Bgra::value_type(byte(random)), Bgra::value_type(byte(random)), Bgra::value_type(byte(random)),
                        Bgra::value_type(a < 40 ? 0 : a)};
        }));
        images.Add(textures.back());
    }
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(textures[1]);
    textures.push_back(rgb);
    images.Add(rgb);
    FIBITMAP* floats = FreeImage_ConvertToRGBAF(textures[2]);
    textures.push_back(floats);
    images.Add(floats);
    const std::vector<FIRGBAF> want = StraightforwardBlend(textures, W, H);
    for (int threads : {1, 3, 8}) {
        testsupport::WorkerThreadsScope scope(threads);
        const Blend blend(MergeTextures(images.list));
        ASSERT_NE(blend.bitmap, nullptr);
        size_t differing = 0;
        for (unsigned r = 0; r < H; ++r) {
            for (unsigned c = 0; c < W; ++c) {
                const FIRGBAF got = blend.At(int(c), int(r));
                differing += std::memcmp(&got, &want[size_t(r) * W + c], sizeof got) != 0;
            }
        }
        EXPECT_EQ(differing, 0u) << threads << " threads";
    }
}

TEST(MergeTextures, OneTextureDecodesCoveredTexelsAndTwoBlendByAlpha)
{
    // One texture: its colour decoded where covered, (0, 0, 0, 0) elsewhere.
    {
        Images images;
        images.Add(MakeTexture(2, 1, [](int c, int) { return Bgra{30, 90, 180, Bgra::value_type(c ? 255 : 0)}; }));
        const Blend blend(MergeTextures(images.list));
        ExpectTexel(blend.At(1, 0), {Linear(180), Linear(90), Linear(30), 1.f}, "covered");
        ExpectTexel(blend.At(0, 0), {0, 0, 0, 0}, "uncovered");
    }
    // Alpha 1 and 0.5 over one texel: (1 c1 + 0.5 c2) / 1.5, alpha 1.
    {
        Images images;
        images.Add(MakeTexture(1, 1, [](int, int) { return Bgra{0, 0, 255, 255}; }));
        images.Add(MakeTexture(1, 1, [](int, int) { return Bgra{255, 0, 0, 128}; }));
        const Blend blend(MergeTextures(images.list));
        const double a2 = 128 / 255.0;
        ExpectTexel(blend.At(0, 0),
                    {float(std::pow(1 / (1 + a2), kTextureDecodeExponent)), 0.f,
                     float(std::pow(a2 / (1 + a2), kTextureDecodeExponent)), 1.f},
                    "two");
    }
}

TEST(MergeTextures, NoTextureGivesNoneSwitchedOffGivesZerosMismatchedAreSkipped)
{
    // No image, and image 0 without a texture even when others have one: none.
    EXPECT_EQ(MergeTextures(std::vector<SourceImage*>{}), nullptr);
    {
        Images images;
        images.Add(nullptr);
        images.Add(MakeTexture(2, 2, First));
        EXPECT_EQ(MergeTextures(images.list), nullptr);
    }
    // Every TXT switch off: an all-zero texture of image 0's size, not none.
    {
        Images images;
        images.Add(MakeTexture(3, 2, First), 0);
        images.Add(MakeTexture(3, 2, Second), 0);
        const Blend blend(MergeTextures(images.list));
        ASSERT_NE(blend.bitmap, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(blend.bitmap), 3u);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                ExpectTexel(blend.At(c, r), {0, 0, 0, 0}, "switched off");
    }
    // A selected image without a texture is skipped; one of another size is skipped with a
    // line on standard error and nothing outside it is read; a 24-bit texture counts as
    // fully covering.
    {
        Images images;
        images.Add(MakeTexture(3, 2, First));
        images.Add(nullptr);
        images.Add(MakeTexture(2, 2, Second));
        InitFreeImage();
        FIBITMAP* rgb = FreeImage_Allocate(3, 2, 24);
        for (int r = 0; r < 2; ++r) {
            BYTE* line = FreeImage_GetScanLine(rgb, r);
            for (int c = 0; c < 3; ++c)
                line[c * 3 + FI_RGBA_BLUE] = 10, line[c * 3 + FI_RGBA_GREEN] = 20, line[c * 3 + FI_RGBA_RED] = 30;
        }
        images.Add(rgb);
        testsupport::LogCatcher diagnostics{testsupport::LogCatcher::kDiagnostics};
        const Blend blend(MergeTextures(images.list));
        EXPECT_EQ(diagnostics.Err(), "MergeTextures: texture of image 2 is 2 x 2, not 3 x 2; skipped.\n");
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                ExpectTexel(blend.At(c, r), Expected({First(c, r), Bgra{10, 20, 30, 255}}), "mixed");
    }
}

TEST(MergeTextures, GammaEncodedCopyForTheDisplay)
{
    Images images;
    images.Add(MakeTexture(4, 4, First));
    const Blend linear(MergeTextures(images.list));
    const Blend shown(GammaEncodedCopy(linear.bitmap));
    ASSERT_NE(shown.bitmap, nullptr);
    ASSERT_EQ(FreeImage_GetImageType(shown.bitmap), FIT_RGBAF);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const FIRGBAF a = linear.At(c, r), b = shown.At(c, r);
            EXPECT_NEAR(b.red, std::pow(a.red, 0.45454545454545453), 1e-6);
            EXPECT_NEAR(b.blue, std::pow(a.blue, 0.45454545454545453), 1e-6);
            EXPECT_EQ(b.alpha, a.alpha);
            // Decoding with 2.2002 and encoding with 1/2.2 nearly gives the byte back.
            if (a.alpha > 0) {
                EXPECT_NEAR(b.red, First(c, r)[2] / 255.0, 2e-4);
            }
        }
    }
    EXPECT_EQ(GammaEncodedCopy(nullptr), nullptr);
    FIBITMAP* bytes = MakeTexture(1, 1, First);
    EXPECT_EQ(GammaEncodedCopy(bytes), nullptr);
    FreeImage_Unload(bytes);
}

TEST(MergeTextures, ReplaceReleasesThePreviousTexture)
{
    // Run under the sanitizers: a leak or a double release shows there.
    FIBITMAP* slot = nullptr;
    ReplaceMergedTexture(slot, BitmapPtr(FreeImage_AllocateT(FIT_RGBAF, 2, 2)));
    FIBITMAP* second = FreeImage_AllocateT(FIT_RGBAF, 3, 3);
    ReplaceMergedTexture(slot, BitmapPtr(second));
    EXPECT_EQ(slot, second);
    ReplaceMergedTexture(slot, BitmapPtr(slot));
    EXPECT_EQ(slot, second);
    ReplaceMergedTexture(slot, nullptr);
    EXPECT_EQ(slot, nullptr);
}

// ---- EXR ---------------------------------------------------------------------------------

TEST(SaveTextureExr, MergedTextureReadsBackInFreeImageAndOpenImageIo)
{
    // Two halves: left covered by a mid grey (byte 128), right uncovered.
    Images images;
    images.Add(MakeTexture(64, 32, [](int c, int) { return Bgra{128, 128, 128, Bgra::value_type(c < 32 ? 255 : 0)}; }));
    const Blend blend(MergeTextures(images.list));
    TempDir dir;
    const std::string path = dir.File("TEX_merged.exr");
    std::string error;
    ASSERT_TRUE(SaveTextureExr(blend.bitmap, path, &error)) << error;
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);

    // FreeImage: float RGBA of the same size; linear grey (128/255)^2.2002 = 0.2195 in half
    // precision, alpha 1 on the left, all 0 on the right.
    const float grey = Linear(128);
    FIBITMAP* back = FreeImage_Load(FIF_EXR, path.c_str(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(back), FIT_RGBAF);
    EXPECT_EQ(FreeImage_GetWidth(back), 64u);
    EXPECT_EQ(FreeImage_GetHeight(back), 32u);
    for (int r = 0; r < 32; r += 7) {
        const FIRGBAF* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(back, r));
        EXPECT_NEAR(line[3].red, grey, 1e-3);
        EXPECT_NEAR(line[3].green, grey, 1e-3);
        EXPECT_EQ(line[3].alpha, 1.f);
        EXPECT_EQ(line[40].red, 0.f);
        EXPECT_EQ(line[40].alpha, 0.f);
    }
    // Texel for texel what FreeImage's default (PIZ-compressed) EXR of the same texture holds.
    const std::string reference = dir.File("reference.exr");
    ASSERT_TRUE(FreeImage_Save(FIF_EXR, blend.bitmap, reference.c_str(), 0));
    FIBITMAP* piz = FreeImage_Load(FIF_EXR, reference.c_str(), 0);
    ASSERT_NE(piz, nullptr);
    for (int r = 0; r < 32; ++r) {
        const FIRGBAF* a = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(back, r));
        const FIRGBAF* b = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(piz, r));
        for (int c = 0; c < 64; ++c)
            EXPECT_TRUE(a[c].red == b[c].red && a[c].green == b[c].green && a[c].blue == b[c].blue &&
                        a[c].alpha == b[c].alpha)
                << "texel " << c << ", " << r;
    }
    FreeImage_Unload(piz);
    FreeImage_Unload(back);

    // OpenImageIO: the size, four half-float channels, and the statistics of the values.
    const std::string info = testsupport::ShellOutput("iinfo -v '" + path + "'");
    EXPECT_NE(info.find("64 x   32, 4 channel, half openexr"), std::string::npos) << info;
    const std::string stats = testsupport::ShellOutput("oiiotool --stats '" + path + "'");
    std::ostringstream expectAvg;
    EXPECT_NE(stats.find("Stats Min: 0.000000 0.000000 0.000000 0.000000"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Stats Max: 0.219"), std::string::npos) << stats;
    EXPECT_NE(stats.find("1.000000 (float)"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Stats Avg: 0.109"), std::string::npos) << stats;  // half the texels grey
}

TEST(SaveTextureExr, FailuresKeepWhatWasThere)
{
    Images images;
    images.Add(MakeTexture(4, 4, First));
    const Blend blend(MergeTextures(images.list));
    TempDir dir;
    std::string error;

    EXPECT_FALSE(SaveTextureExr(nullptr, dir.File("a.exr"), &error));
    EXPECT_NE(error.find("a.exr"), std::string::npos);

    EXPECT_FALSE(SaveTextureExr(blend.bitmap, dir.File("missing/folder/a.exr"), &error));
    EXPECT_NE(error.find("the folder does not exist"), std::string::npos) << error;

    FIBITMAP* bytes = MakeTexture(2, 2, First);
    EXPECT_FALSE(SaveTextureExr(bytes, dir.File("bytes.exr"), &error));
    FreeImage_Unload(bytes);

    // A target that cannot be replaced (a folder of that name) stays, and no temporary file
    // is left behind.
    std::filesystem::create_directory(dir.File("taken.exr"));
    EXPECT_FALSE(SaveTextureExr(blend.bitmap, dir.File("taken.exr"), &error));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken.exr")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);

    // An existing file is replaced whole.
    const std::string path = dir.File("TEX_x.exr");
    {
        std::ofstream(path) << "old";
    }
    ASSERT_TRUE(SaveTextureExr(blend.bitmap, path, &error)) << error;
    EXPECT_EQ(FreeImage_GetFileType(path.c_str(), 0), FIF_EXR);
}

// ---- EXR encoder -------------------------------------------------------------------------

namespace exr {

// A float bitmap of type FIT_FLOAT, FIT_RGBF or FIT_RGBAF whose component k of column c,
// scanline r is value(c, r, k).
FIBITMAP* MakeFloatBitmap(FREE_IMAGE_TYPE type, int w, int h, const std::function<float(int, int, int)>& value)
{
    InitFreeImage();
    const int components = type == FIT_FLOAT ? 1 : type == FIT_RGBF ? 3 : 4;
    FIBITMAP* bitmap = FreeImage_AllocateT(type, w, h);
    for (int r = 0; r < h; ++r) {
        float* line = reinterpret_cast<float*>(FreeImage_GetScanLine(bitmap, r));
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < components; ++k)
                line[c * components + k] = value(c, r, k);
    }
    return bitmap;
}

// Smooth colours with every kind of value half floats treat specially sprinkled in: signed
// zeros, half subnormals and values that round to zero, the largest half, overflow to
// infinity, infinities, NaN and float subnormals.
float Texel(int c, int r, int k)
{
    static const float kSpecial[] = {0.f,     -0.f,    1.f,      -2.25f,    1e-8f, 6e-5f,  3e-7f,
                                     65504.f, 70000.f, INFINITY, -INFINITY, NAN,   1e-40f, 0.33333334f};
    const unsigned hash = unsigned(c) * 73856093u ^ unsigned(r) * 19349663u ^ unsigned(k) * 83492791u;
    if (hash % 7 == 0)
        return kSpecial[(hash / 7) % (sizeof kSpecial / sizeof kSpecial[0])];
    return float(c) / 97.f + float(r) / 61.f * float(k + 1) - 0.5f;
}

}  // namespace exr

TEST(EncodeExr, WritesFreeImagesZipFileByteForByteOnAnyThreadCount)
{
    struct Case {
        const char* name;
        FREE_IMAGE_TYPE type;
        int w, h;
    };
    // Heights around the 16-row line blocks and the 256-row bands the encoder converts and
    // hands on at a time, widths odd and even.
    const Case cases[] = {{"grey 1 x 1", FIT_FLOAT, 1, 1},       {"grey 40 x 70", FIT_FLOAT, 40, 70},
                          {"grey 21 x 530", FIT_FLOAT, 21, 530}, {"RGB 9 x 512", FIT_RGBF, 9, 512},
                          {"RGB 33 x 17", FIT_RGBF, 33, 17},     {"RGB 257 x 130", FIT_RGBF, 257, 130},
                          {"RGBA 64 x 16", FIT_RGBAF, 64, 16},   {"RGBA 300 x 261", FIT_RGBAF, 300, 261}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FIBITMAP* bitmap = exr::MakeFloatBitmap(c.type, c.w, c.h, exr::Texel);
        std::string reference;
        ASSERT_TRUE(EncodeImage(bitmap, FIF_EXR, EXR_ZIP, reference));
        for (const int threads : {1, 3, 8}) {
            testsupport::WorkerThreadsScope scope(threads);
            std::string bytes, cause;
            ASSERT_TRUE(EncodeExr(bitmap, bytes, &cause)) << cause;
            EXPECT_EQ(bytes.size(), reference.size()) << threads << " threads";
            EXPECT_TRUE(bytes == reference) << threads << " threads";
        }
        // OpenImageIO reads the same picture from the file the program writes as from
        // FreeImage's own.
        if (c.type == FIT_RGBAF && c.h > 100) {
            const std::string ours = dir.File("ours.exr"), theirs = dir.File("theirs.exr");
            std::string error;
            ASSERT_TRUE(SaveTextureExr(bitmap, ours, &error)) << error;
            ASSERT_TRUE(FreeImage_Save(FIF_EXR, bitmap, theirs.c_str(), EXR_ZIP));
            const std::string diff = RunCommand("idiff -a '" + ours + "' '" + theirs + "'");
            EXPECT_NE(diff.find("PASS"), std::string::npos) << diff;
            EXPECT_NE(RunCommand("iinfo -v '" + ours + "'").find("300 x  261, 4 channel, half openexr"),
                      std::string::npos);
        }
        FreeImage_Unload(bitmap);
    }
    // Types EXR cannot hold are refused with a reason.
    FIBITMAP* bytes32 = MakeTexture(2, 2, First);
    std::string bytes, cause;
    EXPECT_FALSE(EncodeExr(bytes32, bytes, &cause));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(cause.empty());
    FreeImage_Unload(bytes32);
}

}  // namespace
