#include "face/bake_mapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/worker_threads.h"
#include "face/clamp01.h"

namespace {

// static_cast<float>(i) / 255.0f for every byte value i: the same floats, one division each.
const std::array<float, 256> kByteToUnit = [] {
    std::array<float, 256> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(i) / 255.0f;
    return table;
}();

// Read access to the pixels of an 8-bit-per-channel BGR or BGRA bitmap, without a FreeImage
// call per sample. A 24-bit pixel reads as alpha 255, as its 32-bit conversion has it.
struct Sampler32 {
    const BYTE* bits = nullptr;
    size_t pitch = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 4;

    explicit Sampler32(FIBITMAP* bitmap)
    {
        if (!InPlace(bitmap))
            return;
        bits = FreeImage_GetBits(bitmap);
        pitch = FreeImage_GetPitch(bitmap);
        width = static_cast<int>(FreeImage_GetWidth(bitmap));
        height = static_cast<int>(FreeImage_GetHeight(bitmap));
        bytesPerPixel = static_cast<int>(FreeImage_GetBPP(bitmap)) / 8;
    }

    // True for the bitmaps read in place: standard 24-bit and 32-bit bitmaps with pixels, whose
    // 32-bit conversion keeps every colour byte where it is (and adds alpha 255 to 24 bits).
    static bool InPlace(FIBITMAP* bitmap)
    {
        if (bitmap == nullptr || FreeImage_GetImageType(bitmap) != FIT_BITMAP || !FreeImage_HasPixels(bitmap))
            return false;
        const unsigned bpp = FreeImage_GetBPP(bitmap);
        return bpp == 32 || (bpp == 24 && FreeImage_GetRedMask(bitmap) == FI_RGBA_RED_MASK &&
                             FreeImage_GetGreenMask(bitmap) == FI_RGBA_GREEN_MASK &&
                             FreeImage_GetBlueMask(bitmap) == FI_RGBA_BLUE_MASK);
    }

    void Sample(float u, float v, float out[4]) const
    {
        if (bits == nullptr || width < 1 || height < 1) {
            out[0] = out[1] = out[2] = out[3] = 0.0f;
            return;
        }
        // x, y >= 0, so the conversion to int is the floor.
        const float x = Clamp01(u) * static_cast<float>(width - 1);
        const float y = Clamp01(v) * static_cast<float>(height - 1);
        const int x0 = static_cast<int>(x);
        const int y0 = static_cast<int>(y);
        const int x1 = std::min(x0 + 1, width - 1);
        const int y1 = std::min(y0 + 1, height - 1);
        const float fx = x - static_cast<float>(x0);
        const float fy = y - static_cast<float>(y0);
        const size_t step = static_cast<size_t>(bytesPerPixel);
        const BYTE* p00 = bits + static_cast<size_t>(y0) * pitch + step * static_cast<size_t>(x0);
        const BYTE* p10 = bits + static_cast<size_t>(y0) * pitch + step * static_cast<size_t>(x1);
        const BYTE* p01 = bits + static_cast<size_t>(y1) * pitch + step * static_cast<size_t>(x0);
        const BYTE* p11 = bits + static_cast<size_t>(y1) * pitch + step * static_cast<size_t>(x1);
        const auto channel = [&](int b) {
            const float c00 = kByteToUnit[p00[b]];
            const float c10 = kByteToUnit[p10[b]];
            const float c01 = kByteToUnit[p01[b]];
            const float c11 = kByteToUnit[p11[b]];
            return ((1.0f - fx) * c00 + fx * c10) * (1.0f - fy) + ((1.0f - fx) * c01 + fx * c11) * fy;
        };
        // Output channel k (red, green, blue, alpha) is byte FI_RGBA_* of a pixel.
        out[0] = channel(FI_RGBA_RED);
        out[1] = channel(FI_RGBA_GREEN);
        out[2] = channel(FI_RGBA_BLUE);
        out[3] = step == 4 ? channel(FI_RGBA_ALPHA) : 1.0f;
    }
};

// A 32-bit copy of a photograph the sampler cannot read in place: FreeImage's own conversion,
// or for types it does not convert (16-bit grey, floats, ...) the same 8-bit reduction the
// face pipeline sees.
BitmapPtr ThirtyTwoBitCopy(FIBITMAP* source)
{
    if (FreeImage_GetImageType(source) == FIT_BITMAP) {
        if (FIBITMAP* copy = FreeImage_ConvertTo32Bits(source))
            return BitmapPtr(copy);
    }
    const BitmapPtr reduced = ConvertToBgr24(source);
    if (!reduced)
        return nullptr;
    return BitmapPtr(FreeImage_ConvertTo32Bits(reduced.get()));
}

std::string InvalidFaceText(size_t face, long long a, long long b, long long c)
{
    char text[128];
    std::snprintf(text, sizeof text, "BakeMapper: invalid vertex index on face %zu: %lld %lld %lld", face, a, b, c);
    return text;
}

std::string NoMemoryText(int width, int height)
{
    char text[160];
    std::snprintf(text, sizeof text, "BakeMapper: not enough memory to bake a %d x %d texture; no texture was made",
                  width, height);
    return text;
}

// Texture rows one worker draws and stores together: 16 rows of 2048 texels are 512 KiB of
// accumulation cells, which stay in the worker's cache while every triangle of the band is drawn.
constexpr int kBandRows = 16;

// Row spans: the columns of a row worth visiting are found in double precision with this slack
// (barycentric units) beyond the inside tolerance. They are used only for triangles whose
// single-precision barycentric coordinates are estimated to be off by less than
// kSpanMaxError (b0, b1 and the b2 made from them together less than three times that, well
// inside the slack), so every texel the single-precision test accepts lies in its row's span.
// Other triangles (slivers, or large boxes over a short edge) visit their whole bounding box.
constexpr double kSpanSlack = 0.05;
constexpr double kSpanMaxError = 0.01;
// Rounding of the single-precision formula per unit of |texel - corner 0| / (shorter edge x
// sin^2 of the angle at corner 0), and of a texel coordinate minus a corner's, per texel of
// texture side; both well above the few float epsilons they stand for.
constexpr double kFormulaError = 1e-5;
constexpr double kCoordinateError = 4.0 * 1.1920929e-07;

// One triangle set up for drawing: its corners in texel units, the terms of the barycentric
// formula, its bounding box in the texture and, where the formula is well conditioned, its
// barycentric coordinates b1, b2 as affine functions a + x c + y r in double precision.
struct RasterTriangle {
    const BakeTriangle* source = nullptr;
    float x0 = 0, y0 = 0, e1x = 0, e1y = 0, e2x = 0, e2y = 0, d11 = 0, d12 = 0, d22 = 0, det = 0;
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;  // bounding box, inclusive
    bool spans = false;
    double b1a = 0, b1c = 0, b1r = 0, b2a = 0, b2c = 0, b2r = 0;
};

// False when the triangle draws nothing: a non-finite corner, too small an area or Gram
// determinant, or a bounding box outside the texture.
bool SetUpTriangle(const BakeTriangle& t, int width, int height, RasterTriangle& out)
{
    const float sx = static_cast<float>(width - 1);
    const float sy = static_cast<float>(height - 1);
    const float x0 = t.targetUv[0] * sx, y0 = t.targetUv[1] * sy;
    const float x1 = t.targetUv[2] * sx, y1 = t.targetUv[3] * sy;
    const float x2 = t.targetUv[4] * sx, y2 = t.targetUv[5] * sy;
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) &&
          std::isfinite(y2)))
        return false;
    const float twiceArea = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    if (!(std::fabs(twiceArea) >= bake::kMinTwiceArea))
        return false;

    // Bounding box, clamped in floats before any conversion to int.
    const float firstCol = std::max(std::floor(std::min({x0, x1, x2})), 0.0f);
    const float lastCol = std::min(std::ceil(std::max({x0, x1, x2})), sx);
    const float firstRow = std::max(std::floor(std::min({y0, y1, y2})), 0.0f);
    const float lastRow = std::min(std::ceil(std::max({y0, y1, y2})), sy);
    if (firstCol > lastCol || firstRow > lastRow)
        return false;

    RasterTriangle& r = out;
    r.source = &t;
    r.c0 = static_cast<int>(firstCol);
    r.c1 = static_cast<int>(lastCol);
    r.r0 = static_cast<int>(firstRow);
    r.r1 = static_cast<int>(lastRow);
    r.x0 = x0;
    r.y0 = y0;
    r.e1x = x1 - x0;
    r.e1y = y1 - y0;
    r.e2x = x2 - x0;
    r.e2y = y2 - y0;
    r.d11 = r.e1x * r.e1x + r.e1y * r.e1y;
    r.d12 = r.e1x * r.e2x + r.e1y * r.e2y;
    r.d22 = r.e2x * r.e2x + r.e2y * r.e2y;
    r.det = r.d11 * r.d22 - r.d12 * r.d12;
    if (std::fabs(r.det) < bake::kMinGramDeterminant)
        return false;

    // The formula's rounding grows with the distance from corner 0 over the shorter edge and
    // with 1 / sin^2 of the angle at corner 0 (the Gram determinant's cancellation).
    const double e1x = r.e1x, e1y = r.e1y, e2x = r.e2x, e2y = r.e2y;
    const double cross = e1x * e2y - e1y * e2x;
    const double l1 = e1x * e1x + e1y * e1y, l2 = e2x * e2x + e2y * e2y;
    const double shorter = std::sqrt(std::min(l1, l2));
    const double sin2 = cross * cross / (l1 * l2);
    const double reach = std::hypot(static_cast<double>(r.c1 - r.c0) + 2.0, static_cast<double>(r.r1 - r.r0) + 2.0);
    const double error = (kFormulaError * reach + kCoordinateError * std::max(width, height)) / (shorter * sin2);
    r.spans = std::isfinite(error) && error < kSpanMaxError;
    if (r.spans) {
        // texel - corner 0 = b1 e1 + b2 e2.
        r.b1c = e2y / cross;
        r.b1r = -e2x / cross;
        r.b2c = -e1y / cross;
        r.b2r = e1x / cross;
        r.b1a = -(r.b1c * x0 + r.b1r * y0);
        r.b2a = -(r.b2c * x0 + r.b2r * y0);
    }
    return true;
}

// Narrows [first, last] to the columns x where a + slope x >= limit (empty: first > last).
void KeepAtLeast(double a, double slope, double limit, double& first, double& last)
{
    if (slope > 0)
        first = std::max(first, (limit - a) / slope);
    else if (slope < 0)
        last = std::min(last, (limit - a) / slope);
    else if (a < limit)
        last = first - 1;
}

// Draws the rows [rowBegin, rowEnd) of one triangle into `accum` (4 floats per texel,
// row-major, its row 0 being texture row rowBegin). Each texel's arithmetic is the same
// whichever rows and columns are visited, so the texture does not depend on the banding.
void RasteriseRows(const RasterTriangle& t, const Sampler32& photo, float* accum, int width, int rowBegin, int rowEnd)
{
    const BakeTriangle& bt = *t.source;
    const int first = std::max(t.r0, rowBegin), last = std::min(t.r1, rowEnd - 1);
    const double limit = static_cast<double>(bake::kInsideTolerance) - kSpanSlack;
    float sample[4];
    for (int r = first; r <= last; ++r) {
        int c0 = t.c0, c1 = t.c1;
        if (t.spans) {
            const double y = r;
            double lo = c0, hi = c1;
            const double b1 = t.b1a + t.b1r * y, b2 = t.b2a + t.b2r * y;
            KeepAtLeast(b1, t.b1c, limit, lo, hi);
            KeepAtLeast(b2, t.b2c, limit, lo, hi);
            KeepAtLeast(1.0 - b1 - b2, -t.b1c - t.b2c, limit, lo, hi);
            if (!(lo <= hi))
                continue;
            c0 = std::max(c0, static_cast<int>(std::floor(lo)) - 1);
            c1 = std::min(c1, static_cast<int>(std::ceil(hi)) + 1);
        }
        float* row = accum + static_cast<size_t>(r - rowBegin) * static_cast<size_t>(width) * 4;
        const float dy = static_cast<float>(r) - t.y0;
        const float dyE1 = dy * t.e1y, dyE2 = dy * t.e2y;
        for (int c = c0; c <= c1; ++c) {
            const float dx = static_cast<float>(c) - t.x0;
            const float de1 = dx * t.e1x + dyE1;
            const float de2 = dx * t.e2x + dyE2;
            float b1 = (de1 * t.d22 - de2 * t.d12) / t.det;
            float b0 = 1.0f - b1 - (de2 * t.d11 - de1 * t.d12) / t.det;
            float b2 = 1.0f - b0 - b1;
            if (b0 < bake::kInsideTolerance || b1 < bake::kInsideTolerance || b2 < bake::kInsideTolerance)
                continue;
            b0 = Clamp01(b0);
            b1 = Clamp01(b1);
            b2 = Clamp01(b2);
            const float s = b0 + b1 + b2;
            if (s <= 0.0f)
                continue;
            if (s != 1.0f) {  // a division by 1 changes nothing
                b0 /= s;
                b1 /= s;
                b2 /= s;
            }
            const float w = Clamp01(b0 * bt.weight[0] + b1 * bt.weight[1] + b2 * bt.weight[2]);
            // A texel of weight 0 gets coverage 0 whatever the photograph holds (its samples
            // are finite): it is not sampled.
            if (!(w > 0.0f))
                continue;
            const float u = b0 * bt.sourceUv[0] + b1 * bt.sourceUv[2] + b2 * bt.sourceUv[4];
            const float v = b0 * bt.sourceUv[1] + b1 * bt.sourceUv[3] + b2 * bt.sourceUv[5];
            photo.Sample(u, v, sample);
            const float coverage = w * sample[3];
            if (!(coverage > 0.0f))
                continue;
            float* cell = row + static_cast<size_t>(c) * 4;
            const float open = 1.0f - cell[3];
            cell[0] += coverage * sample[0] * open;
            cell[1] += coverage * sample[1] * open;
            cell[2] += coverage * sample[2] * open;
            cell[3] = Clamp01(cell[3] + coverage * open);
        }
    }
}

// Texture rows [rowBegin, rowEnd) from their accumulated cells (row 0 of `accum` being row
// rowBegin): colour divided by alpha, transparent black where nothing was drawn.
void StoreRows(const float* accum, BYTE* bits, size_t pitch, int width, int rowBegin, int rowEnd)
{
    const float* cell = accum;
    for (int r = rowBegin; r < rowEnd; ++r) {
        BYTE* line = bits + static_cast<size_t>(r) * pitch;
        std::memset(line, 0, pitch);
        for (int c = 0; c < width; ++c, cell += 4) {
            const float alpha = cell[3];
            if (!(alpha > bake::kMinAlpha))
                continue;
            BYTE* pixel = line + 4 * static_cast<size_t>(c);
            pixel[FI_RGBA_RED] = static_cast<BYTE>(Clamp01(cell[0] / alpha) * 255.0f + 0.5f);
            pixel[FI_RGBA_GREEN] = static_cast<BYTE>(Clamp01(cell[1] / alpha) * 255.0f + 0.5f);
            pixel[FI_RGBA_BLUE] = static_cast<BYTE>(Clamp01(cell[2] / alpha) * 255.0f + 0.5f);
            pixel[FI_RGBA_ALPHA] = static_cast<BYTE>(alpha * 255.0f + 0.5f);
        }
    }
}

}  // namespace

void SampleBilinear(FIBITMAP* bitmap, float u, float v, float out[4])
{
    if (bitmap != nullptr && FreeImage_GetBPP(bitmap) == 32) {
        Sampler32(bitmap).Sample(u, v, out);
        return;
    }
    out[0] = out[1] = out[2] = out[3] = 0.0f;
}

BitmapPtr BakeMapper::Bake(const BakeOptions& input) const
{
    static const std::vector<double> kNoValues;
    static const std::vector<int> kNoCorners;
    FIBITMAP* const source = input.source;
    const std::vector<double>& sourceU = input.sourceU ? *input.sourceU : kNoValues;
    const std::vector<double>& sourceV = input.sourceV ? *input.sourceV : kNoValues;
    const std::vector<double>& targetU = input.targetU ? *input.targetU : kNoValues;
    const std::vector<double>& targetV = input.targetV ? *input.targetV : kNoValues;
    const std::vector<double>& weights = input.weights ? *input.weights : kNoValues;
    const std::vector<int>& corner0 = input.corner[0] ? *input.corner[0] : kNoCorners;
    const std::vector<int>& corner1 = input.corner[1] ? *input.corner[1] : kNoCorners;
    const std::vector<int>& corner2 = input.corner[2] ? *input.corner[2] : kNoCorners;
    const int width = input.width, height = input.height;
    const LogSink& log = input.log;
    static const char* kFunction = "BakeMapper::Bake";
    const size_t n = sourceU.size();
    if (source == nullptr || width < 1 || height < 1 || n == 0 || sourceV.size() != n || targetU.size() != n ||
        targetV.size() != n || weights.size() != n || corner1.size() != corner0.size() ||
        corner2.size() != corner0.size() || corner0.empty())
        return nullptr;

    try {
        InitFreeImage();
        // 24-bit and 32-bit photographs are read where they are; others through a 32-bit copy.
        BitmapPtr copy;
        if (!Sampler32::InPlace(source)) {
            copy = ThirtyTwoBitCopy(source);
            if (!copy)
                return nullptr;
        }
        FIBITMAP* const photo = copy ? copy.get() : source;

        std::vector<BakeTriangle> triangles;
        triangles.reserve(corner0.size());
        for (size_t f = 0; f < corner0.size(); ++f) {
            const long long a = static_cast<long long>(corner0[f]) - 1;
            const long long b = static_cast<long long>(corner1[f]) - 1;
            const long long c = static_cast<long long>(corner2[f]) - 1;
            const long long count = static_cast<long long>(n);
            if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count) {
                TESSAVANT_LOG(log, wxLOG_Warning, kFunction, InvalidFaceText(f, a, b, c));
                continue;
            }
            BakeTriangle t;
            const size_t corners[3] = {static_cast<size_t>(a), static_cast<size_t>(b), static_cast<size_t>(c)};
            for (int k = 0; k < 3; ++k) {
                const size_t i = corners[k];
                t.sourceUv[2 * k] = static_cast<float>(sourceU[i]);
                t.sourceUv[2 * k + 1] = static_cast<float>(sourceV[i]);
                t.targetUv[2 * k] = static_cast<float>(targetU[i]);
                t.targetUv[2 * k + 1] = static_cast<float>(targetV[i]);
                t.weight[k] = Clamp01(static_cast<float>(weights[i]));
            }
            triangles.push_back(t);
        }

        BitmapPtr result(FreeImage_Allocate(width, height, 32, 0xFF0000, 0x00FF00, 0x0000FF));
        if (!result) {
            TESSAVANT_LOG(log, wxLOG_Warning, kFunction, NoMemoryText(width, height));
            return nullptr;
        }

        // The texture's rows in bands of kBandRows; each band is drawn whole (its triangles in
        // face order, then stored) by whichever worker takes it, in that worker's own buffer.
        // A texel's value depends only on the triangles covering it, in face order, so the
        // texture is the same for any number of workers.
        std::vector<RasterTriangle> raster;
        raster.reserve(triangles.size());
        for (const BakeTriangle& t : triangles) {
            RasterTriangle r;
            if (SetUpTriangle(t, width, height, r))
                raster.push_back(r);
        }
        const int bands = (height - 1) / kBandRows + 1;
        std::vector<std::vector<int>> bandTriangles(static_cast<size_t>(bands));
        for (size_t k = 0; k < raster.size(); ++k) {
            for (int band = raster[k].r0 / kBandRows; band <= raster[k].r1 / kBandRows; ++band)
                bandTriangles[static_cast<size_t>(band)].push_back(static_cast<int>(k));
        }
        const size_t bandFloats = static_cast<size_t>(kBandRows) * static_cast<size_t>(width) * 4;
        const int workers = input.workers >= 1 ? std::min(input.workers, WorkerCount(bands)) : WorkerCount(bands);
        std::vector<std::vector<float>> buffers(static_cast<size_t>(workers));

        BYTE* bits = FreeImage_GetBits(result.get());
        const size_t pitch = FreeImage_GetPitch(result.get());
        const Sampler32 sampler(photo);
        ParallelChunks(bands, workers, [&](int band, int worker) {
            std::vector<float>& buffer = buffers[static_cast<size_t>(worker)];
            buffer.assign(bandFloats, 0.0f);
            const int rowBegin = band * kBandRows, rowEnd = std::min(rowBegin + kBandRows, height);
            for (int k : bandTriangles[static_cast<size_t>(band)])
                RasteriseRows(raster[static_cast<size_t>(k)], sampler, buffer.data(), width, rowBegin, rowEnd);
            StoreRows(buffer.data(), bits, pitch, width, rowBegin, rowEnd);
        });
        return result;
    } catch (const std::bad_alloc&) {
        TESSAVANT_LOG(log, wxLOG_Warning, kFunction, NoMemoryText(width, height));
        return nullptr;
    }
}
