#include "video/frame_table.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/worker_threads.h"
#include "video/ffmpeg/local_input.h"
#include "video/ffmpeg/stream_reading.h"

namespace {

// FFmpeg's I/O asks this between reads: a non-zero answer ends the reading at once.
int Interrupted(void* cancelled)
{
    return static_cast<const std::atomic<bool>*>(cancelled)->load(std::memory_order_relaxed) ? 1 : 0;
}

// The frames of a run, one step after another.
void AddRun(const LostRun& run, std::vector<std::int64_t>& times)
{
    for (std::int64_t k = 0; k < run.count; ++k)
        times.push_back(SaturatingAdd(run.time, std::llround(double(k) * run.step)));
}

}  // namespace

std::int64_t FirstFrameNumber(std::int64_t time, int timeBaseNum, int timeBaseDen, double fps)
{
    if (time == kNoTime || time < 0)
        return 0;
    return std::max<std::int64_t>(0, FrameIndexFromTimestamp(time, timeBaseNum, timeBaseDen, fps));
}

// ---- FrameNumbers ---------------------------------------------------------------------------

void FrameNumbers::Estimate(std::int64_t firstTime, std::int64_t firstNumber, double step)
{
    hasTable_ = false;
    byPlaces_ = false;
    table_ = FrameTable();
    firstTime_ = firstTime == kNoTime ? 0 : firstTime;
    firstNumber_ = firstNumber;
    step_ = step > 0 && std::isfinite(step) ? step : 1.0;
}

void FrameNumbers::Use(FrameTable table)
{
    table_ = std::move(table);
    hasTable_ = !table_.times.empty();
    byPlaces_ = false;
    if (!hasTable_)
        return;
    firstTime_ = table_.times.front();
    firstNumber_ = table_.firstNumber;
    // At the frame rate unless two frames would share a number.
    std::int64_t last = kNoTime;
    for (const std::int64_t time : table_.times) {
        const std::int64_t number = Number(time);
        if (last != kNoTime && number <= last) {
            byPlaces_ = true;
            break;
        }
        last = number;
    }
}

std::int64_t FrameNumbers::Number(std::int64_t time) const
{
    if (time == kNoTime)
        return FirstNumber();
    if (byPlaces_) {
        const auto at = std::lower_bound(table_.times.begin(), table_.times.end(), time);
        return SaturatingAdd(table_.firstNumber, static_cast<std::int64_t>(at - table_.times.begin()));
    }
    const double places = (double(time) - double(firstTime_)) / step_;
    return SaturatingAdd(firstNumber_, RoundHalfToEven(places));
}

std::int64_t FrameNumbers::TimeOf(std::int64_t number) const
{
    if (byPlaces_) {
        const std::int64_t last = static_cast<std::int64_t>(table_.times.size()) - 1;
        const std::int64_t index = std::clamp<std::int64_t>(SaturatingSubtract(number, table_.firstNumber), 0, last);
        return table_.times[static_cast<std::size_t>(index)];
    }
    const double offset = double(SaturatingSubtract(number, firstNumber_)) * step_;
    const std::int64_t time = SaturatingAdd(firstTime_, RoundHalfToEven(offset));
    return hasTable_ ? std::clamp(time, table_.times.front(), table_.times.back()) : time;
}

std::int64_t FrameNumbers::Count() const
{
    if (!hasTable_)
        return 0;
    if (byPlaces_)
        return static_cast<std::int64_t>(table_.times.size());
    return SaturatingAdd(SaturatingSubtract(Number(table_.times.back()), firstNumber_), 1);
}

std::int64_t FrameNumbers::NextTime(std::int64_t time) const
{
    if (!hasTable_ || time == kNoTime)
        return kNoTime;
    const auto next = std::upper_bound(table_.times.begin(), table_.times.end(), time);
    return next == table_.times.end() ? kNoTime : *next;
}

// ---- FrameTableScan -----------------------------------------------------------------------

FrameTableScan::FrameTableScan() = default;

FrameTableScan::~FrameTableScan()
{
    Cancel();
}

void FrameTableScan::Start(const FrameTableSetup& setup, std::function<void()> done)
{
    Cancel();
    setup_ = setup;
    done_ = std::move(done);
    cancelled_.store(false);
    ran_ = false;
    thread_ = std::make_unique<HelperThreads>(1, [this](int) { Run(); });
    if (thread_->Started() == 1)
        ran_ = true;
}

void FrameTableScan::Cancel()
{
    cancelled_.store(true);
    if (thread_) {
        try {
            thread_->Join();
        } catch (...) {
            // Run throws nothing of its own; a failure of FFmpeg's leaves no table.
        }
        thread_.reset();
    }
    // The thread is gone: the hook may be released with whatever it refers to, and the table
    // belongs to the video it was made for.
    done_ = nullptr;
    ready_.store(false, std::memory_order_release);
    table_ = FrameTable();
}

void FrameTableScan::Wait()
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

bool FrameTableScan::Take(FrameTable& table)
{
    if (!ready_.load(std::memory_order_acquire))
        return false;
    table = std::move(table_);
    table_ = FrameTable();
    ready_.store(false, std::memory_order_release);
    return true;
}

void FrameTableScan::Run()
{
    AVFormatContext* format = nullptr;
    // The reading stops as soon as the scan is cancelled, also inside a long read. What went
    // wrong is the decoder's to tell: it reads the same file.
    const LogSink quiet = [](const LogRecord&) {};
    AVIOInterruptCB interrupt{Interrupted, &cancelled_};
    if (OpenLocalInput(&format, setup_.path, quiet, &interrupt) < 0)
        return;
    // Probed as the decoder probes it: the times FFmpeg gives a stream's packets depend on what
    // probing found (a decoder's reorder delay fills in missing decoding times).
    std::vector<AVDictionary*> probeOptions(format->nb_streams, nullptr);
    for (AVDictionary*& options : probeOptions)
        av_dict_set_int(&options, "max_pixels", setup_.maxPixels, 0);
    const int probed = avformat_find_stream_info(format, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& options : probeOptions)
        av_dict_free(&options);
    const int index = setup_.streamIndex;
    if (probed < 0 || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) {
        avformat_close_input(&format);
        return;
    }
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    ShownPictures shown;
    shown.Start(setup_.codec, parameters->extradata,
                parameters->extradata_size > 0 ? static_cast<std::size_t>(parameters->extradata_size) : 0);
    PacketClock clock;
    clock.Start(ClockSetupOf(format, index, setup_.fps, setup_.frameIndexed));

    FrameTable table;
    std::vector<LostRun> holes;  // where the demuxer skipped bytes
    ReadingEnd end;
    AVPacket* packet = av_packet_alloc();
    int read = 0;
    bool afterLostSync = false;
    while (packet && !cancelled_.load(std::memory_order_relaxed) &&
           (read = ReadPacket(format, packet, &afterLostSync)) >= 0) {
        const bool video = packet->stream_index == index;
        std::int64_t pts = kNoTime;
        std::int64_t dts = kNoTime;
        clock.Read(ClockPacketOf(packet, index, afterLostSync), &pts, &dts);
        for (const LostRun& run : clock.TakeLost())
            holes.push_back(run);
        if (video) {
            end.Note(packet->pts, packet->dts, pts, dts);
            const std::int64_t time = setup_.source == TimeSource::Presentation ? pts
                                      : setup_.source == TimeSource::Decoding   ? dts
                                                                                : kNoTime;
            const bool shows = packet->size > 0 && !(packet->flags & AV_PKT_FLAG_DISCARD) &&
                               shown.Shows(packet->data, static_cast<std::size_t>(packet->size));
            if (shows && time != kNoTime)
                table.times.push_back(time);
            if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0) {
                KeyPacket key;
                key.pos = packet->pos;
                key.time = pts != kNoTime ? pts : dts;
                table.keys.push_back(key);
            }
        }
        av_packet_unref(packet);
    }
    const bool whole = read == AVERROR_EOF && !cancelled_.load();
    clock.Finish();
    for (const LostRun& run : clock.TakeLost())
        holes.push_back(run);
    if (whole) {
        // The frames the file declares after the last one read.
        end.failed = false;
        AddRun(FramesNeverRead(format, index, end, setup_.frameIndexed, setup_.frameCount, clock.FrameStep()),
               table.times);
        table.splices = clock.Splices();
    }
    const AVStream* stream = format->streams[index];
    const int timeBaseNum = stream->time_base.num;
    const int timeBaseDen = stream->time_base.den;
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (!whole || table.times.empty())
        return;
    std::sort(table.times.begin(), table.times.end());
    table.times.erase(std::unique(table.times.begin(), table.times.end()), table.times.end());
    // The frames stretches of skipped bytes held.
    if (!holes.empty()) {
        for (const LostRun& hole : holes)
            AddRun(hole, table.times);
        std::sort(table.times.begin(), table.times.end());
        table.times.erase(std::unique(table.times.begin(), table.times.end()), table.times.end());
    }
    if (table.splices.empty())
        table.keys.clear();
    table.firstNumber = FirstFrameNumber(table.times.front(), timeBaseNum, timeBaseDen, setup_.fps);
    table_ = std::move(table);
    ready_.store(true, std::memory_order_release);
    if (done_)
        done_();
}
