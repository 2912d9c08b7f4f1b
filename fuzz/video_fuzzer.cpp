// Video opening and decoding: the bytes become a file that VideoDecoder opens through its
// local-only input check; the first frames are decoded, converted and handed out as a
// bitmap, the frame table is read and taken, then the decoder seeks back to the first frame and
// to the middle.
#include <cstdint>

#include "core/image_io.h"
#include "core/log.h"
#include "fuzz/fuzz_support.h"
#include "video/video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScopedLogSink quiet([](const LogRecord&) {});  // open and decode errors are expected here
    const std::string path = fuzz::WriteInput("clip", data, size);
    if (path.empty())
        return 0;

    InitFreeImage();
    VideoDecoder decoder;
    if (!decoder.LoadVideo(path))
        return 0;
    for (int i = 0; i < 4 && decoder.DecodeOneFrame(false); ++i) {
        decoder.GetFrameBitmap();  // made and released at once
    }
    decoder.WaitForFrameCount();
    decoder.SeekToFrame(decoder.firstFrame);
    decoder.SeekToFrame(decoder.firstFrame + decoder.frameCount / 2);
    decoder.GetFrameBitmap();
    decoder.CloseVideo();
    return 0;
}
