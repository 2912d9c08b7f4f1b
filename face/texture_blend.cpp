/*
 * Blends baked face textures with FreeImage. Each selected texture becomes a vote, read either in
 * place through a byte-to-float table built once from FreeImage's own conversion or through a
 * float copy. Rows are split into bands of 16 that worker threads fill independently; each row
 * sums every vote's coverage-weighted colour, then normalises and decodes it. The remaining
 * functions hand the merged bitmap to a raw slot, make a display-encoded copy, and write an EXR
 * file through an in-memory encoder and an atomic file writer.
 */
#include "face/texture_blend.h"

#include "core/atomic_file.h"
#include "core/exr_encoder.h"
#include "core/log.h"
#include "core/worker_threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

FIRGBAF* FloatRow(FIBITMAP* bitmap, unsigned row)
{
    // Valid only for bitmaps whose texels are FIRGBAF, that is FIT_RGBAF.
    return reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(bitmap, int(row)));
}

// Rows per chunk of the blend's parallel loop.
constexpr unsigned kBlendBandRows = 16;

// FreeImage's own byte-to-float conversion (FreeImage_ConvertToRGBAF of a 32-bit bitmap) of
// every byte value, so that reading a 32-bit texture through it gives the very floats of a
// converted copy without making one.
struct ByteToFloat {
    float value[256];
    // False when the ramp could not be made or converted, or its channels differ; then every
    // texture is read through a float copy.
    bool ok = false;
};

const ByteToFloat& FreeImageByteToFloat()
{
    // Built on the first call, once even if several threads call at the same moment, as C++11
    // guarantees for function-local statics. A failed build is kept as well, leaving ok false for
    // the rest of the run.
    static const ByteToFloat table = [] {
        ByteToFloat t;
        BitmapPtr ramp(FreeImage_Allocate(256, 1, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
        if (!ramp)
            return t;
        BYTE* bytes = FreeImage_GetScanLine(ramp.get(), 0);
        for (int i = 0; i < 256; ++i)
            std::fill_n(bytes + 4 * i, 4, BYTE(i));
        BitmapPtr converted(FreeImage_ConvertToRGBAF(ramp.get()));
        if (!converted)
            return t;
        const FIRGBAF* px = FloatRow(converted.get(), 0);
        t.ok = true;
        for (int i = 0; i < 256; ++i) {
            t.value[i] = px[i].red;
            // ok stays true only if all four channels converted alike, which lets one table serve
            // red, green, blue and alpha.
            t.ok = t.ok && px[i].green == px[i].red && px[i].blue == px[i].red && px[i].alpha == px[i].red;
        }
        return t;
    }();
    return table;
}

// One texture that votes: read through the byte table (a 32-bit FIT_BITMAP, as the bake makes)
// or through a float copy FreeImage made.
struct Vote {
    // Borrowed from the image record, not owned; null when the vote reads floats.
    FIBITMAP* bytes = nullptr;
    BitmapPtr floats;
};

// Adds a * colour and a of row r of the vote to dst, for the texels with a > kMinTexelCoverage.
void AddRow(const Vote& vote, const ByteToFloat& table, unsigned r, unsigned W, FIRGBAF* dst)
{
    if (vote.bytes != nullptr) {
        const BYTE* src = FreeImage_GetScanLine(vote.bytes, int(r));
        // Steps 4 bytes per texel; the FI_RGBA_* offsets pick each channel in FreeImage's byte
        // order.
        for (unsigned c = 0; c < W; ++c, src += 4) {
            const float a = std::min(std::max(table.value[src[FI_RGBA_ALPHA]], 0.f), 1.f);
            if (a > kMinTexelCoverage) {
                dst[c].red += a * table.value[src[FI_RGBA_RED]];
                dst[c].green += a * table.value[src[FI_RGBA_GREEN]];
                dst[c].blue += a * table.value[src[FI_RGBA_BLUE]];
                dst[c].alpha += a;
            }
        }
        return;
    }
    const FIRGBAF* src = FloatRow(vote.floats.get(), r);
    for (unsigned c = 0; c < W; ++c) {
        const float a = std::min(std::max(src[c].alpha, 0.f), 1.f);
        if (a > kMinTexelCoverage) {
            dst[c].red += a * src[c].red;
            dst[c].green += a * src[c].green;
            dst[c].blue += a * src[c].blue;
            dst[c].alpha += a;
        }
    }
}

// Turns the sums of row px into the blended, decoded texel values.
void FinishRow(FIRGBAF* px, unsigned W)
{
    const auto decode = [](float value) { return float(std::pow(double(value), kTextureDecodeExponent)); };
    for (unsigned c = 0; c < W; ++c) {
        // Two votes with a = 1, red 0.2 and a = 0.5, red 0.8 give sums of red 0.6 and A 1.5. Red
        // becomes 0.4 and alpha 1 before decoding.
        const float A = px[c].alpha;
        if (A > kMinTexelCoverage) {
            const float inv = 1.f / A;
            px[c].red *= inv;
            px[c].green *= inv;
            px[c].blue *= inv;
            // The division uses the full sum and only then is alpha clamped, so overlapping votes
            // still average their colours while coverage stays at most 1.
            px[c].alpha = std::min(A, 1.f);
            px[c].red = decode(px[c].red);
            px[c].green = decode(px[c].green);
            px[c].blue = decode(px[c].blue);
        } else {
            px[c] = FIRGBAF{0.f, 0.f, 0.f, 0.f};
        }
    }
}

}  // namespace

BitmapPtr MergeTextures(const std::vector<SourceImage*>& images)
{
    if (images.empty() || images[0] == nullptr || images[0]->texture == nullptr)
        return nullptr;
    InitFreeImage();
    FIBITMAP* first = images[0]->texture;
    const unsigned W = FreeImage_GetWidth(first);
    const unsigned H = FreeImage_GetHeight(first);
    // Image 0's texture fixes W and H even when image 0 itself is not selected.
    if (W == 0 || H == 0)
        return nullptr;

    BitmapPtr result(FreeImage_AllocateT(FIT_RGBAF, int(W), int(H)));
    if (!result)
        return nullptr;

    const ByteToFloat& table = FreeImageByteToFloat();
    std::vector<Vote> votes;
    for (size_t i = 0; i < images.size(); ++i) {
        const SourceImage* image = images[i];
        if (image == nullptr || image->txtState != 1 || image->texture == nullptr)
            continue;
        if (FreeImage_GetWidth(image->texture) != W || FreeImage_GetHeight(image->texture) != H) {
            TESSAVANT_DIAGNOSTIC(
                wxLOG_Warning, "MergeTextures",
                DiagnosticText("MergeTextures: texture of image ", i, " is ", FreeImage_GetWidth(image->texture), " x ",
                               FreeImage_GetHeight(image->texture), ", not ", W, " x ", H, "; skipped."));
            continue;
        }
        Vote vote;
        // The in-place path needs the table and a 32-bit FIT_BITMAP with pixels. Anything else is
        // converted, and a failed conversion drops only that vote.
        if (table.ok && FreeImage_GetImageType(image->texture) == FIT_BITMAP &&
            FreeImage_GetBPP(image->texture) == 32 && FreeImage_HasPixels(image->texture)) {
            vote.bytes = image->texture;
        } else {
            vote.floats.reset(FreeImage_ConvertToRGBAF(image->texture));
            if (!vote.floats)
                continue;
        }
        // Votes keep list order, which fixes the order of the sums for every texel.
        votes.push_back(std::move(vote));
    }

    // Every texel sums its votes in list order, whichever thread takes its rows, so the result
    // does not depend on the thread count.
    const int bands = int((H + kBlendBandRows - 1) / kBlendBandRows);
    // Bands cover disjoint rows, so no two threads write the same texel. For H = 1000 there are 63
    // bands, and the last covers rows 992 to 999.
    ParallelChunks(bands, WorkerCount(bands), [&](int band, int) {
        const unsigned r0 = unsigned(band) * kBlendBandRows;
        const unsigned r1 = std::min(H, r0 + kBlendBandRows);
        for (unsigned r = r0; r < r1; ++r) {
            FIRGBAF* dst = FloatRow(result.get(), r);
            // Each row is zeroed before its votes accumulate, so the sums do not depend on what
            // the allocation held.
            std::fill_n(dst, W, FIRGBAF{0.f, 0.f, 0.f, 0.f});
            for (const Vote& vote : votes)
                AddRow(vote, table, r, W, dst);
            FinishRow(dst, W);
        }
    });
    return result;
}

void ReplaceMergedTexture(FIBITMAP*& slot, BitmapPtr texture)
{
    if (texture.get() == slot) {
        // Releasing here stops the unique pointer from freeing the bitmap the slot still holds.
        texture.release();  // the slot owns it already
        return;
    }
    // previous takes the old bitmap and frees it at return, after the slot already points at the
    // new one.
    const BitmapPtr previous(slot);
    slot = texture.release();
}

BitmapPtr GammaEncodedCopy(FIBITMAP* linear)
{
    if (linear == nullptr)
        return nullptr;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(linear);
    if (type != FIT_RGBAF && type != FIT_RGBF)
        return nullptr;
    InitFreeImage();
    const unsigned W = FreeImage_GetWidth(linear);
    const unsigned H = FreeImage_GetHeight(linear);
    BitmapPtr copy(FreeImage_AllocateT(FIT_RGBAF, int(W), int(H)));
    if (!copy)
        return nullptr;
    const auto encode = [](float value) {
        // Non-positive values map to 0, which also keeps std::pow from getting a negative base
        // with a fractional exponent.
        return value > 0.f ? float(std::pow(double(value), kDisplayEncodeExponent)) : 0.f;
    };
    for (unsigned r = 0; r < H; ++r) {
        FIRGBAF* dst = FloatRow(copy.get(), r);
        // Read as raw bytes and cast per type, since FIT_RGBF texels hold three floats and
        // FIT_RGBAF texels four.
        const BYTE* line = FreeImage_GetScanLine(linear, int(r));
        for (unsigned c = 0; c < W; ++c) {
            if (type == FIT_RGBAF) {
                const FIRGBAF& s = reinterpret_cast<const FIRGBAF*>(line)[c];
                dst[c] = FIRGBAF{encode(s.red), encode(s.green), encode(s.blue), s.alpha};
            } else {
                const FIRGBF& s = reinterpret_cast<const FIRGBF*>(line)[c];
                dst[c] = FIRGBAF{encode(s.red), encode(s.green), encode(s.blue), 1.f};
            }
        }
    }
    return copy;
}

bool SaveTextureExr(FIBITMAP* texture, const std::string& path, std::string* error)
{
    // Builds the message only when the caller asked for one; every failure returns false through
    // it.
    const auto fail = [&](const std::string& cause) {
        if (error != nullptr)
            *error = WriteFailureMessage(path, cause);
        return false;
    };
    if (texture == nullptr)
        return fail("there is no texture");
    if (path.empty())
        return fail("no file name");
    if (!ExrCanHold(texture))
        return fail("EXR cannot hold this kind of image");

    // Half floats, zlib-compressed: lossless like FreeImage's default wavelet (PIZ) compression,
    // about twice as fast to write and a smaller file.
    std::string bytes, cause;
    if (!EncodeExr(texture, bytes, &cause))
        return fail(cause);
    AtomicFileWriter file;
    // Open, Write and Commit stop at the first that fails, and that step's cause is the one
    // reported.
    if (!file.Open(path) || !file.Write(bytes) || !file.Commit())
        return fail(file.cause());
    return true;
}
