#include "face/texture_blend.h"

#include "face/atomic_file.h"
#include "face/face_log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

FIRGBAF* FloatRow(FIBITMAP* bitmap, unsigned row) { return reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(bitmap, int(row))); }

}  // namespace

FIBITMAP* MergeTextures(const std::vector<SourceImage*>& images) {
    if (images.empty() || images[0] == nullptr || images[0]->texture == nullptr) return nullptr;
    InitFreeImage();
    FIBITMAP* first = images[0]->texture;
    const unsigned W = FreeImage_GetWidth(first);
    const unsigned H = FreeImage_GetHeight(first);
    if (W == 0 || H == 0) return nullptr;

    BitmapPtr result(FreeImage_AllocateT(FIT_RGBAF, int(W), int(H)));
    if (!result) return nullptr;
    for (unsigned r = 0; r < H; ++r) std::fill_n(FloatRow(result.get(), r), W, FIRGBAF{0.f, 0.f, 0.f, 0.f});

    for (size_t i = 0; i < images.size(); ++i) {
        const SourceImage* image = images[i];
        if (image == nullptr || image->txtState != 1 || image->texture == nullptr) continue;
        if (FreeImage_GetWidth(image->texture) != W || FreeImage_GetHeight(image->texture) != H) {
            TESSAVANT_DIAGNOSTIC(
                wxLOG_Warning, "MergeTextures",
                DiagnosticText("MergeTextures: texture of image ", i, " is ", FreeImage_GetWidth(image->texture), " x ",
                               FreeImage_GetHeight(image->texture), ", not ", W, " x ", H, "; skipped."));
            continue;
        }
        BitmapPtr g(FreeImage_ConvertToRGBAF(image->texture));
        if (!g) continue;
        for (unsigned r = 0; r < H; ++r) {
            const FIRGBAF* src = FloatRow(g.get(), r);
            FIRGBAF* dst = FloatRow(result.get(), r);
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
    }

    const auto decode = [](float value) { return float(std::pow(double(value), kTextureDecodeExponent)); };
    for (unsigned r = 0; r < H; ++r) {
        FIRGBAF* px = FloatRow(result.get(), r);
        for (unsigned c = 0; c < W; ++c) {
            const float A = px[c].alpha;
            if (A > kMinTexelCoverage) {
                const float inv = 1.f / A;
                px[c].red *= inv;
                px[c].green *= inv;
                px[c].blue *= inv;
                px[c].alpha = std::min(A, 1.f);
            } else {
                px[c] = FIRGBAF{0.f, 0.f, 0.f, 0.f};
            }
            px[c].red = decode(px[c].red);
            px[c].green = decode(px[c].green);
            px[c].blue = decode(px[c].blue);
        }
    }
    return result.release();
}

void ReplaceMergedTexture(FIBITMAP*& slot, FIBITMAP* texture) {
    if (slot != nullptr && slot != texture) FreeImage_Unload(slot);
    slot = texture;
}

FIBITMAP* GammaEncodedCopy(FIBITMAP* linear) {
    if (linear == nullptr) return nullptr;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(linear);
    if (type != FIT_RGBAF && type != FIT_RGBF) return nullptr;
    InitFreeImage();
    const unsigned W = FreeImage_GetWidth(linear);
    const unsigned H = FreeImage_GetHeight(linear);
    BitmapPtr copy(FreeImage_AllocateT(FIT_RGBAF, int(W), int(H)));
    if (!copy) return nullptr;
    const auto encode = [](float value) {
        return value > 0.f ? float(std::pow(double(value), kDisplayEncodeExponent)) : 0.f;
    };
    for (unsigned r = 0; r < H; ++r) {
        FIRGBAF* dst = FloatRow(copy.get(), r);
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
    return copy.release();
}

bool SaveTextureExr(FIBITMAP* texture, const std::string& path, std::string* error) {
    const auto fail = [&](const std::string& cause) {
        if (error != nullptr) *error = "Cannot write the texture '" + path + "': " + cause;
        return false;
    };
    if (texture == nullptr) return fail("there is no texture");
    if (path.empty()) return fail("no file name");
    InitFreeImage();
    if (!FreeImage_FIFSupportsExportType(FIF_EXR, FreeImage_GetImageType(texture))) {
        return fail("EXR cannot hold this kind of image");
    }

    TakeFreeImageMessages();
    // Half floats, zlib-compressed: lossless like FreeImage's default wavelet (PIZ) compression,
    // about twice as fast to write and a smaller file.
    std::string bytes;
    if (!EncodeImage(texture, FIF_EXR, EXR_ZIP, bytes)) {
        const std::string cause = TakeFreeImageMessages();
        return fail(cause.empty() ? "FreeImage could not save it" : cause);
    }
    AtomicFileWriter file;
    if (!file.Open(path) || !file.Write(bytes) || !file.Commit()) return fail(file.cause());
    return true;
}
