/*
 * Makes a bitmap of the decoder's current frame, offers it to a receiver, and gives up ownership
 * only when the receiver took it.
 */
#include "video/frame_hand_over.h"

#include "core/image_io.h"
#include "video/video_decoder.h"

bool HandOverFrame(const VideoDecoder& video, const std::function<bool(FIBITMAP*)>& receive)
{
    BitmapPtr bitmap = video.GetFrameBitmap();
    // An empty receive is never called, so taken stays false.
    const bool taken = receive && receive(bitmap.get());
    if (taken)
        bitmap.release();  // the receiver's now; otherwise released on return
    return taken;
}
