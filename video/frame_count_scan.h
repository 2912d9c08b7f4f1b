// Counting the frames of a video that does not say how many it holds: a WebM written live, as a
// browser's recorder writes it, has no duration and no cues. The packets of its video stream
// are read once, without decoding, on a helper thread, while the player already shows the
// first frame; the count arrives a moment later. Frames are numbered by their place in the
// video's time (video/frame_timing.h), so the count is the span of those numbers: from the
// first packet's to the last one's, whatever lies between (a packet that shows no picture of
// its own carries the time of one that does). GUI-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class HelperThreads;

class FrameCountScan {
public:
    FrameCountScan();
    ~FrameCountScan();  // Cancel
    FrameCountScan(const FrameCountScan&) = delete;
    FrameCountScan& operator=(const FrameCountScan&) = delete;

    // Cancels a running count, then counts the frames of stream `streamIndex` of the file at
    // path (UTF-8; opened as the decoder opens it, video/ffmpeg/local_input.h) at `fps` frames
    // a second on a helper thread: the numbers from the earliest presentation time of its
    // packets to the latest; the packets themselves where none has a time. `counted` is
    // called on that thread once the count is known (not after Cancel, not when the file could
    // not be read to its end or holds no packet of the stream). When no helper thread can be
    // started, Wait counts on the waiting thread instead.
    void Start(const std::string& path, int streamIndex, double fps, std::function<void()> counted);

    // Stops a running count and waits for its thread: nothing more is counted or called, and
    // the count is forgotten (Count() is 0 until the next Start has counted).
    void Cancel();

    // Waits until the count is known or has failed (counting on this thread when no helper
    // thread was started). Nothing when no count was started.
    void Wait();

    // The packets counted, once the whole stream was read: > 0. 0 while counting, when the
    // count failed or was cancelled, or when none was started. Any thread.
    std::int64_t Count() const { return count_.load(std::memory_order_acquire); }

private:
    void Run();

    std::string path_;
    int streamIndex_ = -1;
    double fps_ = 25.0;
    std::function<void()> counted_;
    std::atomic<bool> cancelled_{false};
    std::atomic<std::int64_t> count_{0};
    bool ran_ = false;  // Run was made (on the helper or by Wait); the owner's thread only
    std::unique_ptr<HelperThreads> thread_;
};
