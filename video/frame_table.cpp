#include "video/frame_table.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/worker_threads.h"
#include "video/ffmpeg/demuxer_reports.h"
#include "video/ffmpeg/local_input.h"
#include "video/ffmpeg/stream_reading.h"
#include "video/stray_times.h"

namespace {

// FFmpeg's I/O asks this between reads: a non-zero answer ends the reading at once.
int Interrupted(void* cancelled)
{
    return static_cast<const std::atomic<bool>*>(cancelled)->load(std::memory_order_relaxed) ? 1 : 0;
}

// The time of frame k of a run.
std::int64_t RunTime(const LostRun& run, std::int64_t k)
{
    return SaturatingAdd(run.time, std::llround(double(k) * run.step));
}

// The frames of a run shown before `time`.
std::int64_t RunFramesBefore(const LostRun& run, std::int64_t time)
{
    if (run.count <= 0 || time <= run.time)
        return 0;
    if (!(run.step > 0))
        return run.count;
    const double frames = std::ceil((double(time) - double(run.time)) / run.step);
    return frames >= double(run.count) ? run.count : std::max<std::int64_t>(0, static_cast<std::int64_t>(frames));
}

// The runs without the frames at the pictures' times, split where a picture lies inside one.
std::vector<LostRun> KeptApart(const std::vector<LostRun>& runs, const std::vector<std::int64_t>& times)
{
    std::vector<LostRun> apart;
    for (const LostRun& run : runs) {
        if (run.count <= 0 || run.time == kNoTime)
            continue;
        const std::int64_t lastTime = RunTime(run, run.count - 1);
        auto picture = std::lower_bound(times.begin(), times.end(), run.time);
        std::int64_t k = 0;
        while (k < run.count) {
            if (picture == times.end() || *picture > lastTime) {
                apart.push_back(LostRun{RunTime(run, k), run.count - k, run.step});
                break;
            }
            const std::int64_t before = RunFramesBefore(run, *picture);
            if (before > k)
                apart.push_back(LostRun{RunTime(run, k), before - k, run.step});
            k = std::max(k, before);
            if (k < run.count && RunTime(run, k) == *picture)
                ++k;
            ++picture;
        }
    }
    return apart;
}

// A video packet as the scan read it: where it lies, the file's times, what the table takes of it.
struct ScannedPacket {
    std::int64_t pos = -1;
    std::int64_t pts = kNoTime;  // the file's
    std::int64_t dts = kNoTime;
    std::int64_t time = kNoTime;  // the file's time the table takes (by the time source); kNoTime: none
    bool picture = false;         // it shows a picture
    bool key = false;
};

// The splices with each one found where the decoding times jumped forward (the file's clock
// paused) moved back to the first packet of a picture past the pause: in a stream with
// B-frames that picture is read a few packets before the decoding times jump, while pictures
// from before the pause are still to come.
std::map<std::int64_t, Splice> FromFirstPictureAfterThePause(const std::map<std::int64_t, Splice>& found,
                                                             const std::vector<ScannedPacket>& packets)
{
    std::map<std::int64_t, Splice> splices;
    std::int64_t before = 0;  // the offset in force before a splice
    for (const auto& [pos, found_splice] : found) {
        Splice splice = found_splice;
        std::int64_t at = pos;
        if (splice.from != kNoTime) {
            const auto it = std::find_if(packets.begin(), packets.end(),
                                         [pos = pos](const ScannedPacket& p) { return p.pos == pos; });
            for (auto back = it; it != packets.end() && back != packets.begin() && it - back < kReorderedFrames;) {
                --back;
                if (back->pts != kNoTime && back->pts >= splice.from)
                    at = back->pos;
            }
            // A splice found at a picture shown first, before the decoding times jumped, is this
            // one's.
            while (!splices.empty() && std::prev(splices.end())->first >= at) {
                splices.erase(std::prev(splices.end()));
            }
            before = splices.empty() ? 0 : std::prev(splices.end())->second.offset;
            splice.before = before;
        }
        splices[at] = splice;
    }
    return splices;
}

// A file time made continuous by the splices, by the position of its packet.
std::int64_t ContinuousAt(const std::map<std::int64_t, Splice>& splices, std::int64_t pos, std::int64_t time)
{
    if (time == kNoTime)
        return kNoTime;
    const auto after = splices.upper_bound(pos);
    if (after == splices.begin())
        return time;
    const Splice& splice = std::prev(after)->second;
    return SaturatingAdd(time, splice.from == kNoTime || time >= splice.from ? splice.offset : splice.before);
}

// The table's pictures and key frames at their times as the splices make them continuous.
void PlaceBySplices(FrameTable& table, const std::vector<ScannedPacket>& packets)
{
    table.times.clear();
    table.keys.clear();
    for (const ScannedPacket& packet : packets) {
        if (packet.picture && packet.time != kNoTime)
            table.times.push_back(ContinuousAt(table.splices, packet.pos, packet.time));
        if (packet.key && packet.pos >= 0) {
            KeyPacket key;
            key.pos = packet.pos;
            key.time = ContinuousAt(table.splices, packet.pos, packet.pts != kNoTime ? packet.pts : packet.dts);
            table.keys.push_back(key);
        }
    }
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
    table_.lost.erase(std::remove_if(table_.lost.begin(), table_.lost.end(),
                                     [](const LostRun& run) { return run.count <= 0 || run.time == kNoTime; }),
                      table_.lost.end());
    std::sort(table_.lost.begin(), table_.lost.end(),
              [](const LostRun& a, const LostRun& b) { return a.time < b.time; });
    lostEnds_.clear();
    std::int64_t lost = 0;
    for (const LostRun& run : table_.lost) {
        lost = SaturatingAdd(lost, run.count);
        lostEnds_.push_back(lost);
    }
    hasTable_ = !table_.times.empty() || !table_.lost.empty();
    byPlaces_ = false;
    if (!hasTable_)
        return;
    firstTime_ = FirstTableTime();
    firstNumber_ = table_.firstNumber;
    // At the frame rate unless two frames would share a number: pictures and lost frames in time
    // order (a run's frames one step apart share none when the step is a frame's).
    std::int64_t last = kNoTime;
    const auto next = [&](std::int64_t time) {
        const std::int64_t number = Number(time);
        const bool shared = last != kNoTime && number <= last;
        last = number;
        return shared;
    };
    std::size_t r = 0;
    for (const std::int64_t time : table_.times) {
        for (; r < table_.lost.size() && table_.lost[r].time < time; ++r) {
            const LostRun& run = table_.lost[r];
            if (next(run.time) || (run.count > 1 && (run.step < step_ * 0.75 || next(RunTime(run, 1)))) ||
                (run.count > 2 && next(RunTime(run, run.count - 1)))) {
                byPlaces_ = true;
                return;
            }
        }
        if (next(time)) {
            byPlaces_ = true;
            return;
        }
    }
    for (; r < table_.lost.size(); ++r) {
        const LostRun& run = table_.lost[r];
        if (next(run.time) || (run.count > 1 && (run.step < step_ * 0.75 || next(RunTime(run, 1)))) ||
            (run.count > 2 && next(RunTime(run, run.count - 1)))) {
            byPlaces_ = true;
            return;
        }
    }
}

std::int64_t FrameNumbers::LostBefore(std::int64_t time) const
{
    // The runs that start before it: all but the last are whole before it (runs lie apart).
    const auto after = std::lower_bound(table_.lost.begin(), table_.lost.end(), time,
                                        [](const LostRun& run, std::int64_t t) { return run.time < t; });
    if (after == table_.lost.begin())
        return 0;
    const std::size_t last = static_cast<std::size_t>(after - table_.lost.begin()) - 1;
    const std::int64_t whole = last > 0 ? lostEnds_[last - 1] : 0;
    return SaturatingAdd(whole, RunFramesBefore(table_.lost[last], time));
}

std::int64_t FrameNumbers::LostTime(std::int64_t index) const
{
    if (table_.lost.empty())
        return kNoTime;
    const auto run = std::upper_bound(lostEnds_.begin(), lostEnds_.end(), index);
    if (run == lostEnds_.end())
        return RunTime(table_.lost.back(), table_.lost.back().count - 1);
    const std::size_t r = static_cast<std::size_t>(run - lostEnds_.begin());
    const std::int64_t before = r > 0 ? lostEnds_[r - 1] : 0;
    return RunTime(table_.lost[r], index - before);
}

std::int64_t FrameNumbers::FirstTableTime() const
{
    std::int64_t first = table_.times.empty() ? kNoTime : table_.times.front();
    if (!table_.lost.empty() && (first == kNoTime || table_.lost.front().time < first))
        first = table_.lost.front().time;
    return first;
}

std::int64_t FrameNumbers::LastTableTime() const
{
    std::int64_t last = table_.times.empty() ? kNoTime : table_.times.back();
    if (!table_.lost.empty()) {
        const std::int64_t lostLast = RunTime(table_.lost.back(), table_.lost.back().count - 1);
        last = last == kNoTime ? lostLast : std::max(last, lostLast);
    }
    return last;
}

std::int64_t FrameNumbers::TableFrames() const
{
    return SaturatingAdd(static_cast<std::int64_t>(table_.times.size()), lostEnds_.empty() ? 0 : lostEnds_.back());
}

std::int64_t FrameNumbers::Number(std::int64_t time) const
{
    if (time == kNoTime)
        return FirstNumber();
    if (byPlaces_) {
        const auto at = std::lower_bound(table_.times.begin(), table_.times.end(), time);
        const std::int64_t pictures = static_cast<std::int64_t>(at - table_.times.begin());
        return SaturatingAdd(table_.firstNumber, SaturatingAdd(pictures, LostBefore(time)));
    }
    const double places = (double(time) - double(firstTime_)) / step_;
    return SaturatingAdd(firstNumber_, RoundHalfToEven(places));
}

std::int64_t FrameNumbers::TimeOf(std::int64_t number) const
{
    if (byPlaces_) {
        const std::int64_t place =
            std::clamp<std::int64_t>(SaturatingSubtract(number, table_.firstNumber), 0, TableFrames() - 1);
        // The last picture at or before that place; the frame there is a lost one when that
        // picture's place is before it.
        std::int64_t low = 0;
        std::int64_t high = static_cast<std::int64_t>(table_.times.size());
        while (low < high) {
            const std::int64_t mid = low + (high - low) / 2;
            const std::int64_t time = table_.times[static_cast<std::size_t>(mid)];
            if (mid + LostBefore(time) <= place)
                low = mid + 1;
            else
                high = mid;
        }
        const std::int64_t picture = low - 1;  // -1: none
        if (picture >= 0) {
            const std::int64_t time = table_.times[static_cast<std::size_t>(picture)];
            if (picture + LostBefore(time) == place)
                return time;
        }
        return LostTime(place - (picture + 1));
    }
    const double offset = double(SaturatingSubtract(number, firstNumber_)) * step_;
    const std::int64_t time = SaturatingAdd(firstTime_, RoundHalfToEven(offset));
    return hasTable_ ? std::clamp(time, FirstTableTime(), LastTableTime()) : time;
}

std::int64_t FrameNumbers::Count() const
{
    if (!hasTable_)
        return 0;
    if (byPlaces_)
        return TableFrames();
    return SaturatingAdd(SaturatingSubtract(Number(LastTableTime()), firstNumber_), 1);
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

bool FrameTableScan::Splices(std::map<std::int64_t, Splice>& splices) const
{
    if (!ready_.load(std::memory_order_acquire))
        return false;
    splices = table_.splices;
    return true;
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
    DeclaredEnds declared = DeclaredEndsOf(format);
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
    AddProbedDeclarations(declared, format);
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    ShownPictures shown;
    shown.Start(setup_.codec, parameters->extradata,
                parameters->extradata_size > 0 ? static_cast<std::size_t>(parameters->extradata_size) : 0);
    PacketClock clock;
    PacketClockSetup clockSetup = ClockSetupOf(format, index, setup_.fps, setup_.frameIndexed);
    clockSetup.wholeFileFirst = true;
    clock.Start(clockSetup);
    // The demuxer's reports of trouble from here on (what it said while probing is no damage).
    DemuxerReports reports(format);
    std::uint64_t reportsSeen = reports.Count();
    const auto takeReports = [&] {
        const std::uint64_t count = reports.Count();
        const bool reported = count != reportsSeen;
        reportsSeen = count;
        return reported;
    };

    FrameTable table;
    ReadingEnd end;
    // The video's packets as read: the splices that make their times continuous are found once
    // all are known (a pause's first picture comes before the last pictures before it; a stray
    // stretch is known when the times come back).
    std::vector<ScannedPacket> scanned;
    const bool clockMayJump = format->iformat && (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
    AVPacket* packet = av_packet_alloc();
    int read = 0;
    bool afterLostSync = false;
    while (packet && !cancelled_.load(std::memory_order_relaxed) &&
           (read = ReadPacket(format, packet, &afterLostSync)) >= 0) {
        const bool video = packet->stream_index == index;
        std::int64_t pts = kNoTime;
        std::int64_t dts = kNoTime;
        clock.Read(ClockPacketOf(packet, index, afterLostSync, takeReports()), &pts, &dts);
        end.NotePacket(packet->pos, packet->size);
        for (const LostRun& run : clock.TakeLost())
            table.lost.push_back(run);
        if (video) {
            end.Note(pts, dts, pts, dts);
            const std::int64_t time = setup_.source == TimeSource::Presentation ? pts
                                      : setup_.source == TimeSource::Decoding   ? dts
                                                                                : kNoTime;
            const bool shows = packet->size > 0 && !(packet->flags & AV_PKT_FLAG_DISCARD) &&
                               shown.Shows(packet->data, static_cast<std::size_t>(packet->size));
            if (shows)
                ++end.pictures;
            if (shows && time != kNoTime)
                table.times.push_back(time);
            ScannedPacket record;
            record.pos = packet->pos;
            // The file's times (an AVI's slots for an AVI read through its index: the clock's).
            record.pts = clock.UsesIndex() ? pts : packet->pts;
            record.dts = clock.UsesIndex() ? dts : packet->dts;
            record.time = setup_.source == TimeSource::Presentation ? record.pts
                          : setup_.source == TimeSource::Decoding   ? record.dts
                                                                    : kNoTime;
            record.picture = shows;
            record.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            scanned.push_back(record);
            if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0) {
                KeyPacket key;
                key.pos = packet->pos;
                key.time = pts != kNoTime ? pts : dts;
                table.keys.push_back(key);
            }
        }
        av_packet_unref(packet);
    }
    // A reading the scan did to its end, or to where the file stops it (as the decoder's does).
    const bool whole = packet && !cancelled_.load();
    end.result = read;
    end.damageAtTheEnd = takeReports() || clock.DamageAtTheEnd();
    clock.Finish();
    for (const LostRun& run : clock.TakeLost())
        table.lost.push_back(run);
    end.damageInside = clock.DamageBeforeTheEnd();
    end.presentationTimes = setup_.source == TimeSource::Presentation;
    end.indexMissed = clock.IndexMissed();
    if (whole) {
        // The frames after the last one read that the file shows lost.
        const UnreadFrames unread =
            FramesAfterReading(format, index, declared, end, setup_.frameIndexed, clock.FrameStep());
        if (unread.lost.count > 0)
            table.lost.push_back(unread.lost);
        if (clockMayJump) {
            table.splices = FromFirstPictureAfterThePause(clock.Splices(), scanned);
        } else {
            // Stretches whose times stray are moved back into place, in the table and for the
            // decoder.
            std::vector<TimedPacket> timed;
            for (const ScannedPacket& record : scanned) {
                if (record.pts != kNoTime || record.dts != kNoTime)
                    timed.push_back({record.pos, record.pts != kNoTime ? record.pts : record.dts});
            }
            table.splices = StrayTimeSplices(timed, clock.FrameStep());
        }
        if (!table.splices.empty())
            PlaceBySplices(table, scanned);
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
    // Lost frames at a picture's time are that picture's; runs are kept apart from the pictures.
    std::vector<LostRun> lost = KeptApart(table.lost, table.times);
    table.lost = std::move(lost);
    if (table.splices.empty())
        table.keys.clear();
    const std::int64_t firstLost =
        table.lost.empty()
            ? kNoTime
            : std::min_element(table.lost.begin(), table.lost.end(), [](const LostRun& a, const LostRun& b) {
                  return a.time < b.time;
              })->time;
    const std::int64_t first =
        firstLost != kNoTime && firstLost < table.times.front() ? firstLost : table.times.front();
    table.firstNumber = FirstFrameNumber(first, timeBaseNum, timeBaseDen, setup_.fps);
    table_ = std::move(table);
    ready_.store(true, std::memory_order_release);
    if (done_)
        done_();
}
