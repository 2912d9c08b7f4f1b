#include "video/frame_count_scan.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/worker_threads.h"
#include "video/frame_timing.h"
#include "video/ffmpeg/local_input.h"

namespace {

// FFmpeg's I/O asks this between reads: a non-zero answer ends the reading at once.
int Interrupted(void* cancelled)
{
    return static_cast<const std::atomic<bool>*>(cancelled)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

FrameCountScan::FrameCountScan() = default;

FrameCountScan::~FrameCountScan()
{
    Cancel();
}

void FrameCountScan::Start(const std::string& path, int streamIndex, double fps, std::function<void()> counted)
{
    Cancel();
    path_ = path;
    streamIndex_ = streamIndex;
    fps_ = fps;
    counted_ = std::move(counted);
    cancelled_.store(false);
    count_.store(0);
    ran_ = false;
    thread_ = std::make_unique<HelperThreads>(1, [this](int) { Run(); });
    if (thread_->Started() == 1)
        ran_ = true;
}

void FrameCountScan::Cancel()
{
    cancelled_.store(true);
    if (thread_) {
        try {
            thread_->Join();
        } catch (...) {
            // Run throws nothing of its own; a failure of FFmpeg's leaves no count.
        }
        thread_.reset();
    }
    // The thread is gone: the hook may be released with whatever it refers to, and the count
    // belongs to the video it was made for.
    counted_ = nullptr;
    count_.store(0, std::memory_order_release);
}

void FrameCountScan::Wait()
{
    if (!thread_)
        return;
    if (!ran_) {
        ran_ = true;
        Run();
    }
    try {
        thread_->Join();
    } catch (...) {}
}

void FrameCountScan::Run()
{
    AVFormatContext* format = nullptr;
    // The reading stops as soon as the count is cancelled, also inside a long read. What went
    // wrong is the decoder's to tell: it reads the same file.
    const LogSink quiet = [](const LogRecord&) {};
    AVIOInterruptCB interrupt{Interrupted, &cancelled_};
    if (OpenLocalInput(&format, path_, quiet, &interrupt) < 0)
        return;
    AVPacket* packet = av_packet_alloc();
    std::int64_t packets = 0;
    std::int64_t earliest = AV_NOPTS_VALUE;
    std::int64_t latest = AV_NOPTS_VALUE;
    int read = 0;
    while (packet && !cancelled_.load(std::memory_order_relaxed) && (read = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == streamIndex_) {
            ++packets;
            // Packets decoded only as references (an edit list's run-up) show no frame.
            if (packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                earliest = earliest == AV_NOPTS_VALUE ? packet->pts : std::min(earliest, packet->pts);
                latest = latest == AV_NOPTS_VALUE ? packet->pts : std::max(latest, packet->pts);
            }
        }
        av_packet_unref(packet);
    }
    std::int64_t frames = packets;
    if (earliest != AV_NOPTS_VALUE && streamIndex_ >= 0 && static_cast<unsigned>(streamIndex_) < format->nb_streams) {
        const AVRational timeBase = format->streams[streamIndex_]->time_base;
        frames = FrameIndexFromTimestamp(latest, timeBase.num, timeBase.den, fps_) -
                 FrameIndexFromTimestamp(earliest, timeBase.num, timeBase.den, fps_) + 1;
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (read != AVERROR_EOF || packets <= 0 || frames <= 0 || cancelled_.load())
        return;
    count_.store(frames, std::memory_order_release);
    if (counted_)
        counted_();
}
