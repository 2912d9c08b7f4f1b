/*
 * Turns a FreeImage picture into the view's 8-bit RGB texels in three stages: rescale, convert to
 * float RGB, then copy each scan line mirrored. TexelByte applies the exposure and clamp to each
 * channel.
 */
#include "view3d/view_texture.h"

#include "core/image_io.h"

namespace {

unsigned char TexelByte(float channel, float exposure)
{
    // Example: a channel of 0.5 at exposure 1 gives 127.5, which truncates to 127. A channel of 2
    // gives 510, which is clamped to 255.
    float value = channel * 255.0f * exposure;
    if (value > 255.0f)
        value = 255.0f;
    if (!(value >= 0.0f))  // also NaN, which would be undefined as a byte
        value = 0.0f;
    return static_cast<unsigned char>(value);
}

}  // namespace

ViewTexturePixels PrepareViewTexture(FIBITMAP* bitmap, float exposure)
{
    ViewTexturePixels pixels;
    if (!bitmap)
        return pixels;
    // Rescaling before the conversion keeps the float copy at 1024 x 1024. A failed rescale
    // returns the empty pixels.
    BitmapPtr small(FreeImage_Rescale(bitmap, kViewTextureSide, kViewTextureSide, FILTER_BOX));
    if (!small)
        return pixels;
    const BitmapPtr rgbf(FreeImage_ConvertToRGBF(small.get()));
    // The rescaled picture is not needed once converted, so resetting it here keeps only rgbf held
    // during the loop.
    small.reset();
    if (!rgbf)
        return pixels;

    const int width = static_cast<int>(FreeImage_GetWidth(rgbf.get()));
    const int height = static_cast<int>(FreeImage_GetHeight(rgbf.get()));
    pixels.width = width;
    pixels.height = height;
    pixels.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int r = 0; r < height; ++r) {
        const FIRGBF* line = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(rgbf.get(), r));
        unsigned char* out = &pixels.rgb[static_cast<size_t>(r) * static_cast<size_t>(width) * 3];
        for (int c = 0; c < width; ++c) {
            // Mirroring: with width 1024, output column 0 takes source column 1023, and column
            // 1023 takes column 0.
            const FIRGBF& texel = line[width - 1 - c];
            out[c * 3 + 0] = TexelByte(texel.red, exposure);
            out[c * 3 + 1] = TexelByte(texel.green, exposure);
            out[c * 3 + 2] = TexelByte(texel.blue, exposure);
        }
    }
    return pixels;
}
