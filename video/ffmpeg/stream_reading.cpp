#include "video/ffmpeg/stream_reading.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Passing failures in a row, without a byte read further, after which reading has failed.
constexpr int kMostTriesWithoutProgress = 64;

// The duration the video's stream declares in a "DURATION" tag (Matroska writes one for each
// track: "HH:MM:SS.nnnnnnnnn"), in microseconds; -1 when there is none or it cannot be read.
std::int64_t DurationTagMicroseconds(const AVStream* stream)
{
    const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
    if (!tag || !tag->value)
        return -1;
    const char* p = tag->value;
    std::int64_t fields[3] = {0, 0, 0};
    for (int field = 0; field < 3; ++field) {
        if (*p < '0' || *p > '9')
            return -1;
        while (*p >= '0' && *p <= '9' && fields[field] < 1000000)
            fields[field] = fields[field] * 10 + (*p++ - '0');
        if (field < 2 && *p++ != ':')
            return -1;
    }
    std::int64_t micro = 0;
    if (*p == '.') {
        ++p;
        for (std::int64_t scale = 100000; *p >= '0' && *p <= '9'; ++p, scale /= 10)
            micro += (*p - '0') * scale;
    }
    return ((fields[0] * 60 + fields[1]) * 60 + fields[2]) * 1000000 + micro;
}

// The end of the video as its container declares it, in stream time: its stream's own
// duration, else its "DURATION" tag (Matroska's durations run from time 0: they are its end),
// else the file's duration when the video is its only stream. Only durations the container
// states: FFmpeg's estimates from the times it read (a transport stream's) are none. kNoTime
// when none is declared.
std::int64_t DeclaredEnd(const AVFormatContext* format, const AVStream* stream)
{
    if (format->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)
        return kNoTime;
    const AVRational timeBase = stream->time_base;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return SaturatingAdd(stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0, stream->duration);
    std::int64_t microseconds = DurationTagMicroseconds(stream);
    if (microseconds < 0 && format->nb_streams == 1 && format->duration > 0)
        microseconds = format->duration;
    if (microseconds <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return kNoTime;
    return av_rescale_q(microseconds, AVRational{1, AV_TIME_BASE}, timeBase);
}

std::int64_t Frames(double span, double step)
{
    if (!(span > 0) || !(step > 0))
        return 0;
    return std::max<std::int64_t>(0, RoundHalfToEven(span / step));
}

}  // namespace

PacketClockSetup ClockSetupOf(const AVFormatContext* format, int streamIndex, double fps, bool frameIndexed)
{
    PacketClockSetup setup;
    const AVStream* stream = format->streams[streamIndex];
    setup.timeBaseNum = stream->time_base.num;
    setup.timeBaseDen = stream->time_base.den;
    setup.fps = fps;
    setup.clockMayJump = format->iformat && (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
    setup.readInFileOrder = !frameIndexed;
    const char* name = format->iformat && format->iformat->name ? format->iformat->name : "";
    setup.damageMarked = std::strcmp(name, "mpegts") == 0;
    if (std::strcmp(name, "mpeg") == 0)
        setup.skippedBytes = kSkippedMpegBytes;
    else if (std::strncmp(name, "mov,", 4) == 0)
        setup.skippedBytes = kSkippedFragmentBytes;
    return setup;
}

bool HasIndexOfEveryFrame(AVFormatContext* format, int streamIndex, int ownEntries, std::int64_t allOwnEntries,
                          std::int64_t* count)
{
    AVStream* stream = format->streams[streamIndex];
    const int entries = std::min(ownEntries, avformat_index_get_entries_count(stream));
    if (stream->nb_frames <= 0 || entries <= 0)
        return false;
    const std::int64_t fileSize = format->pb ? avio_size(format->pb) : -1;
    bool inside = fileSize > 0;
    std::int64_t dataEnd = 0;
    for (int i = 0; i < entries && inside; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        const std::int64_t end = entry ? SaturatingAdd(entry->pos, entry->size) : 0;
        inside = entry && entry->pos >= 0 && end <= fileSize;
        if (inside)
            dataEnd = std::max(dataEnd, end);
    }
    // What may follow the last frame: the index itself (16 bytes an entry in an AVI), the other
    // streams' last packets, padding.
    const std::int64_t slack = std::max(fileSize / 10, SaturatingAdd(allOwnEntries * 16, 4096));
    const bool reachesEnd = inside && fileSize - dataEnd <= slack;
    if (reachesEnd && entries < stream->nb_frames && count)
        *count = entries;
    return entries >= stream->nb_frames || reachesEnd;
}

ClockPacket ClockPacketOf(const AVPacket* packet, int videoStream, bool afterLostSync)
{
    ClockPacket clocked;
    clocked.video = packet->stream_index == videoStream;
    clocked.pos = packet->pos;
    clocked.size = packet->size;
    clocked.pts = packet->pts;
    clocked.dts = packet->dts;
    clocked.damaged = clocked.video && (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    clocked.afterLostSync = afterLostSync;
    return clocked;
}

int ReadPacket(AVFormatContext* format, AVPacket* packet, bool* afterLostSync)
{
    std::int64_t lastPosition = format->pb ? avio_tell(format->pb) : -1;
    int tries = 0;
    *afterLostSync = false;
    for (;;) {
        const int read = av_read_frame(format, packet);
        if (read != AVERROR(EAGAIN))
            return read;
        *afterLostSync = true;
        const std::int64_t position = format->pb ? avio_tell(format->pb) : -1;
        if (position != lastPosition) {
            lastPosition = position;
            tries = 0;
        } else if (++tries >= kMostTriesWithoutProgress) {
            return read;
        }
    }
}

void ReadingEnd::Note(std::int64_t filePts, std::int64_t fileDts, std::int64_t pts, std::int64_t dts)
{
    const std::int64_t order = fileDts != kNoTime ? fileDts : filePts;
    if (order != kNoTime) {
        lastOrder = readAny ? std::max(lastOrder, order) : order;
        readAny = true;
    }
    const std::int64_t shown = pts != kNoTime ? pts : dts;
    if (shown != kNoTime)
        lastShown = lastShown == kNoTime ? shown : std::max(lastShown, shown);
}

LostRun FramesNeverRead(AVFormatContext* format, int streamIndex, const ReadingEnd& end, bool frameIndexed,
                        std::int64_t frameCount, double step)
{
    LostRun run;
    run.step = step;
    if (!format || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= format->nb_streams || !(step > 0))
        return run;
    AVStream* stream = format->streams[streamIndex];
    const std::int64_t startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::int64_t oneStep = std::llround(step);
    // Where the frames never read start: after the last frame read, else where reading began.
    std::int64_t firstUnread = end.from != kNoTime ? end.from : startTime;
    if (end.lastShown != kNoTime)
        firstUnread = SaturatingAdd(end.lastShown, oneStep);
    run.time = firstUnread;

    if (frameIndexed) {
        // The index's frames after the last packet read (empty entries, an AVI's dropped frames,
        // are no pictures).
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!entry || entry->size <= 0)
                continue;
            const bool unread =
                end.readAny ? entry->timestamp > end.lastOrder : end.from == kNoTime || entry->timestamp >= end.from;
            if (unread)
                ++run.count;
        }
        return run;
    }
    const std::int64_t declared = stream->nb_frames;
    if (declared > 0 || (end.failed && frameCount > 0)) {
        // The frames after the last one read up to the last one a count gives.
        const std::int64_t count = declared > 0 ? declared : frameCount;
        const double last = double(startTime) + double(count - 1) * step;
        run.count = Frames(last - double(firstUnread) + step, step);
        return run;
    }
    // A declared duration: the frames from the end of what was read to it.
    const std::int64_t declaredEnd = DeclaredEnd(format, stream);
    if (declaredEnd != kNoTime)
        run.count = Frames(double(declaredEnd) - double(firstUnread), step);
    return run;
}
