// BakeMapper: bakes one photograph into a square texture in the canonical texture layout of
// the face mesh, so that the textures of several photographs can be blended texel by texel.
//
// Every triangle of the face is drawn in target (canonical) texture space and filled with the
// photograph's pixels, sampled at the photograph-space texture coordinates of its corners. A
// per-vertex weight ((1 - hidden) x facing, clamped to [0, 1]) fades hidden and grazing parts
// out; the alpha channel records how much of each texel the photograph covered.
//
// Texture coordinates, photograph and texture alike: u = 0 is the first column and u = 1 the
// last; v = 0 is FreeImage scanline 0 (the bottom row of the picture) and v = 1 the last
// scanline, so v grows upwards. Corner k of a triangle stands at texel position
// (u (width - 1), v (height - 1)), on the same scale as the centres of the texels: texel
// (c, r) has its centre at (c, r), the texture coordinate (c / (width - 1), r / (height - 1)),
// just as SampleBilinear reads pixel (c, r) of the photograph there. Every texel whose centre
// lies inside a triangle (with a tolerance of 0.001 in barycentric coordinates) is drawn, the
// last column and the top row included.
//
// Compositing is "under": a texel the first triangle covered fully keeps that triangle's
// colour; later triangles only fill the alpha left open. The stored colour is the
// coverage-weighted mean, the stored alpha the total coverage.
//
// All rasterisation arithmetic is single precision. The texture's rows are drawn in bands
// spread over WorkerThreads() threads (worker_threads.h); a texel's value depends only on the
// triangles covering it, in face order, so the texture is the same for any thread count.
// GUI-free; one call at a time per thread.
#pragma once

#include <vector>

#include "core/image_io.h"
#include "core/log.h"

// One face of the mesh prepared for rasterisation: fifteen floats.
struct BakeTriangle {
    float sourceUv[6];  // photograph u, v of corners 0, 1, 2
    float targetUv[6];  // canonical u, v of corners 0, 1, 2
    float weight[3];    // bake weight of corners 0, 1, 2, in [0, 1]
};

// Tolerances of the rasteriser.
namespace bake {
constexpr float kMinTwiceArea = 1e-8f;         // texel units squared; smaller triangles are skipped
constexpr float kMinGramDeterminant = 1e-12f;  // below: the texel is rejected
constexpr float kInsideTolerance = -0.001f;    // barycentric coordinates below this are outside
constexpr float kMinAlpha = 1e-6f;             // accumulated alpha at or below: transparent texel
}  // namespace bake

// What Bake bakes: the photograph, n per-vertex arrays, m triangles and the texture size. The arrays are read
// through the pointers during the call and never kept; a null array counts as empty.
struct BakeOptions {
    FIBITMAP* source = nullptr;                    // the photograph, any type FreeImage converts to
                                                   // 32 bits (other types, floats included, are
                                                   // reduced to 8-bit colour first); not changed
    const std::vector<double>* sourceU = nullptr;  // n photograph coordinates, one per vertex
    const std::vector<double>* sourceV = nullptr;
    const std::vector<double>* targetU = nullptr;  // n canonical coordinates, one per vertex
    const std::vector<double>* targetV = nullptr;
    const std::vector<double>* weights = nullptr;  // n bake weights, clamped to [0, 1] (NaN counts as 0)
    const std::vector<int>* corner[3] = {nullptr, nullptr, nullptr};  // m triangles, 1-based vertex
                                                                      // indices (a fourth corner is never read)
    int width = 0;                                                    // texture size in pixels
    int height = 0;
    LogSink log;      // where messages go (the default sink when empty)
    int workers = 0;  // most worker threads (the bytes are the same
                      // for any count); 0: WorkerThreads()
};

class BakeMapper {
public:
    // A new 32-bit texture (width x height, bytes blue, green, red, alpha; masks 0xFF0000,
    // 0x00FF00, 0x0000FF) of `source` laid out by the target coordinates, owned by the caller;
    // or null.
    // Null without a message for: a null source, width or height below 1, n = 0, any of the
    // other per-vertex arrays not of size n, corner lists of different sizes, m = 0, or a
    // photograph that cannot be converted. A face naming a vertex outside 1..n is skipped with
    // the warning "BakeMapper: invalid vertex index on face %zu: %d %d %d" (face, then the
    // three indices minus 1). A texture or working buffer that cannot be allocated (4 bytes per
    // texel, 1.6 GB at a side of 20000, and 16 rows of 16 bytes per texel for each worker thread)
    // gives null and a warning; nothing is left allocated. Triangles with non-finite coordinates are skipped, and never written
    // outside the texture.
    BitmapPtr Bake(const BakeOptions& input) const;
};

// Bilinear sample of a 32-bit bitmap at (u, v), both clamped to [0, 1] (NaN counts as 0):
// writes red, green, blue, alpha in [0, 1] to out (colour not premultiplied). A bitmap that is
// null, not 32 bits per pixel, or without pixels gives (0, 0, 0, 0).
void SampleBilinear(FIBITMAP* bitmap, float u, float v, float out[4]);
