// PNG encoder: the picture FreeImage's PNG plugin writes, decoded by FreeImage and OpenImageIO,
// in bytes that do not depend on the thread count; the bitmaps it leaves to FreeImage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/png_encoder.h"
#include "image_test_support.h"
#include "tests/support/worker_threads_scope.h"

namespace {

using imagetest::TempDir;

// Every chunk of a PNG file but the IDAT chunks (type + data), in order.
std::vector<std::pair<std::string, std::string>> ChunksBesidesPixels(const std::string& png)
{
    std::vector<std::pair<std::string, std::string>> chunks;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(png[i])); };
        const std::size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        const std::string type = png.substr(at + 4, 4);
        if (type != "IDAT")
            chunks.emplace_back(type, png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

FIBITMAP* Decode(const std::string& png)
{
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())), DWORD(png.size()));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_PNG, memory, 0);
    FreeImage_CloseMemory(memory);
    return bitmap;
}

// True when both bitmaps have the same type, size, depth and pixel bytes.
bool SamePicture(FIBITMAP* a, FIBITMAP* b)
{
    if (a == nullptr || b == nullptr || FreeImage_GetImageType(a) != FreeImage_GetImageType(b) ||
        FreeImage_GetBPP(a) != FreeImage_GetBPP(b) || FreeImage_GetWidth(a) != FreeImage_GetWidth(b) ||
        FreeImage_GetHeight(a) != FreeImage_GetHeight(b)) {
        return false;
    }
    for (unsigned r = 0; r < FreeImage_GetHeight(a); ++r)
        if (std::memcmp(FreeImage_GetScanLine(a, int(r)), FreeImage_GetScanLine(b, int(r)), FreeImage_GetLine(a)) != 0)
            return false;
    return true;
}

// A bitmap of type/bpp whose sample k of pixel (c, r) is sample(c, r, k) (16-bit types take
// the whole value, 8-bit ones its low byte).
FIBITMAP* MakeBitmap(FREE_IMAGE_TYPE type, int bpp, int w, int h, const std::function<unsigned(int, int, int)>& sample)
{
    InitFreeImage();
    FIBITMAP* bitmap = FreeImage_AllocateT(type, w, h, bpp);
    const int samples = type == FIT_BITMAP ? bpp / 8 : bpp / 16;
    for (int r = 0; r < h; ++r) {
        BYTE* line = FreeImage_GetScanLine(bitmap, r);
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < samples; ++k) {
                if (type == FIT_BITMAP)
                    line[c * samples + k] = BYTE(sample(c, r, k));
                else
                    reinterpret_cast<unsigned short*>(line)[c * samples + k] =
                        static_cast<unsigned short>(sample(c, r, k));
            }
    }
    return bitmap;
}

unsigned Smooth(int c, int r, int k)
{
    return unsigned(c * 3 + r * 5 + k * 40) * 257u;
}
unsigned Noise(int c, int r, int k)
{
    return (unsigned(c) * 2654435761u ^ unsigned(r) * 40503u ^ unsigned(k) * 977u) >> 7;
}
// A baked texture: colour where covered, alpha 255 inside a disc, 0 outside, edge values between.
unsigned Baked(int c, int r, int k)
{
    const int d2 = (c - 40) * (c - 40) + (r - 35) * (r - 35);
    if (k == 3)
        return d2 < 900 ? 255u : d2 < 1000 ? unsigned(d2 % 255) : 0u;
    return d2 < 1000 ? Smooth(c, r, k) >> 8 : 0u;
}
unsigned Opaque(int c, int r, int k)
{
    return k == 3 ? 255u : Smooth(c, r, k) >> 8;
}

TEST(EncodePng, DecodesToFreeImagesPictureInTheSameBytesOnAnyThreadCount)
{
    struct Case {
        const char* name;
        FREE_IMAGE_TYPE type;
        int bpp, w, h;
        unsigned (*sample)(int, int, int);
        bool dpi;
    };
    // Sizes around the bands of rows; noise that deflate cannot shrink.
    const Case cases[] = {{"baked RGBA 80 x 70", FIT_BITMAP, 32, 80, 70, Baked, true},
                          {"baked RGBA 1 x 1", FIT_BITMAP, 32, 1, 1, Baked, false},
                          {"opaque 32-bit (written as RGB) 65 x 64", FIT_BITMAP, 32, 65, 64, Opaque, true},
                          {"RGB 24-bit 33 x 129", FIT_BITMAP, 24, 33, 129, Smooth, false},
                          {"noise RGBA 300 x 200", FIT_BITMAP, 32, 300, 200, Noise, true},
                          {"RGB 16-bit 31 x 65", FIT_RGB16, 48, 31, 65, Noise, true},
                          {"RGBA 16-bit 40 x 130", FIT_RGBA16, 64, 40, 130, Smooth, false}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FIBITMAP* bitmap = MakeBitmap(c.type, c.bpp, c.w, c.h, c.sample);
        FreeImage_SetDotsPerMeterX(bitmap, c.dpi ? 2835 : 0);
        FreeImage_SetDotsPerMeterY(bitmap, c.dpi ? 3780 : 0);
        ASSERT_TRUE(PngFastPathTakes(bitmap));
        std::string reference;
        ASSERT_TRUE(EncodeImage(bitmap, FIF_PNG, PNG_Z_BEST_SPEED, reference));
        FIBITMAP* expected = Decode(reference);
        std::string first;
        for (const int threads : {1, 3, 8}) {
            testsupport::WorkerThreadsScope scope(threads);
            std::string bytes, cause;
            ASSERT_TRUE(EncodePng(bitmap, bytes, &cause)) << cause;
            if (first.empty())
                first = bytes;
            EXPECT_TRUE(bytes == first) << threads << " threads";
        }
        // Header, resolution and end chunks as FreeImage writes them; the same decoded bits.
        EXPECT_EQ(ChunksBesidesPixels(first), ChunksBesidesPixels(reference));
        FIBITMAP* decoded = Decode(first);
        EXPECT_TRUE(SamePicture(decoded, expected));
        FreeImage_Unload(decoded);
        FreeImage_Unload(expected);

        // OpenImageIO sees the same picture in both files (the baked texture and 16 bits).
        if (c.sample != Baked && c.type == FIT_BITMAP) {
            FreeImage_Unload(bitmap);
            continue;
        }
        const std::string ours = dir.File("ours.png"), theirs = dir.File("theirs.png");
        imagetest::WriteBytes(ours, std::vector<unsigned char>(first.begin(), first.end()));
        imagetest::WriteBytes(theirs, std::vector<unsigned char>(reference.begin(), reference.end()));
        const std::string diff = imagetest::RunCommand("idiff -a '" + ours + "' '" + theirs + "'");
        EXPECT_NE(diff.find("PASS"), std::string::npos) << diff;
        FreeImage_Unload(bitmap);
    }
}

TEST(EncodePng, LeavesBitmapsWithExtrasToFreeImage)
{
    // Grey 8 and 16 bits, an ICC profile, a comment, a background colour: FreeImage's own bytes.
    std::vector<std::pair<const char*, FIBITMAP*>> cases;
    cases.emplace_back("8-bit grey", MakeBitmap(FIT_BITMAP, 8, 20, 10, Smooth));
    cases.emplace_back("16-bit grey", MakeBitmap(FIT_UINT16, 16, 20, 10, Smooth));
    FIBITMAP* icc = MakeBitmap(FIT_BITMAP, 32, 20, 10, Baked);
    // The smallest profile libpng takes: a 132-byte header (RGB display profile, XYZ
    // connection space, D50 illuminant) and no tags.
    unsigned char profile[132] = {};
    const auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            profile[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put32(0, 132);
    put32(8, 0x02100000u);
    std::memcpy(profile + 12, "mntrRGB XYZ ", 12);
    std::memcpy(profile + 36, "acsp", 4);
    put32(68, 0x0000F6D6u);
    put32(72, 0x00010000u);
    put32(76, 0x0000D32Du);
    FreeImage_CreateICCProfile(icc, profile, long(sizeof profile));
    cases.emplace_back("ICC profile", icc);
    FIBITMAP* comment = MakeBitmap(FIT_BITMAP, 24, 20, 10, Smooth);
    FITAG* tag = FreeImage_CreateTag();
    const char text[] = "a comment";
    FreeImage_SetTagKey(tag, "Comment");
    FreeImage_SetTagLength(tag, DWORD(sizeof text));
    FreeImage_SetTagCount(tag, DWORD(sizeof text));
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagValue(tag, text);
    FreeImage_SetMetadata(FIMD_COMMENTS, comment, "Comment", tag);
    FreeImage_DeleteTag(tag);
    cases.emplace_back("comment", comment);
    FIBITMAP* background = MakeBitmap(FIT_BITMAP, 24, 20, 10, Smooth);
    RGBQUAD colour = {10, 20, 30, 0};
    FreeImage_SetBackgroundColor(background, &colour);
    cases.emplace_back("background colour", background);
    for (auto& [name, bitmap] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PngFastPathTakes(bitmap));
        std::string bytes, reference;
        ASSERT_TRUE(EncodePng(bitmap, bytes));
        ASSERT_TRUE(EncodeImage(bitmap, FIF_PNG, PNG_Z_BEST_SPEED, reference));
        EXPECT_TRUE(bytes == reference);
        FreeImage_Unload(bitmap);
    }
    std::string bytes, cause;
    EXPECT_FALSE(EncodePng(nullptr, bytes, &cause));
    EXPECT_FALSE(cause.empty());
}

}  // namespace
