// Photograph loading: the bytes become a file that goes through SourceImage::LoadFile (type
// from the content, FreeImage through the program's I/O block, the size check, the
// thumbnail), then through the conversion to the face pipelines' 8-bit BGR matrix, with and
// without the rescale that LoadFile offers.
#include <cstdint>

#include "core/image_io.h"
#include "core/log.h"
#include "core/source_image.h"
#include "face/image_matrix.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScopedLogSink quiet([](const LogRecord&) {});  // load errors are expected here
    const std::string path = fuzz::WriteInput("photo", data, size);
    if (path.empty())
        return 0;

    SourceImage record;
    record.LoadFile(path, 0, 0);
    if (record.loaded == 1 && record.source) {
        const cv::Mat bgr = FreeImageToBgr(record.source);
        if (!bgr.empty() && (bgr.type() != CV_8UC3 || bgr.cols != int(FreeImage_GetWidth(record.source))))
            __builtin_trap();
        // The rescaled load of the same file (the path the program offers for fixed sizes).
        SourceImage scaled;
        scaled.LoadFile(path, 17, 9);
        if (scaled.loaded == 1 && scaled.source &&
            (FreeImage_GetWidth(scaled.source) != 17 || FreeImage_GetHeight(scaled.source) != 9))
            __builtin_trap();
    }
    return 0;
}
