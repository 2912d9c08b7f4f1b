#include "video/frame_hand_over.h"

#include "core/image_io.h"
#include "video/video_decoder.h"

bool HandOverFrame(const VideoDecoder& video, const std::function<bool(FIBITMAP*)>& receive) {
    FIBITMAP* bitmap = video.GetFrameBitmap();
    const bool taken = receive && receive(bitmap);
    if (!taken && bitmap) FreeImage_Unload(bitmap);
    return taken;
}
