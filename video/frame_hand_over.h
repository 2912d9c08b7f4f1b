// Handing the current video frame to someone else (the player's snapshot): who owns the
// bitmap at every step.
#pragma once

#include <functional>

class VideoDecoder;
struct FIBITMAP;

// Makes a new bitmap of the decoder's current frame (VideoDecoder::GetFrameBitmap; null when
// there is no frame) and offers it to `receive`, also when it is null. `receive` returns true
// when it took the bitmap: from then on it is the receiver's (which holds it in a BitmapPtr,
// core/image_io.h). When `receive` returns false (nobody took it) the bitmap is released here. Returns what
// `receive` returned. With an empty `receive` the bitmap is released and the result is false.
bool HandOverFrame(const VideoDecoder& video, const std::function<bool(FIBITMAP*)>& receive);
