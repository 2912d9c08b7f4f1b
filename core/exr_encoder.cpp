#include "core/exr_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>

#include "core/worker_threads.h"

namespace {

// Rows of the half-float copy converted and handed to OpenEXR at a time: a multiple of the
// 16-row ZIP line block, so that every band but the last ends a block. The copy of a band is
// what the encoder holds beside the bitmap (4 MB for a 2048 x 2048 RGBA texture, instead of
// the 32 MB of a copy of the whole picture); the file does not depend on it.
constexpr int kWriteBandRows = 256;
// Rows per chunk of the parallel float to half conversion of a band.
constexpr int kConvertChunkRows = 16;

// OpenEXR's output stream over a string: appends, and overwrites after a seek back (OpenEXR
// writes the line offset table last, over the placeholder it wrote first).
class StringExrStream : public Imf::OStream {
public:
    explicit StringExrStream(std::string& bytes) : Imf::OStream("memory"), bytes_(bytes) {}

    void write(const char c[], int n) override
    {
        const std::size_t count = static_cast<std::size_t>(n);
        if (position_ == bytes_.size()) {
            bytes_.append(c, count);
        } else {
            if (position_ + count > bytes_.size())
                bytes_.resize(position_ + count);
            std::memcpy(&bytes_[position_], c, count);
        }
        position_ += count;
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t position) override { position_ = static_cast<std::size_t>(position); }

private:
    std::string& bytes_;
    std::size_t position_ = 0;
};

int Components(FREE_IMAGE_TYPE type)
{
    switch (type) {
    case FIT_FLOAT:
        return 1;
    case FIT_RGBF:
        return 3;
    case FIT_RGBAF:
        return 4;
    default:
        return 0;
    }
}

// Sizes OpenEXR's global thread pool to the worker thread count: threads - 1 helpers would
// leave the calling thread idle while it waits, so the pool gets all of them (none for 1).
int UseExrThreads()
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    const int threads = WorkerThreads() > 1 ? WorkerThreads() : 0;
    if (Imf::globalThreadCount() != threads)
        Imf::setGlobalThreadCount(threads);
    return threads;
}

}  // namespace

bool ExrCanHold(FIBITMAP* bitmap)
{
    return bitmap != nullptr && Components(FreeImage_GetImageType(bitmap)) > 0;
}

bool EncodeExr(FIBITMAP* bitmap, std::string& bytes, std::string* cause)
{
    bytes.clear();
    const auto fail = [&](const std::string& why) {
        bytes.clear();
        if (cause != nullptr)
            *cause = why;
        return false;
    };
    if (!ExrCanHold(bitmap) || !FreeImage_HasPixels(bitmap))
        return fail("EXR cannot hold this kind of image");
    const int components = Components(FreeImage_GetImageType(bitmap));
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    if (width < 1 || height < 1)
        return fail("the image is empty");
    const std::size_t rowValues = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);

    try {
        const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
        Imf::Header header(window, window, 1.f, Imath::V2f(0.f, 0.f), 1.f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
        static const char* const kRgbaNames[] = {"R", "G", "B", "A"};
        const auto channelName = [&](int c) { return components == 1 ? "Y" : kRgbaNames[c]; };
        for (int c = 0; c < components; ++c)
            header.channels().insert(channelName(c), Imf::Channel(Imf::HALF));
        const std::size_t pixelBytes = sizeof(half) * static_cast<std::size_t>(components);

        const int bandRows = std::min(height, kWriteBandRows);
        std::unique_ptr<half[]> band(new half[rowValues * static_cast<std::size_t>(bandRows)]);
        bytes.reserve(rowValues * static_cast<std::size_t>(height));
        StringExrStream stream(bytes);
        Imf::OutputFile file(stream, header, UseExrThreads());
        for (int top = 0; top < height; top += bandRows) {
            const int rows = std::min(bandRows, height - top);
            // File row y (0 at the top) is FreeImage scanline height - 1 - y.
            const int chunks = (rows + kConvertChunkRows - 1) / kConvertChunkRows;
            ParallelChunks(chunks, WorkerCount(chunks), [&](int chunk, int) {
                const int first = top + chunk * kConvertChunkRows;
                const int last = std::min(top + rows, first + kConvertChunkRows);
                for (int y = first; y < last; ++y) {
                    const float* source = reinterpret_cast<const float*>(FreeImage_GetScanLine(bitmap, height - 1 - y));
                    half* row = band.get() + rowValues * static_cast<std::size_t>(y - top);
                    for (std::size_t i = 0; i < rowValues; ++i)
                        row[i] = half(source[i]);
                }
            });
            // The band's rows top .. top + rows - 1, addressed by their file rows.
            Imf::FrameBuffer frame;
            for (int c = 0; c < components; ++c)
                frame.insert(channelName(c),
                             Imf::Slice::Make(Imf::HALF, band.get() + c, Imath::V2i(0, top), width, rows, pixelBytes,
                                              pixelBytes * static_cast<std::size_t>(width)));
            file.setFrameBuffer(frame);
            file.writePixels(rows);
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return true;
}
