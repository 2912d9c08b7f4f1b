/*
 * Wraps FreeImage for the rest of the program: a one-time start-up that routes the library's
 * diagnostics into a per-thread text buffer, I/O callbacks over FILE* streams, encoding into an
 * in-memory file, and reduction of any bitmap type to 24-bit BGR. MakeThumbnail builds on
 * ConvertToBgr24, scaling first and converting after, then copies rows top-down into an RGB array.
 * The Targa and GIF checks read raw header and block bytes without FreeImage, so a caller can
 * refuse a damaged file before a decoder sees it. The message buffer is shared by the output
 * handler, TakeFreeImageMessages and the reason-reporting EncodeImage.
 */
#include "core/image_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Per thread: TakeFreeImageMessages on one thread returns and clears only what the handler
// appended on that thread.
thread_local std::string freeImageMessages;

// Diagnostics nobody takes must not pile up over a long run; the first ones are kept.
constexpr size_t kMaxMessageChars = 4096;

// Output handler installed by InitFreeImage. The size check comes before appending, so the last
// message taken may carry the buffer somewhat past kMaxMessageChars; every later one is dropped
// until a Take empties the buffer.
void CollectFreeImageMessage(FREE_IMAGE_FORMAT format, const char* message)
{
    if (freeImageMessages.size() >= kMaxMessageChars) {
        return;
    }
    if (!freeImageMessages.empty()) {
        freeImageMessages += "; ";
    }
    // FIF_UNKNOWN has no name to look up; a null name from FreeImage also leaves the "format: "
    // prefix out.
    const char* name = format == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(format);
    if (name) {
        freeImageMessages += name;
        freeImageMessages += ": ";
    }
    freeImageMessages += message ? message : "(no text)";
}

// 0..1 -> 0..255, rounded; below 0 and NaN -> 0, above 1 -> 255.
inline BYTE UnitToByte(double value)
{
    // Written as !(value > 0) so NaN, for which every comparison is false, lands in the 0 case
    // with the negatives.
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 1.0) {
        return 255;
    }
    // Example: 0.5 * 255 = 127.5, which lround takes away from zero to 128.
    return static_cast<BYTE>(std::lround(value * 255.0));
}

// 0..65535 -> 0..255, rounded.
inline BYTE Word16ToByte(unsigned value)
{
    // Adding half the divisor before the integer division rounds to nearest: 65535 gives 255, 128
    // gives 65407 / 65535 = 0, 129 gives 65662 / 65535 = 1. The largest sum, 16744192, fits easily
    // in unsigned.
    return static_cast<BYTE>((value * 255u + 32767u) / 65535u);
}

// FI_RGBA_* give FreeImage's in-memory channel positions, which depend on the platform's byte
// order, so callers always pass colours as red, green, blue.
inline void PutBgr(BYTE* pixel, BYTE red, BYTE green, BYTE blue)
{
    pixel[FI_RGBA_RED] = red;
    pixel[FI_RGBA_GREEN] = green;
    pixel[FI_RGBA_BLUE] = blue;
}

// Fills a new 24-bit bitmap of the same size by calling convert(source scanline, x, pixel).
template <typename Convert>
BitmapPtr ConvertEachPixel(FIBITMAP* bitmap, Convert convert)
{
    // The source's pixel layout is never read here: convert gets the raw scanline and indexes it
    // itself, and output row y comes from input row y, so orientation is kept. Null when
    // allocation fails.
    const int width = int(FreeImage_GetWidth(bitmap));
    const int height = int(FreeImage_GetHeight(bitmap));
    BitmapPtr out(FreeImage_Allocate(width, height, 24));
    if (!out) {
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        const BYTE* in = FreeImage_GetScanLine(bitmap, y);
        BYTE* line = FreeImage_GetScanLine(out.get(), y);
        for (int x = 0; x < width; ++x) {
            convert(in, x, line + 3 * x);
        }
    }
    return out;
}

template <typename T, typename ToByte>
BitmapPtr ConvertGrey(FIBITMAP* bitmap, ToByte toByte)
{
    // Element x of the scanline read as T; the one byte goes to all three channels.
    return ConvertEachPixel(bitmap, [&](const BYTE* in, int x, BYTE* pixel) {
        const BYTE grey = toByte(reinterpret_cast<const T*>(in)[x]);
        PutBgr(pixel, grey, grey, grey);
    });
}

template <typename T, typename ToByte>
BitmapPtr ConvertColour(FIBITMAP* bitmap, ToByte toByte)
{
    // T is a FreeImage pixel struct with red, green and blue members; an alpha member, if any, is
    // never read.
    return ConvertEachPixel(bitmap, [&](const BYTE* in, int x, BYTE* pixel) {
        const T& c = reinterpret_cast<const T*>(in)[x];
        PutBgr(pixel, toByte(c.red), toByte(c.green), toByte(c.blue));
    });
}

}  // namespace

void InitFreeImage()
{
    static std::once_flag once;
    // The handler is installed inside the same once-block, so no caller returning from
    // InitFreeImage can run a FreeImage call before diagnostics are routed.
    std::call_once(once, [] {
        FreeImage_Initialise(FALSE);
        FreeImage_SetOutputMessage(CollectFreeImageMessage);
    });
}

std::string TakeFreeImageMessages()
{
    std::string messages;
    // Swapping moves the text out and leaves the thread's buffer empty in one step, which also
    // lifts the kMaxMessageChars stop.
    messages.swap(freeImageMessages);
    return messages;
}

unsigned DLL_CALLCONV FreeImageReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return unsigned(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}

unsigned DLL_CALLCONV FreeImageWriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return unsigned(std::fwrite(buffer, size, count, static_cast<FILE*>(handle)));
}

int DLL_CALLCONV FreeImageSeekProc(fi_handle handle, long offset, int origin)
{
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

long DLL_CALLCONV FreeImageTellProc(fi_handle handle)
{
    return std::ftell(static_cast<FILE*>(handle));
}

bool EncodeImage(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::string& bytes)
{
    // Cleared first so that every false return leaves bytes empty; assign below either succeeds or
    // leaves it unchanged.
    bytes.clear();
    if (bitmap == nullptr)
        return false;
    InitFreeImage();
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (memory == nullptr)
        return false;
    BYTE* data = nullptr;
    DWORD size = 0;
    // data belongs to the memory stream, so it is copied into bytes while the stream is still
    // open; CloseMemory below then releases it on every path that opened one.
    bool ok = FreeImage_SaveToMemory(format, bitmap, memory, flags) != FALSE &&
              FreeImage_AcquireMemory(memory, &data, &size) != FALSE;
    if (ok) {
        // A large encoded file that cannot be copied reports false instead of throwing out of this
        // function.
        try {
            bytes.assign(reinterpret_cast<const char*>(data), size);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    FreeImage_CloseMemory(memory);
    return ok;
}

bool EncodeImage(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::string& bytes, std::string& reason,
                 const char* fallback)
{
    InitFreeImage();
    TakeFreeImageMessages();
    if (EncodeImage(bitmap, format, flags, bytes))
        return true;
    // Taken only on failure; after a success the messages from this encode stay in the buffer for
    // a later Take.
    reason = TakeFreeImageMessages();
    if (reason.empty())
        reason = fallback;
    return false;
}

// Statically initialised with the same four callbacks InstallImageIo assigns, so calling it
// changes nothing but is harmless.
FreeImageIO imageIo = {FreeImageReadProc, FreeImageWriteProc, FreeImageSeekProc, FreeImageTellProc};

void InstallImageIo()
{
    imageIo.read_proc = FreeImageReadProc;
    imageIo.write_proc = FreeImageWriteProc;
    imageIo.seek_proc = FreeImageSeekProc;
    imageIo.tell_proc = FreeImageTellProc;
}

BitmapPtr ConvertToBgr24(FIBITMAP* bitmap)
{
    // Header-only bitmaps and zero sizes are turned away before the type switch, so no converter
    // below allocates an empty bitmap.
    if (!bitmap || !FreeImage_HasPixels(bitmap) || FreeImage_GetWidth(bitmap) == 0 ||
        FreeImage_GetHeight(bitmap) == 0) {
        return nullptr;
    }
    switch (FreeImage_GetImageType(bitmap)) {
    case FIT_BITMAP:
        // Even a bitmap already in the target format is cloned, so the result is always a new
        // bitmap the caller owns and may change without touching the input.
        if (FreeImage_GetBPP(bitmap) == 24 && FreeImage_GetColorType(bitmap) == FIC_RGB) {
            return BitmapPtr(FreeImage_Clone(bitmap));
        }
        // Palettes (grey or colour) are applied; 16-bit 555/565 expanded; alpha dropped.
        return BitmapPtr(FreeImage_ConvertTo24Bits(bitmap));
    case FIT_UINT16:
        return ConvertGrey<uint16_t>(bitmap, [](uint16_t v) { return Word16ToByte(v); });
    case FIT_INT16:
        // Signed types: negatives give a negative ratio and become 0, the positive maximum becomes
        // 255; 16384 gives 0.500015 * 255 = 127.5, rounded to 128.
        return ConvertGrey<int16_t>(bitmap, [](int16_t v) { return UnitToByte(v / 32767.0); });
    case FIT_UINT32:
        return ConvertGrey<uint32_t>(bitmap, [](uint32_t v) { return UnitToByte(v / 4294967295.0); });
    case FIT_INT32:
        return ConvertGrey<int32_t>(bitmap, [](int32_t v) { return UnitToByte(v / 2147483647.0); });
    case FIT_FLOAT:
        // Floats pass through as they are: values above 1 saturate at 255.
        return ConvertGrey<float>(bitmap, [](float v) { return UnitToByte(v); });
    case FIT_DOUBLE:
        return ConvertGrey<double>(bitmap, [](double v) { return UnitToByte(v); });
    case FIT_RGB16:
        return ConvertColour<FIRGB16>(bitmap, [](WORD v) { return Word16ToByte(v); });
    case FIT_RGBA16:
        return ConvertColour<FIRGBA16>(bitmap, [](WORD v) { return Word16ToByte(v); });
    case FIT_RGBF:
        return ConvertColour<FIRGBF>(bitmap, [](float v) { return UnitToByte(v); });
    case FIT_RGBAF:
        return ConvertColour<FIRGBAF>(bitmap, [](float v) { return UnitToByte(v); });
    // Covers FIT_COMPLEX, FIT_UNKNOWN and any other type this switch does not name.
    default:
        return nullptr;
    }
}

Thumbnail MakeThumbnail(FIBITMAP* bitmap)
{
    Thumbnail thumbnail;
    if (!bitmap || !FreeImage_HasPixels(bitmap) || FreeImage_GetWidth(bitmap) == 0) {
        return thumbnail;
    }
    // Scale first (without FreeImage's own conversion, which tone-maps floats and keeps
    // palettes), then reduce to 24 bits the way the face pipelines see the picture. Types
    // FreeImage cannot scale are reduced first. FreeImage_MakeThumbnail never enlarges.
    BitmapPtr small(FreeImage_MakeThumbnail(bitmap, kThumbnailSide, FALSE));
    if (!small) {
        const BitmapPtr reduced = ConvertToBgr24(bitmap);
        if (!reduced) {
            return thumbnail;
        }
        // This fallback converts the full-size picture before scaling it, so it costs more than
        // the first attempt.
        small.reset(FreeImage_MakeThumbnail(reduced.get(), kThumbnailSide, FALSE));
        if (!small) {
            return thumbnail;
        }
    }
    const BitmapPtr rgb = ConvertToBgr24(small.get());
    if (!rgb) {
        return thumbnail;
    }
    // Width and height always record the whole square, not the scaled picture: a 300 x 150 bitmap
    // gives a 128 x 64 picture in rows 0 to 63, and rows 64 to 127 stay zero (black).
    thumbnail.width = kThumbnailSide;
    thumbnail.height = kThumbnailSide;
    thumbnail.rgb.assign(size_t(kThumbnailSide) * kThumbnailSide * 3, 0);
    // Clamped to the square so a larger bitmap can never write past a row or the buffer.
    const int w = std::min(int(FreeImage_GetWidth(rgb.get())), kThumbnailSide);
    const int h = std::min(int(FreeImage_GetHeight(rgb.get())), kThumbnailSide);
    for (int y = 0; y < h; ++y) {
        // Scanline h - 1 - y: FreeImage's rows run bottom-up, the thumbnail's top-down.
        const BYTE* line = FreeImage_GetScanLine(rgb.get(), h - 1 - y);
        unsigned char* out = &thumbnail.rgb[size_t(y) * kThumbnailSide * 3];
        for (int x = 0; x < w; ++x) {
            // Reorders FreeImage's platform channel order into plain R, G, B bytes.
            out[3 * x + 0] = line[3 * x + FI_RGBA_RED];
            out[3 * x + 1] = line[3 * x + FI_RGBA_GREEN];
            out[3 * x + 2] = line[3 * x + FI_RGBA_BLUE];
        }
    }
    return thumbnail;
}

bool TargaTooShortForPicture(const unsigned char* header, std::size_t headerBytes, long long fileBytes)
{
    // Fewer than the 18 header bytes cannot be judged, so the file is not refused here.
    if (headerBytes < 18)
        return false;
    // Byte 2 is the image type; only the plain and run-length picture types are checked, any other
    // type passes.
    const int imageType = header[2];
    const bool runLength = imageType == 9 || imageType == 10 || imageType == 11;
    const bool plain = imageType == 1 || imageType == 2 || imageType == 3;
    if (!runLength && !plain)
        return false;
    const long long idBytes = header[0];
    // Little-endian 16-bit fields: colour-map length at bytes 5 and 6, width at 12 and 13, height
    // at 14 and 15.
    const long long mapEntries = header[5] | (header[6] << 8);
    // The colour map counts only when byte 1 says one is present; its entry size in bits (byte 7)
    // is rounded up to whole bytes.
    const long long mapBytes = header[1] == 1 ? mapEntries * ((header[7] + 7) / 8) : 0;
    const long long width = header[12] | (header[13] << 8);
    const long long height = header[14] | (header[15] << 8);
    // max keeps a 0-bit header at one byte per pixel, so a non-empty picture never needs zero data
    // bytes.
    const long long pixelBytes = std::max(1, (header[16] + 7) / 8);
    const long long pixels = width * height;
    // Run-length lower bound: 1000 x 1000 at 24 bits needs at least (1000000 + 127) / 128 = 7813
    // packets of 4 bytes, 31252 bytes. long long keeps 65535 x 65535 x 4 from overflowing.
    const long long dataBytes = runLength ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    return fileBytes < 18 + idBytes + mapBytes + dataBytes;
}

bool GifBlocksBroken(const unsigned char* bytes, std::size_t size)
{
    // Too short for the 13-byte header and screen descriptor, or not starting with "GIF": not
    // judged, so false.
    if (size < 13 || std::memcmp(bytes, "GIF", 3) != 0)
        return false;
    std::size_t pos = 13;
    // Bit 7 of byte 10 flags a global colour table of 2 << n entries of 3 bytes, n the low three
    // bits; n = 7 gives 256 entries, 768 bytes. pos may now lie past size, which the loop and the
    // final check catch.
    if (bytes[10] & 0x80)
        pos += 3 * (std::size_t(2) << (bytes[10] & 7));
    // Skips a chain of data sub-blocks; false when one runs past the end.
    auto skipSubBlocks = [&]() {
        for (;;) {
            if (pos >= size)
                return false;
            const std::size_t length = bytes[pos++];
            if (length == 0)
                return true;
            // Compared as length > size - pos (pos <= size here) so pos + length is never computed
            // when it could overflow.
            if (length > size - pos)
                return false;
            pos += length;
        }
    };
    while (pos < size) {
        const unsigned char introducer = bytes[pos++];
        if (introducer == 0x3B)
            return false;          // the trailer: everything before it was whole
        if (introducer == 0x21) {  // extension: label, then sub-blocks
            if (pos >= size)
                return true;
            // Steps over the extension's label byte.
            ++pos;
            if (!skipSubBlocks())
                return true;
        } else if (introducer == 0x2C) {  // image: descriptor, local colours, LZW data
            // The descriptor is 9 bytes; its last is the packed field whose flag and low bits
            // describe a local colour table the same way as the global one.
            if (size - pos < 9)
                return true;
            const unsigned char packed = bytes[pos + 8];
            pos += 9;
            if (packed & 0x80)
                pos += 3 * (std::size_t(2) << (packed & 7));
            if (pos >= size)
                return true;
            // The LZW minimum code size byte sits between the descriptor (and local table) and the
            // data sub-blocks.
            const int codeSize = bytes[pos++];
            if (codeSize < 2 || codeSize > 8)
                return true;
            if (!skipSubBlocks())
                return true;
        } else {
            // Any other introducer byte means the block stream is broken.
            return true;
        }
    }
    return pos > size;  // a colour table past the end; a file ending after whole blocks is fine
}
