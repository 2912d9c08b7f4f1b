// Helpers for the record and image-file tests: a temporary folder, a wx log catcher, and
// FreeImage bitmaps of known content written with FreeImage itself.
#pragma once

#include <gtest/gtest.h>

#include "core/image_io.h"

#include <wx/init.h>
#include <wx/log.h>

#include "tests/support/log_catcher.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace imagetest {

// wxBase must be initialised for logging from this thread to reach the active target at once.
struct WxBase {
    WxBase() { wxInitialize(); }
    ~WxBase() { wxUninitialize(); }
};

using TempDir = testsupport::TempDir;

using testsupport::LogCatcher;

// A colour as 8-bit red, green, blue.
struct Rgb {
    int r, g, b;
};

// Writes bytes to a file as they are.
inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a shell command prints on standard output and standard error (the programs people use
// to read our files: OpenImageIO's iinfo, idiff, oiiotool).
inline std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A 24-bit bitmap whose pixel (x, yTop) — yTop counted from the top of the picture — is
// colour(x, yTop).
template <typename Colour>
FIBITMAP* MakeRgbBitmap(int width, int height, Colour colour)
{
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int yTop = 0; yTop < height; ++yTop) {
        BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - yTop);
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, yTop);
            line[3 * x + FI_RGBA_RED] = BYTE(c.r);
            line[3 * x + FI_RGBA_GREEN] = BYTE(c.g);
            line[3 * x + FI_RGBA_BLUE] = BYTE(c.b);
        }
    }
    return bitmap;
}

// Saves and releases a bitmap; fails the test when FreeImage cannot save it.
inline void SaveAndUnload(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags = 0)
{
    ASSERT_NE(bitmap, nullptr);
    const BOOL saved = FreeImage_Save(format, bitmap, path.c_str(), flags);
    FreeImage_Unload(bitmap);
    ASSERT_TRUE(saved) << "FreeImage could not write " << path;
}

}  // namespace imagetest
