// Image files and pixel conversions: the FreeImage I/O block over C file streams, FreeImage
// start-up, the record thumbnail and the 24-bit conversion. (The face code makes the OpenCV
// matrices its pipelines take from these bitmaps: face/image_matrix.h.)
//
// Contents
//   InitFreeImage      call-once FreeImage start-up (program and tests)
//   imageIo            the FreeImage I/O block over FILE* streams, and its four callbacks
//   MakeThumbnail      128 x 128 RGB preview of a bitmap
//   ConvertToBgr24     any FreeImage bitmap -> new 24-bit FreeImage bitmap
//
// Orientation: FreeImage stores scanline 0 at the bottom of the picture. GUI-free.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <FreeImage.h>

// Outside Windows FreeImage.h defines _WINDOWS_ to guard its own Windows-style typedefs, and wx
// headers read that macro as "<windows.h> was included" and fail. FreeImage.h has its own
// include guard, so the macro is not needed after it: include FreeImage through this header.
#ifndef _WIN32
#undef _WINDOWS_
#endif

#include "core/source_image.h"

// Releases a FreeImage bitmap with FreeImage_Unload (null is allowed); BitmapPtr owns one.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const
    {
        if (bitmap != nullptr)
            FreeImage_Unload(bitmap);
    }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// Largest photograph LoadFile accepts, in pixels (width * height). Bigger files are refused
// with a message instead of exhausting memory further down the pipeline.
constexpr long long kMaxImagePixels = 1LL << 28;

// Most pixels a picture file of a given size can declare and still be taken for undamaged:
// kMinPlausiblePixels plus kMaxPixelsPerFileByte per byte of the file. Far above what any real
// compression reaches on a photograph (a few pixels per byte) or even on a single-colour
// picture (a few hundred); a file beyond it is a short, damaged file whose decoder would
// otherwise run through millions of missing pixels.
constexpr long long kMinPlausiblePixels = 1LL << 20;
constexpr long long kMaxPixelsPerFileByte = 1LL << 16;
inline bool FileCanHoldPicture(long long fileBytes, long long pixels)
{
    return pixels <= kMinPlausiblePixels + fileBytes * kMaxPixelsPerFileByte;
}

// True when the bytes are a GIF file whose blocks are not all whole: a colour table, an
// extension, an image descriptor or a data sub-block runs past the end of the file, an image
// names an LZW code size outside 2 ... 8, or an unknown block starts. FreeImage's GIF decoder
// never returns on some of these. False for GIFs whose blocks are whole (with or without the
// trailer) and for bytes that are not a GIF.
bool GifBlocksBroken(const unsigned char* bytes, std::size_t size);

// Photograph files up to this size are decoded from a copy in memory (see LoadFile).
constexpr long long kInMemoryImageFileBytes = 1LL << 28;

// True when a Targa file of fileBytes bytes is too short to hold the picture its 18-byte
// header declares (the header, image id and colour map, then the pixels: one byte per pixel
// and channel byte uncompressed; at best one packet of up to 128 equal pixels per
// 1 + bytes-per-pixel bytes run-length encoded). Such a file is damaged, and decoding it would
// run through every declared pixel past its end. False for headers of other image types.
bool TargaTooShortForPicture(const unsigned char* header, std::size_t headerBytes, long long fileBytes);

// Initialises FreeImage once per process and routes its diagnostics to a per-thread buffer
// (see TakeFreeImageMessages). Safe to call any number of times, from any code that uses
// FreeImage; SourceImage::LoadFile calls it itself.
void InitFreeImage();

// Returns and clears the FreeImage diagnostics collected on this thread since the last call
// (lines joined by "; ", at most about 4 KB kept), empty when there were none.
std::string TakeFreeImageMessages();

// FreeImage I/O callbacks over a FILE* opened by the caller (fread, fwrite, fseek, ftell).
// Read/Write return the number of whole items transferred; Seek returns 0 on success; Tell
// returns the position or -1.
unsigned DLL_CALLCONV FreeImageReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle);
unsigned DLL_CALLCONV FreeImageWriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle);
int DLL_CALLCONV FreeImageSeekProc(fi_handle handle, long offset, int origin);
long DLL_CALLCONV FreeImageTellProc(fi_handle handle);

// The one FreeImage I/O block: read, write, seek, tell = the four callbacks above. It holds
// them from program start (static initialisation), so a load can never meet an empty block;
// InstallImageIo fills it again, as the application does at start-up.
extern FreeImageIO imageIo;
void InstallImageIo();

// Encodes bitmap as a file of format (FreeImage save flags) in memory and puts the file's bytes
// into bytes, for the atomic writer (core/atomic_file.h) to write. False, bytes empty, when
// FreeImage cannot encode it (TakeFreeImageMessages then holds FreeImage's reason, if it gave
// one) or memory runs out.
bool EncodeImage(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::string& bytes);
// The same, saying why it failed: FreeImage messages left from earlier calls are dropped first;
// after a failure `reason` holds what FreeImage said, or `fallback` when it said nothing.
bool EncodeImage(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::string& bytes, std::string& reason,
                 const char* fallback);

// The record thumbnail of a bitmap: a kThumbnailSide-square RGB picture, the bitmap scaled
// down (never up) to a longest side of 128 with its aspect ratio kept, in the top-left corner,
// top row first; the rest black. Any FreeImage type: the pixels are reduced exactly as
// ConvertToBgr24 does (palette applied, alpha ignored, floats clamped, not tone-mapped), so the
// preview shows what the face pipelines see. Returns an empty Thumbnail for a null bitmap, a bitmap
// of width 0 or one FreeImage cannot scale or convert.
Thumbnail MakeThumbnail(FIBITMAP* bitmap);

// A new 24-bit FIT_BITMAP copy of any bitmap, owned by the caller.
// Null for a null bitmap, a header-only bitmap, or a type that has no colour meaning
// (FIT_COMPLEX, FIT_UNKNOWN). Conversions:
//   FIT_BITMAP 1/4/8 bpp: palette applied (grey and colour palettes alike);
//   FIT_BITMAP 16 bpp (555/565) and 32 bpp: FreeImage_ConvertTo24Bits, alpha dropped;
//   FIT_RGB16 / FIT_RGBA16 and FIT_UINT16 grey: v * 255 / 65535, rounded; alpha dropped;
//   FIT_INT16 / FIT_UINT32 / FIT_INT32 grey: the type's non-negative range scaled onto 0..255;
//   FIT_FLOAT / FIT_DOUBLE / FIT_RGBF / FIT_RGBAF: clamp to [0, 1], times 255, rounded; no
//     tone mapping and no gamma change, so display-referred floats keep their colours; NaN -> 0.
// Grey types become equal blue, green and red.
BitmapPtr ConvertToBgr24(FIBITMAP* bitmap);
