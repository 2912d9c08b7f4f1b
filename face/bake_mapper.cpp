#include "face/bake_mapper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};

float Clamp01(float value)
{
    // First to at most 1, then to at least 0; NaN becomes 0.
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// Read access to the pixels of a 32-bit bitmap, without a FreeImage call per sample.
struct Sampler32 {
    const BYTE* bits = nullptr;
    size_t pitch = 0;
    int width = 0;
    int height = 0;

    explicit Sampler32(FIBITMAP* bitmap)
    {
        if (bitmap == nullptr || FreeImage_GetBPP(bitmap) != 32 || !FreeImage_HasPixels(bitmap))
            return;
        bits = FreeImage_GetBits(bitmap);
        pitch = FreeImage_GetPitch(bitmap);
        width = static_cast<int>(FreeImage_GetWidth(bitmap));
        height = static_cast<int>(FreeImage_GetHeight(bitmap));
    }

    void Sample(float u, float v, float out[4]) const
    {
        if (bits == nullptr || width < 1 || height < 1) {
            out[0] = out[1] = out[2] = out[3] = 0.0f;
            return;
        }
        const float x = Clamp01(u) * static_cast<float>(width - 1);
        const float y = Clamp01(v) * static_cast<float>(height - 1);
        const int x0 = static_cast<int>(std::floor(x));
        const int y0 = static_cast<int>(std::floor(y));
        const int x1 = std::min(x0 + 1, width - 1);
        const int y1 = std::min(y0 + 1, height - 1);
        const float fx = x - static_cast<float>(x0);
        const float fy = y - static_cast<float>(y0);
        const BYTE* p00 = bits + static_cast<size_t>(y0) * pitch + 4 * static_cast<size_t>(x0);
        const BYTE* p10 = bits + static_cast<size_t>(y0) * pitch + 4 * static_cast<size_t>(x1);
        const BYTE* p01 = bits + static_cast<size_t>(y1) * pitch + 4 * static_cast<size_t>(x0);
        const BYTE* p11 = bits + static_cast<size_t>(y1) * pitch + 4 * static_cast<size_t>(x1);
        // Output channel k (red, green, blue, alpha) is byte kByte[k] of a pixel.
        static const int kByte[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
        for (int k = 0; k < 4; ++k) {
            const int b = kByte[k];
            const float c00 = static_cast<float>(p00[b]) / 255.0f;
            const float c10 = static_cast<float>(p10[b]) / 255.0f;
            const float c01 = static_cast<float>(p01[b]) / 255.0f;
            const float c11 = static_cast<float>(p11[b]) / 255.0f;
            out[k] = ((1.0f - fx) * c00 + fx * c10) * (1.0f - fy) + ((1.0f - fx) * c01 + fx * c11) * fy;
        }
    }
};

// A 32-bit copy of any photograph: FreeImage's own conversion, or for types it does not
// convert (16-bit grey, floats, ...) the same 8-bit reduction the face pipeline sees.
BitmapPtr ThirtyTwoBitCopy(FIBITMAP* source)
{
    if (FreeImage_GetImageType(source) == FIT_BITMAP) {
        if (FIBITMAP* copy = FreeImage_ConvertTo32Bits(source))
            return BitmapPtr(copy);
    }
    BitmapPtr reduced(ConvertToBgr24(source));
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

// Draws one triangle into the accumulation buffer (4 floats per texel, row-major).
void RasteriseTriangle(const BakeTriangle& t, const Sampler32& photo, float* accum, int width, int height)
{
    const float sx = static_cast<float>(width - 1);
    const float sy = static_cast<float>(height - 1);
    const float x0 = t.targetUv[0] * sx, y0 = t.targetUv[1] * sy;
    const float x1 = t.targetUv[2] * sx, y1 = t.targetUv[3] * sy;
    const float x2 = t.targetUv[4] * sx, y2 = t.targetUv[5] * sy;
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) &&
          std::isfinite(y2)))
        return;
    const float twiceArea = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    if (!(std::fabs(twiceArea) >= bake::kMinTwiceArea))
        return;

    // Bounding box, clamped in floats before any conversion to int.
    const float firstCol = std::max(std::floor(std::min({x0, x1, x2})), 0.0f);
    const float lastCol = std::min(std::ceil(std::max({x0, x1, x2})), sx);
    const float firstRow = std::max(std::floor(std::min({y0, y1, y2})), 0.0f);
    const float lastRow = std::min(std::ceil(std::max({y0, y1, y2})), sy);
    if (firstCol > lastCol || firstRow > lastRow)
        return;
    const int c0 = static_cast<int>(firstCol), c1 = static_cast<int>(lastCol);
    const int r0 = static_cast<int>(firstRow), r1 = static_cast<int>(lastRow);

    const float e1x = x1 - x0, e1y = y1 - y0;
    const float e2x = x2 - x0, e2y = y2 - y0;
    const float d11 = e1x * e1x + e1y * e1y;
    const float d12 = e1x * e2x + e1y * e2y;
    const float d22 = e2x * e2x + e2y * e2y;
    const float det = d11 * d22 - d12 * d12;
    if (std::fabs(det) < bake::kMinGramDeterminant)
        return;

    float sample[4];
    for (int r = r0; r <= r1; ++r) {
        float* row = accum + static_cast<size_t>(r) * static_cast<size_t>(width) * 4;
        const float dy = static_cast<float>(r) - y0;
        for (int c = c0; c <= c1; ++c) {
            const float dx = static_cast<float>(c) - x0;
            const float de1 = dx * e1x + dy * e1y;
            const float de2 = dx * e2x + dy * e2y;
            float b1 = (de1 * d22 - de2 * d12) / det;
            float b0 = 1.0f - b1 - (de2 * d11 - de1 * d12) / det;
            float b2 = 1.0f - b0 - b1;
            if (b0 < bake::kInsideTolerance || b1 < bake::kInsideTolerance || b2 < bake::kInsideTolerance)
                continue;
            b0 = Clamp01(b0);
            b1 = Clamp01(b1);
            b2 = Clamp01(b2);
            const float s = b0 + b1 + b2;
            if (s <= 0.0f)
                continue;
            b0 /= s;
            b1 /= s;
            b2 /= s;
            const float w = b0 * t.weight[0] + b1 * t.weight[1] + b2 * t.weight[2];
            const float u = b0 * t.sourceUv[0] + b1 * t.sourceUv[2] + b2 * t.sourceUv[4];
            const float v = b0 * t.sourceUv[1] + b1 * t.sourceUv[3] + b2 * t.sourceUv[5];
            photo.Sample(u, v, sample);
            const float coverage = Clamp01(w) * sample[3];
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

}  // namespace

void SampleBilinear(FIBITMAP* bitmap, float u, float v, float out[4])
{
    Sampler32(bitmap).Sample(u, v, out);
}

FIBITMAP* BakeMapper::Bake(const BakeOptions& input) const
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
    const FaceLogSink& log = input.log;
    static const char* kFunction = "BakeMapper::Bake";
    const size_t n = sourceU.size();
    if (source == nullptr || width < 1 || height < 1 || n == 0 || sourceV.size() != n || targetU.size() != n ||
        targetV.size() != n || weights.size() != n || corner1.size() != corner0.size() ||
        corner2.size() != corner0.size() || corner0.empty())
        return nullptr;

    try {
        InitFreeImage();
        BitmapPtr photo = ThirtyTwoBitCopy(source);
        if (!photo)
            return nullptr;

        std::vector<BakeTriangle> triangles;
        triangles.reserve(corner0.size());
        for (size_t f = 0; f < corner0.size(); ++f) {
            const long long a = static_cast<long long>(corner0[f]) - 1;
            const long long b = static_cast<long long>(corner1[f]) - 1;
            const long long c = static_cast<long long>(corner2[f]) - 1;
            const long long count = static_cast<long long>(n);
            if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count) {
                TESSAVANT_FACE_LOG(log, wxLOG_Warning, kFunction, InvalidFaceText(f, a, b, c));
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
        // Four floats per texel; calloc checks the product for overflow and zeroes lazily.
        const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::unique_ptr<float, FreeDeleter> accum(
            result ? static_cast<float*>(std::calloc(cells, 4 * sizeof(float))) : nullptr);
        if (!result || !accum) {
            TESSAVANT_FACE_LOG(log, wxLOG_Warning, kFunction, NoMemoryText(width, height));
            return nullptr;
        }

        const Sampler32 sampler(photo.get());
        for (const BakeTriangle& t : triangles)
            RasteriseTriangle(t, sampler, accum.get(), width, height);

        BYTE* bits = FreeImage_GetBits(result.get());
        const size_t pitch = FreeImage_GetPitch(result.get());
        std::memset(bits, 0, pitch * static_cast<size_t>(height));
        const float* cell = accum.get();
        for (int r = 0; r < height; ++r) {
            BYTE* line = bits + static_cast<size_t>(r) * pitch;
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
        return result.release();
    } catch (const std::bad_alloc&) {
        TESSAVANT_FACE_LOG(log, wxLOG_Warning, kFunction, NoMemoryText(width, height));
        return nullptr;
    }
}
