/*
 * Encodes colour bitmaps as PNG bytes, either directly or through FreeImage. FastLayout decides
 * which path a bitmap takes and records its bit depth, channel count and stored pixel size.
 * EncodePng then cuts the rows into bands; on the worker threads each band is read by PngRow,
 * Sub-filtered and raw-deflated with that worker's BandDeflater. Back on the calling thread the
 * band results are checked in order, their Adler-32 values are combined, and the chunks are
 * assembled with AppendChunk, which frames each one with its length and CRC.
 */
#include "core/png_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <zlib.h>

#include "core/worker_threads.h"

namespace {

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// zlib stream header: deflate, 32 KB window, fastest level, no preset dictionary.
constexpr unsigned char kZlibHeader[] = {0x78, 0x01};
constexpr unsigned char kSubFilter = 1;
constexpr unsigned char kColourRgb = 2;
constexpr unsigned char kColourRgba = 6;

// What the fast path writes for a bitmap.
struct PngLayout {
    int bitDepth = 0;      // 8 or 16
    int channels = 0;      // 3 (RGB) or 4 (RGBA)
    int sourceBytes = 0;   // bytes of one source pixel
    bool sixteen = false;  // FIT_RGB16 / FIT_RGBA16 (else FIT_BITMAP, blue-green-red order)
};

bool FastLayout(FIBITMAP* bitmap, PngLayout& layout)
{
    if (bitmap == nullptr || !FreeImage_HasPixels(bitmap) || FreeImage_GetWidth(bitmap) == 0 ||
        FreeImage_GetHeight(bitmap) == 0) {
        return false;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (type == FIT_BITMAP && (bpp == 24 || bpp == 32)) {
        layout.bitDepth = 8;
        layout.sixteen = false;
    } else if (type == FIT_RGB16 || type == FIT_RGBA16) {
        layout.bitDepth = 16;
        layout.sixteen = true;
    } else {
        return false;
    }
    // sourceBytes is the stored pixel size: 3 or 4 for 8-bit bitmaps, 6 or 8 for 16-bit ones. The
    // final test requires 16-bit bitmaps to have channels * 2 equal to it, so a 64-bit bitmap
    // reported as plain RGB (3 * 2 != 8) goes to FreeImage.
    layout.sourceBytes = static_cast<int>(bpp / 8);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (icc != nullptr && icc->size != 0)
        return false;
    if (FreeImage_GetMetadataCount(FIMD_COMMENTS, bitmap) != 0 || FreeImage_GetMetadataCount(FIMD_XMP, bitmap) != 0)
        return false;
    if (FreeImage_HasBackgroundColor(bitmap))
        return false;
    if (type == FIT_BITMAP && FreeImage_IsTransparent(bitmap) && FreeImage_GetTransparencyCount(bitmap) > 0)
        return false;
    // FreeImage writes RGBA only when the bitmap has an alpha channel in use (a 32-bit bitmap
    // whose alpha is 255 everywhere is written as RGB).
    switch (FreeImage_GetColorType(bitmap)) {
    case FIC_RGB:
        layout.channels = 3;
        break;
    case FIC_RGBALPHA:
        layout.channels = 4;
        break;
    default:
        return false;
    }
    // Every sample of a 16-bit bitmap is written.
    return !layout.sixteen || layout.channels * 2 == layout.sourceBytes;
}

void PutBigEndian32(std::string& out, uint32_t value)
{
    // Each char cast keeps the low byte of the shifted value, so the four bytes come out most
    // significant first.
    const char b[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(b, 4);
}

void AppendChunk(std::string& out, const char type[4], const std::string& data)
{
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    // The CRC covers the chunk type and data from start onward, not the length written before
    // them.
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    PutBigEndian32(out, static_cast<uint32_t>(crc));
}

// Row y of the file (0 at the top) in PNG byte order, red first, 16-bit samples big-endian.
void PngRow(FIBITMAP* bitmap, const PngLayout& layout, int height, int y, unsigned char* out)
{
    // FreeImage stores scanlines bottom-up, so file row 0 is read from scanline height - 1.
    const BYTE* source = FreeImage_GetScanLine(bitmap, height - 1 - y);
    const unsigned width = FreeImage_GetWidth(bitmap);
    if (!layout.sixteen) {
        const int step = layout.sourceBytes;
        // step is the stored pixel size, so a 32 bpp bitmap written as RGB skips its alpha byte.
        for (unsigned x = 0; x < width; ++x, source += step) {
            *out++ = source[FI_RGBA_RED];
            *out++ = source[FI_RGBA_GREEN];
            *out++ = source[FI_RGBA_BLUE];
            if (layout.channels == 4)
                *out++ = source[FI_RGBA_ALPHA];
        }
        return;
    }
    const unsigned short* samples = reinterpret_cast<const unsigned short*>(source);
    // count is the number of samples in one row; each sample is written high byte first.
    const std::size_t count = std::size_t(width) * std::size_t(layout.sourceBytes / 2);
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = static_cast<unsigned char>(samples[i] >> 8);
        *out++ = static_cast<unsigned char>(samples[i] & 0xff);
    }
}

// One worker's zlib stream and scratch rows, kept across the bands it deflates.
struct BandDeflater {
    z_stream stream{};
    // ready records whether deflateInit2 succeeded, for the destructor and for the worker's next
    // band.
    bool ready = false;
    std::vector<unsigned char> raw;     // filtered rows of one band
    std::vector<unsigned char> row;     // one unfiltered row
    std::vector<unsigned char> packed;  // the deflated band
    ~BandDeflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
};

}  // namespace

bool PngFastPathTakes(FIBITMAP* bitmap)
{
    PngLayout layout;
    return FastLayout(bitmap, layout);
}

bool EncodePng(FIBITMAP* bitmap, std::string& bytes, std::string* cause)
{
    bytes.clear();
    // Every failure path goes through fail, so bytes is empty whenever false is returned.
    const auto fail = [&](const std::string& why) {
        bytes.clear();
        if (cause != nullptr)
            *cause = why;
        return false;
    };
    if (bitmap == nullptr)
        return fail("there is no image");
    PngLayout layout;
    if (!FastLayout(bitmap, layout)) {
        std::string reason;
        if (EncodeImage(bitmap, FIF_PNG, PNG_Z_BEST_SPEED, bytes, reason, "the texture cannot be encoded as PNG"))
            return true;
        return fail(reason);
    }

    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    const std::size_t pixelBytes = std::size_t(layout.channels) * std::size_t(layout.bitDepth / 8);
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    // Example: height 150 gives (150 + 63) / 64 = 3 bands, of 64, 64 and 22 rows.
    const int bands = (height + kPngBandRows - 1) / kPngBandRows;
    try {
        const int workers = WorkerCount(bands);
        // There is one deflater per worker index; the compressed bytes, Adler value and status of
        // each band go into slots indexed by the band.
        std::vector<BandDeflater> deflaters(static_cast<std::size_t>(workers));
        std::vector<std::string> compressed(static_cast<std::size_t>(bands));
        std::vector<uLong> adler(static_cast<std::size_t>(bands));
        std::vector<int> status(static_cast<std::size_t>(bands), Z_OK);
        ParallelChunks(bands, workers, [&](int band, int worker) {
            BandDeflater& d = deflaters[static_cast<std::size_t>(worker)];
            // A worker whose initialisation failed stays not ready and tries again on its next
            // band; status records the failure for this band.
            if (!d.ready) {
                // Raw deflate (the zlib header and check are written around the bands).
                const int init = deflateInit2(&d.stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                if (init != Z_OK) {
                    status[static_cast<std::size_t>(band)] = init;
                    return;
                }
                d.ready = true;
                // raw holds a filter byte plus rowBytes for every row of a full band.
                d.raw.resize((rowBytes + 1) * std::size_t(kPngBandRows));
                d.row.resize(rowBytes);
            } else {
                // deflateReset starts a fresh stream for the new band and reuses the allocations
                // already made.
                deflateReset(&d.stream);
            }
            const int first = band * kPngBandRows;
            const int last = std::min(height, first + kPngBandRows);
            unsigned char* out = d.raw.data();
            for (int y = first; y < last; ++y) {
                PngRow(bitmap, layout, height, y, d.row.data());
                *out++ = kSubFilter;
                const unsigned char* row = d.row.data();
                // Sub filter: the first pixel is copied unchanged, and each later byte stores its
                // difference from the byte one pixel to the left, modulo 256; with 3-byte pixels,
                // 10 20 30 15 25 35 become 10 20 30 5 5 5.
                std::memcpy(out, row, std::min(pixelBytes, rowBytes));
                for (std::size_t i = pixelBytes; i < rowBytes; ++i)
                    out[i] = static_cast<unsigned char>(row[i] - row[i - pixelBytes]);
                out += rowBytes;
            }
            const std::size_t rawBytes = static_cast<std::size_t>(out - d.raw.data());
            // Each band's Adler-32 starts from 1, the initial Adler value, and is combined with
            // the others in band order later.
            adler[static_cast<std::size_t>(band)] = adler32(1L, d.raw.data(), static_cast<uInt>(rawBytes));

            // Deflated into the worker's buffer (sized once: no fresh pages for every band), then
            // copied out at its length. The first band's IDAT starts with the zlib header.
            const bool lastBand = band == bands - 1;
            const std::size_t bound = deflateBound(&d.stream, static_cast<uLong>(rawBytes)) + 16;
            if (d.packed.size() < bound)
                d.packed.resize(bound);
            d.stream.next_in = d.raw.data();
            d.stream.avail_in = static_cast<uInt>(rawBytes);
            d.stream.next_out = d.packed.data();
            d.stream.avail_out = static_cast<uInt>(d.packed.size());
            // Earlier bands end with a sync flush, so their output stops on a byte boundary and
            // the next band's deflate data can follow directly; the last band finishes the stream
            // with the final block.
            const int result = deflate(&d.stream, lastBand ? Z_FINISH : Z_SYNC_FLUSH);
            // A flushed band counts as done only when all of its input was consumed and output
            // space remains, so no output is left pending inside the stream.
            const bool done = lastBand ? result == Z_STREAM_END
                                       : (result == Z_OK && d.stream.avail_in == 0 && d.stream.avail_out != 0);
            if (!done) {
                status[static_cast<std::size_t>(band)] =
                    result == Z_OK || result == Z_STREAM_END ? Z_BUF_ERROR : result;
                return;
            }
            std::string& packed = compressed[static_cast<std::size_t>(band)];
            if (band == 0)
                packed.assign(reinterpret_cast<const char*>(kZlibHeader), sizeof kZlibHeader);
            packed.append(reinterpret_cast<const char*>(d.packed.data()), d.packed.size() - d.stream.avail_out);
        });
        uLong check = 1L;
        // This is the size reserved: IHDR is 13 data bytes plus 12 of length, type and CRC, giving
        // 25; pHYs is 9 + 12 = 21; IEND is 12; and 4 bytes hold the Adler-32 check. Each IDAT adds
        // its data plus 12.
        std::size_t total = sizeof kPngSignature + 25 + 21 + 12 + 4;
        for (int band = 0; band < bands; ++band) {
            const int s = status[static_cast<std::size_t>(band)];
            // A memory failure in a band becomes bad_alloc, so the catch below reports it as out
            // of memory; any other zlib error is reported for the first failing band.
            if (s == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (s != Z_OK)
                return fail(std::string("zlib could not compress the pixels (") + zError(s) + ")");
            const int rows = std::min(height, (band + 1) * kPngBandRows) - band * kPngBandRows;
            // adler32_combine needs the length of the block it appends: the band's rows times
            // rowBytes + 1. For a full band of an 8-bit RGB image 100 pixels wide, that is 301 *
            // 64 = 19264.
            check = band == 0 ? adler[0]
                              : adler32_combine(check, adler[static_cast<std::size_t>(band)],
                                                static_cast<z_off_t>((rowBytes + 1) * std::size_t(rows)));
            total += compressed[static_cast<std::size_t>(band)].size() + 12;
        }
        // The combined check closes the zlib stream after the last band's data, so it lands in the
        // final IDAT.
        PutBigEndian32(compressed.back(), static_cast<uint32_t>(check));

        bytes.reserve(total);
        bytes.append(reinterpret_cast<const char*>(kPngSignature), sizeof kPngSignature);
        std::string header;
        PutBigEndian32(header, static_cast<uint32_t>(width));
        PutBigEndian32(header, static_cast<uint32_t>(height));
        // After bit depth and colour type come the compression method, filter method and interlace
        // method, all 0.
        const char rest[] = {char(layout.bitDepth), char(layout.channels == 4 ? kColourRgba : kColourRgb), 0, 0, 0};
        header.append(rest, sizeof rest);
        AppendChunk(bytes, "IHDR", header);
        const unsigned resolutionX = FreeImage_GetDotsPerMeterX(bitmap);
        const unsigned resolutionY = FreeImage_GetDotsPerMeterY(bitmap);
        if (resolutionX > 0 && resolutionY > 0) {
            std::string physical;
            PutBigEndian32(physical, resolutionX);
            PutBigEndian32(physical, resolutionY);
            physical.push_back(1);  // unit: the metre
            AppendChunk(bytes, "pHYs", physical);
        }
        // Each band becomes its own IDAT chunk; decoders join the data of all IDAT chunks into the
        // one zlib stream.
        for (const std::string& packed : compressed)
            AppendChunk(bytes, "IDAT", packed);
        AppendChunk(bytes, "IEND", std::string());
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    return true;
}
