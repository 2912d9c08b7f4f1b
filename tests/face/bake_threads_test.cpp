// The banded, multi-threaded bake gives the very bytes of the straightforward rasteriser (every
// triangle in face order over its whole bounding box, on one thread), for any thread count: on
// random scenes with slivers, huge, tiny and overlapping triangles, and on the faces of real
// photographs at the program's texture size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face/bake_mapper.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/photo_pipeline.h"
#include "tests/face/bake_input.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/face/pipeline_support.h"
#include "core/image_io.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/worker_threads_scope.h"

using namespace pipeline_test;
using testsupport::WorkerThreadsScope;

namespace {

float ReferenceClamp01(float value)
{
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// The straightforward bake: every triangle in face order over its whole bounding box, into one
// buffer of four floats per texel, then colour over alpha. `photo` is 32 bits per pixel.
BitmapPtr ReferenceBake(const BakeInput& s, FIBITMAP* photo, int width, int height)
{
    // Four floats per texel in row-major order, at index (r * width + c) * 4: red, green and blue
    // premultiplied by coverage, then alpha. The buffer starts at zero, so a texel no face reaches
    // stays transparent.
    std::vector<float> accum(size_t(width) * height * 4, 0.0f);
    // Texture coordinates 0..1 map onto texel centres 0..width-1. For example, with width 64, tu
    // 0.5 lands on x 31.5, between two texels.
    const float sx = float(width - 1), sy = float(height - 1);
    const size_t n = s.su.size();
    for (size_t f = 0; f < s.c0.size(); ++f) {
        // Corner indices are one-based. A zero, negative or too large index drops the whole face.
        // Only the size of su is checked, so the other vertex arrays must be at least as long.
        const long long idx[3] = {s.c0[f] - 1LL, s.c1[f] - 1LL, s.c2[f] - 1LL};
        if (std::any_of(idx, idx + 3, [&](long long i) { return i < 0 || i >= (long long)n; }))
            continue;
        float su[3], sv[3], wt[3], tx[3], ty[3];
        for (int k = 0; k < 3; ++k) {
            su[k] = float(s.su[idx[k]]);
            sv[k] = float(s.sv[idx[k]]);
            // Weights are clamped to 0..1 per corner. RandomScene draws them from -0.2..1.2, so
            // this clamp is exercised.
            wt[k] = ReferenceClamp01(float(s.w[idx[k]]));
            tx[k] = float(s.tu[idx[k]]) * sx;
            ty[k] = float(s.tv[idx[k]]) * sy;
        }
        const float x0 = tx[0], y0 = ty[0], x1 = tx[1], y1 = ty[1], x2 = tx[2], y2 = ty[2];
        // A face with any non-finite target corner is dropped before the area test.
        if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) &&
              std::isfinite(y2)))
            continue;
        // The cross product of the two edges is twice the signed area. The test uses the absolute
        // value and is negated, so a NaN area drops the face too.
        const float twiceArea = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
        if (!(std::fabs(twiceArea) >= bake::kMinTwiceArea))
            continue;
        // The bounding box is rounded outward to whole texels and clipped to the texture. For
        // example, x from 2.3 to 5.6 visits columns 2..6. A triangle wholly outside gives first >
        // last and is dropped.
        const float firstCol = std::max(std::floor(std::min({x0, x1, x2})), 0.0f);
        const float lastCol = std::min(std::ceil(std::max({x0, x1, x2})), sx);
        const float firstRow = std::max(std::floor(std::min({y0, y1, y2})), 0.0f);
        const float lastRow = std::min(std::ceil(std::max({y0, y1, y2})), sy);
        if (firstCol > lastCol || firstRow > lastRow)
            continue;
        const float e1x = x1 - x0, e1y = y1 - y0, e2x = x2 - x0, e2y = y2 - y0;
        const float d11 = e1x * e1x + e1y * e1y, d12 = e1x * e2x + e1y * e2y, d22 = e2x * e2x + e2y * e2y;
        // The determinant of the Gram matrix of the two edges. It is near zero for slivers and
        // needles, which are dropped here even if their area passed.
        const float det = d11 * d22 - d12 * d12;
        if (std::fabs(det) < bake::kMinGramDeterminant)
            continue;
        for (int r = int(firstRow); r <= int(lastRow); ++r) {
            const float dy = float(r) - y0;
            for (int c = int(firstCol); c <= int(lastCol); ++c) {
                const float dx = float(c) - x0;
                const float de1 = dx * e1x + dy * e1y, de2 = dx * e2x + dy * e2y;
                // Solves the 2x2 Gram system for the coefficients of e1 (b1) and e2; b0 and b2
                // follow from the sum being 1. Example: corners (0,0), (4,0), (0,4) at texel (1,1)
                // give det 256, b1 0.25, b0 0.5, b2 0.25.
                float b1 = (de1 * d22 - de2 * d12) / det;
                float b0 = 1.0f - b1 - (de2 * d11 - de1 * d12) / det;
                float b2 = 1.0f - b0 - b1;
                // A texel is inside only when all three coordinates reach the tolerance, which
                // decides edge texels exactly as the threaded bake must.
                if (b0 < bake::kInsideTolerance || b1 < bake::kInsideTolerance || b2 < bake::kInsideTolerance)
                    continue;
                // Clamped and renormalised so the weights that interpolate the source position and
                // weight sum to one.
                b0 = ReferenceClamp01(b0);
                b1 = ReferenceClamp01(b1);
                b2 = ReferenceClamp01(b2);
                const float sum = b0 + b1 + b2;
                if (sum <= 0.0f)
                    continue;
                b0 /= sum;
                b1 /= sum;
                b2 /= sum;
                float sample[4];
                SampleBilinear(photo, b0 * su[0] + b1 * su[1] + b2 * su[2], b0 * sv[0] + b1 * sv[1] + b2 * sv[2],
                               sample);
                // Coverage is the interpolated corner weight times the photo's alpha at that
                // point. Zero or NaN coverage leaves the texel untouched.
                const float coverage = ReferenceClamp01(b0 * wt[0] + b1 * wt[1] + b2 * wt[2]) * sample[3];
                if (!(coverage > 0.0f))
                    continue;
                float* cell = &accum[(size_t(r) * width + c) * 4];
                // Faces are composited front to back: a later face only fills what earlier ones
                // left open, so face order changes the bytes. Example: coverage 0.6 and then 0.5
                // gives alpha 0.6 + 0.5 * 0.4 = 0.8.
                const float open = 1.0f - cell[3];
                for (int k = 0; k < 3; ++k)
                    cell[k] += coverage * sample[k] * open;
                cell[3] = ReferenceClamp01(cell[3] + coverage * open);
            }
        }
    }
    BitmapPtr result(FreeImage_Allocate(width, height, 32, 0xFF0000, 0x00FF00, 0x0000FF));
    for (int r = 0; r < height; ++r) {
        BYTE* line = FreeImage_GetScanLine(result.get(), r);
        // The whole pitch is cleared, so padding bytes and uncovered texels are zero.
        std::memset(line, 0, FreeImage_GetPitch(result.get()));
        for (int c = 0; c < width; ++c) {
            const float* cell = &accum[(size_t(r) * width + c) * 4];
            // Texels whose alpha is not above kMinAlpha stay all zero.
            if (!(cell[3] > bake::kMinAlpha))
                continue;
            BYTE* pixel = line + 4 * c;
            // Colour is un-premultiplied and rounded to the nearest byte. For example, 0.4 over
            // alpha 0.8 gives 0.5, which becomes 128.
            pixel[FI_RGBA_RED] = BYTE(ReferenceClamp01(cell[0] / cell[3]) * 255.0f + 0.5f);
            pixel[FI_RGBA_GREEN] = BYTE(ReferenceClamp01(cell[1] / cell[3]) * 255.0f + 0.5f);
            pixel[FI_RGBA_BLUE] = BYTE(ReferenceClamp01(cell[2] / cell[3]) * 255.0f + 0.5f);
            pixel[FI_RGBA_ALPHA] = BYTE(cell[3] * 255.0f + 0.5f);
        }
    }
    return result;
}

// Equal size and equal pixel bytes; names the first texel that differs.
::testing::AssertionResult SameTexture(FIBITMAP* expected, FIBITMAP* actual)
{
    if (expected == nullptr || actual == nullptr)
        return ::testing::AssertionFailure() << "no texture";
    // The size comes from expected. Only actual's depth is checked, since the reference is always
    // built at 32 bits.
    const unsigned w = FreeImage_GetWidth(expected), h = FreeImage_GetHeight(expected);
    if (FreeImage_GetWidth(actual) != w || FreeImage_GetHeight(actual) != h || FreeImage_GetBPP(actual) != 32)
        return ::testing::AssertionFailure() << "size or type differs";
    int differing = 0;
    std::string first;
    for (unsigned r = 0; r < h; ++r) {
        const BYTE* a = FreeImage_GetScanLine(expected, int(r));
        const BYTE* b = FreeImage_GetScanLine(actual, int(r));
        for (unsigned c = 0; c < w; ++c) {
            // Compares the four bytes of each texel and ignores row padding.
            if (std::memcmp(a + 4 * c, b + 4 * c, 4) == 0)
                continue;
            // Every differing texel is counted, and the first in scanline order is named.
            if (differing++ == 0)
                first = "texel " + std::to_string(c) + ", " + std::to_string(r);
        }
    }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " texels differ, the first " << first;
}

// The bake with 1, 3 and 8 worker threads each equal to the reference.
void ExpectBakeEqualsReference(const BakeInput& scene, FIBITMAP* photo, int width, int height)
{
    // Only the reference reads through a 32-bit conversion; Bake gets the photo as passed, so
    // other depths must bake to the same bytes.
    const BitmapPtr photo32(FreeImage_ConvertTo32Bits(photo));
    const BitmapPtr expected = ReferenceBake(scene, photo32.get(), width, height);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << width << " x " << height);
        // Each pass bakes under a WorkerThreadsScope built with that count.
        const WorkerThreadsScope scope(threads);
        const BitmapPtr texture(scene.Bake(photo, width, height));
        EXPECT_TRUE(SameTexture(expected.get(), texture.get()));
    }
}

// Random triangles over the texture: ordinary ones, slivers (a corner next to the opposite
// edge), needles, huge ones reaching far outside, tiny ones, and corners on texel centres.
BakeInput RandomScene(std::mt19937& random, int triangles)
{
    // unit places ordinary corners. wide, times 3, reaches -1.5..4.5 so that huge triangles
    // overhang every edge. weight goes beyond 0..1 to exercise clamping.
    std::uniform_real_distribution<double> unit(0.0, 1.0), wide(-0.5, 1.5), weight(-0.2, 1.2);
    std::uniform_int_distribution<int> kind(0, 5);
    BakeInput s;
    // Each corner gets its own random source position and weight; the returned index is what
    // Triangle takes.
    const auto vertex = [&](double tu, double tv) {
        const double su = unit(random), sv = unit(random);
        return s.Vertex(su, sv, tu, tv, weight(random));
    };
    for (int k = 0; k < triangles; ++k) {
        const double ax = unit(random), ay = unit(random);
        double bx = unit(random), by = unit(random), cx = unit(random), cy = unit(random);
        switch (kind(random)) {
        case 0:  // ordinary, small
            // b and c lie within 0.05 of a in each direction.
            bx = ax + 0.1 * (bx - 0.5), by = ay + 0.1 * (by - 0.5), cx = ax + 0.1 * (cx - 0.5),
            cy = ay + 0.1 * (cy - 0.5);
            break;
        case 1: {  // sliver: c close to the middle of a-b
            const double t = unit(random), off = 1e-4 * (unit(random) - 0.5);
            // c is the point a fraction t along a-b, pushed sideways by off times the edge vector.
            // With |off| at most 5e-5 the area is tiny, which probes the area and determinant
            // cut-offs.
            cx = ax + t * (bx - ax) - off * (by - ay);
            cy = ay + t * (by - ay) + off * (bx - ax);
            break;
        }
        case 2:  // huge, reaching outside
            bx = wide(random) * 3, by = wide(random) * 3, cx = wide(random) * 3, cy = wide(random) * 3;
            break;
        case 3:  // tiny
            // b and c lie up to 0.002 to the right of and below a, since bx to cy are in 0..1.
            bx = ax + 0.002 * bx, by = ay + 0.002 * by, cx = ax + 0.002 * cx, cy = ay + 0.002 * cy;
            break;
        case 4: {  // corners on texel centres of a 64-texel grid
            // Multiples of 1/63: on a 64-wide texture, where x = tu * 63, these land exactly on
            // texel centres, which probes the inside tolerance.
            const auto snap = [](double v) { return std::round(v * 63.0) / 63.0; };
            bx = snap(bx), by = snap(by), cx = snap(cx), cy = snap(cy);
            break;
        }
        default:  // needle: long and thin
            // c lies within 0.0015 of b, giving a long thin triangle from a.
            cx = bx + 0.003 * (cx - 0.5), cy = by + 0.003 * (cy - 0.5);
            break;
        }
        const int a = vertex(ax, ay), b = vertex(bx, by), c = vertex(cx, cy);
        s.Triangle(a, b, c);
    }
    return s;
}

}  // namespace

TEST(BakeThreads, RandomScenesGiveTheReferenceBytesForAnyThreadCount)
{
    // A fixed seed makes the photo and every scene reproducible.
    std::mt19937 random(20261214);
    // A photograph with noise and a ramp of alpha, so that sampling and coverage both vary.
    std::uniform_int_distribution<int> byte(0, 255);
    const BitmapPtr photo(FreeImage_Allocate(37, 23, 32, 0xFF0000, 0x00FF00, 0x0000FF));
    for (int r = 0; r < 23; ++r) {
        BYTE* line = FreeImage_GetScanLine(photo.get(), r);
        for (int c = 0; c < 37; ++c) {
            line[4 * c + FI_RGBA_RED] = BYTE(byte(random));
            line[4 * c + FI_RGBA_GREEN] = BYTE(byte(random));
            line[4 * c + FI_RGBA_BLUE] = BYTE(byte(random));
            // Alpha rises by 10 per column from 40 and is 255 from column 22 on, where 40 + 220
            // would pass 255.
            line[4 * c + FI_RGBA_ALPHA] = BYTE(std::min(255, 40 + 10 * c));
        }
    }
    // Odd shapes as well as even ones: a single column, a 17-row strip and 513 square.
    const int sizes[][2] = {{64, 64}, {97, 61}, {1, 40}, {300, 17}, {513, 513}};
    for (const auto& size : sizes) {
        // Each size gets a fresh scene drawn from the same generator, so the order of these calls
        // fixes every scene.
        const BakeInput scene = RandomScene(random, 300);
        ExpectBakeEqualsReference(scene, photo.get(), size[0], size[1]);
    }
    // A 24-bit photograph (read where it is, opaque) and an 8-bit one (read through its 32-bit
    // conversion) give the bytes of the bake of their 32-bit conversions too.
    const BitmapPtr rgb(FreeImage_ConvertTo24Bits(photo.get()));
    const BitmapPtr grey(FreeImage_ConvertTo8Bits(photo.get()));
    for (FIBITMAP* other : {rgb.get(), grey.get()}) {
        // A failed conversion stops the test, since it would leave nothing to bake.
        ASSERT_NE(other, nullptr);
        SCOPED_TRACE(testing::Message() << FreeImage_GetBPP(other) << "-bit photograph");
        ExpectBakeEqualsReference(RandomScene(random, 300), other, 97, 61);
    }
}

TEST(BakeThreads, RealPhotographFacesGiveTheReferenceBytesForAnyThreadCount)
{
    // A missing UV table is a failure, whereas missing face models end the test without one here.
    if (!testsupport::HaveCanonicalFaceUvs()) {
        ADD_FAILURE() << "face_mesh_uvs.txt is not in the working directory: run tools/setup.sh stage <build>/bin";
        return;
    }
    if (!face_photos::HaveFaceModels())
        return;
    for (const std::string& path : face_photos::Portraits()) {
        SCOPED_TRACE(path);
        SourceImage record;
        record.LoadFile(path, 0, 0);
        ASSERT_TRUE(record.loaded);
        ObjectMesh face;
        // genface must return 0. Its mesh gives the source coordinates, the per-vertex bake
        // weights and the corners.
        ASSERT_EQ(genface(face, face_photos::LoadBgr(path)), 0);
        BakeInput scene;
        scene.su = face.u;
        scene.sv = face.v;
        scene.tu = testsupport::faceUvU;
        // The target coordinates come from the fixed UV table, not from the photograph.
        scene.tv = testsupport::faceUvV;
        for (size_t i = 0; i < face.VertexCount(); ++i)
            scene.w.push_back(face.BakeWeight(i));
        // The corner indices are passed unchanged; the reference reads them as one-based.
        scene.c0 = face.cornerVertex[0];
        scene.c1 = face.cornerVertex[1];
        scene.c2 = face.cornerVertex[2];
        // The program's texture size and an odd smaller one.
        ExpectBakeEqualsReference(scene, record.source, 2048, 2048);
        ExpectBakeEqualsReference(scene, record.source, 333, 333);
    }
}
