#include "video/ffmpeg/stream_reading.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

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

bool IsFormat(const AVFormatContext* format, const char* name)
{
    const char* own = format->iformat && format->iformat->name ? format->iformat->name : "";
    return std::strcmp(own, name) == 0;
}

// The MP4 family's demuxer ("mov,mp4,m4a,3gp,3g2,mj2").
bool IsMovFamily(const AVFormatContext* format)
{
    const char* own = format->iformat && format->iformat->name ? format->iformat->name : "";
    return std::strncmp(own, "mov,", 4) == 0;
}

// Demuxers whose durations are not a header's declaration: read from the file's tail
// (transport and program streams, NUT, Ogg's last page) or counting a preroll (ASF).
bool DeclaresNoEnd(const AVFormatContext* format)
{
    for (const char* name : {"mpegts", "mpeg", "nut", "ogg", "asf"}) {
        if (IsFormat(format, name))
            return true;
    }
    return false;
}

// The end of the video as its container declares it, in stream time: the stream's end its header
// gave, else its "DURATION" tag (Matroska's durations run from time 0: they are its end), else
// the file's duration from time 0 (Matroska's segment, FLV's metadata, an MP4's movie). kNoTime
// when none is declared.
std::int64_t DeclaredEnd(const AVFormatContext* format, const AVStream* stream, int streamIndex,
                         const DeclaredEnds& declared)
{
    if (DeclaresNoEnd(format))
        return kNoTime;
    if (streamIndex >= 0 && static_cast<std::size_t>(streamIndex) < declared.streams.size() &&
        declared.streams[static_cast<std::size_t>(streamIndex)] != kNoTime)
        return declared.streams[static_cast<std::size_t>(streamIndex)];
    const AVRational timeBase = stream->time_base;
    std::int64_t microseconds = DurationTagMicroseconds(stream);
    if (microseconds < 0)
        microseconds = declared.fileMicroseconds;
    if (microseconds <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return kNoTime;
    return av_rescale_q(microseconds, AVRational{1, AV_TIME_BASE}, timeBase);
}

// The end of the video as FFmpeg read it from the file's tail, in stream time: the times of the
// last packets of a transport, program or NUT stream, the last page of an Ogg stream. kNoTime
// when it read none.
std::int64_t TailEnd(const AVFormatContext* format, const AVStream* stream)
{
    const bool fromTail = format->duration_estimation_method == AVFMT_DURATION_FROM_PTS || IsFormat(format, "ogg");
    if (!fromTail || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return kNoTime;
    return SaturatingAdd(stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0, stream->duration);
}

std::int64_t Frames(double span, double step)
{
    if (!(span > 0) || !(step > 0))
        return 0;
    return std::max<std::int64_t>(0, RoundHalfToEven(span / step));
}

}  // namespace

std::int64_t MostFramesInBytes(std::int64_t fileSize)
{
    return fileSize > 0 ? std::max<std::int64_t>(1, fileSize / kLeastBytesPerFrame)
                        : std::numeric_limits<std::int64_t>::max();
}

DeclaredEnds DeclaredEndsOf(const AVFormatContext* format)
{
    DeclaredEnds declared;
    if (format && IsFormat(format, "nut")) {
        bool indexed = false;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            indexed = indexed || avformat_index_get_entries_count(format->streams[i]) > 0;
        declared.endIndexMissing = !indexed;
    }
    if (!format || DeclaresNoEnd(format))
        return declared;
    declared.fileMicroseconds = format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration : -1;
    declared.streams.assign(format->nb_streams, kNoTime);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // A fragmented MP4's stream duration is what FFmpeg read of its fragments so far.
        if (IsMovFamily(format) && stream->nb_frames <= 0)
            continue;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            declared.streams[i] = SaturatingAdd(start, stream->duration);
        }
    }
    return declared;
}

void AddProbedDeclarations(DeclaredEnds& declared, const AVFormatContext* format)
{
    if (!format || DeclaresNoEnd(format) || IsMovFamily(format))
        return;
    if (declared.fileMicroseconds < 0 && format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM &&
        format->duration != AV_NOPTS_VALUE && format->duration > 0)
        declared.fileMicroseconds = format->duration;
}

bool OnlyTrailingIndex(AVFormatContext* format, std::int64_t from)
{
    AVIOContext* io = format ? format->pb : nullptr;
    const std::int64_t size = io ? avio_size(io) : -1;
    if (!io || size <= 0 || from < 0)
        return false;
    if (from >= size)
        return true;
    if (IsMovFamily(format)) {
        // Boxes: a 32-bit size (1: a 64-bit one follows the type), a four-character type.
        for (std::int64_t pos = from; pos < size;) {
            if (avio_seek(io, pos, SEEK_SET) != pos)
                return false;
            std::int64_t boxSize = avio_rb32(io);
            const unsigned type = avio_rl32(io);
            if (boxSize == 1)
                boxSize = static_cast<std::int64_t>(avio_rb64(io));
            const bool index = type == MKTAG('m', 'f', 'r', 'a') || type == MKTAG('f', 'r', 'e', 'e') ||
                               type == MKTAG('s', 'k', 'i', 'p') || type == MKTAG('u', 'd', 't', 'a') ||
                               type == MKTAG('m', 'e', 't', 'a');
            if (io->eof_reached || !index || boxSize < 8 || boxSize > size - pos)
                return false;
            pos += boxSize;
        }
        return true;
    }
    if (IsFormat(format, "asf")) {
        // Objects: a GUID, a 64-bit little-endian size. The index objects of ASF.
        static const std::uint8_t kIndexObjects[][16] = {
            {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},  // simple
            {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},  // index
            {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},  // media
            {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F,
             0x0C},  // timecode
        };
        for (std::int64_t pos = from; pos < size;) {
            std::uint8_t guid[16] = {};
            if (avio_seek(io, pos, SEEK_SET) != pos || avio_read(io, guid, sizeof guid) != int(sizeof guid))
                return false;
            const std::int64_t objectSize = static_cast<std::int64_t>(avio_rl64(io));
            bool index = false;
            for (const auto& known : kIndexObjects)
                index = index || std::memcmp(guid, known, sizeof guid) == 0;
            if (io->eof_reached || !index || objectSize < 24 || objectSize > size - pos)
                return false;
            pos += objectSize;
        }
        return true;
    }
    return false;
}

PacketClockSetup ClockSetupOf(AVFormatContext* format, int streamIndex, double fps, bool frameIndexed)
{
    PacketClockSetup setup;
    AVStream* stream = format->streams[streamIndex];
    setup.timeBaseNum = stream->time_base.num;
    setup.timeBaseDen = stream->time_base.den;
    setup.fps = fps;
    setup.clockMayJump = format->iformat && (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
    if (frameIndexed && IsFormat(format, "avi")) {
        // FFmpeg gives an AVI packet the position of its data, 8 bytes after the chunk header the
        // index names.
        constexpr std::int64_t kChunkHeader = 8;
        auto slots = std::make_shared<std::vector<IndexSlot>>();
        const int entries = avformat_index_get_entries_count(stream);
        slots->reserve(static_cast<std::size_t>(std::max(0, entries)));
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (entry && entry->size > 0 && entry->pos >= 0)
                slots->push_back({SaturatingAdd(entry->pos, kChunkHeader), entry->timestamp});
        }
        std::sort(slots->begin(), slots->end(), [](const IndexSlot& a, const IndexSlot& b) { return a.pos < b.pos; });
        setup.slots = std::move(slots);
    }
    return setup;
}

bool HasIndexOfEveryFrame(AVFormatContext* format, int streamIndex, int ownEntries, std::int64_t allOwnEntries,
                          std::int64_t* count)
{
    AVStream* stream = format->streams[streamIndex];
    const int entries = std::min(ownEntries, avformat_index_get_entries_count(stream));
    if (entries <= 0)
        return false;
    if (IsMovFamily(format)) {
        if (stream->nb_frames <= 0)
            return false;
        // The sample table, whole when the file is opened. A fragmented MP4's movie box counts
        // no samples: the index FFmpeg builds of its fragments is only what it could read.
        std::int64_t played = 0;
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (entry && !(entry->flags & AVINDEX_DISCARD_FRAME))
                ++played;
        }
        if (count && played > 0)
            *count = played;
        return played > 0;
    }
    if (!IsFormat(format, "avi") || stream->nb_frames <= 0)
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
    // The index's slots (its empty chunks, dropped frames, take one each without an entry) reach
    // the count the header declares: every frame is there, wherever bytes cut out of the file
    // moved their packets.
    const AVIndexEntry* last = avformat_index_get_entry(stream, entries - 1);
    const bool everySlot = last && last->timestamp >= 0 && SaturatingAdd(last->timestamp, 1) >= stream->nb_frames;
    return entries >= stream->nb_frames || everySlot || reachesEnd;
}

ClockPacket ClockPacketOf(const AVPacket* packet, int videoStream, bool afterLostSync, bool afterReport)
{
    ClockPacket clocked;
    clocked.video = packet->stream_index == videoStream;
    clocked.pos = packet->pos;
    clocked.pts = packet->pts;
    clocked.dts = packet->dts;
    clocked.damaged = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    clocked.key = clocked.video && (packet->flags & AV_PKT_FLAG_KEY) != 0;
    clocked.afterLostSync = afterLostSync;
    clocked.afterReport = afterReport;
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

void ReadingEnd::NotePacket(std::int64_t pos, std::int64_t size)
{
    if (pos >= 0) {
        bytesReached = std::max(bytesReached, SaturatingAdd(pos, std::max<std::int64_t>(0, size)));
        lastPacketAt = pos;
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

namespace {

// A transport stream is a run of transport packets of one size (188 bytes, or 192 or 204 with a
// prefix or a checksum), counted from the place of any packet in it (the last one read: a stretch
// cut out before it moved it): a file whose bytes do not end with a whole one was cut in its last.
// The demuxer drops such a tail without a word.
bool EndsInATransportPacket(AVFormatContext* format, std::int64_t packetAt, std::int64_t fileSize)
{
    if (!IsFormat(format, "mpegts") || packetAt < 0 || packetAt >= fileSize || !format->priv_data)
        return false;
    std::int64_t packetSize = 0;
    if (av_opt_get_int(format->priv_data, "ts_packetsize", 0, &packetSize) < 0 || packetSize <= 0)
        return false;
    return (fileSize - packetAt) % packetSize != 0;
}

// An Ogg file is a run of pages ("OggS", a header of 27 bytes, a table of segment lengths, the
// segments): one whose last page runs past its end was cut in it. The demuxer drops such a page
// without a word. Read through the file's own I/O (its position is left elsewhere).
bool EndsInAnOggPage(AVFormatContext* format, std::int64_t fileSize)
{
    AVIOContext* io = format->pb;
    if (!IsFormat(format, "ogg") || !io || fileSize <= 27)
        return false;
    // A page holds at most 27 + 255 + 255 x 255 bytes.
    constexpr std::int64_t kLargestPage = 27 + 255 + 255 * 255;
    const std::int64_t from = std::max<std::int64_t>(0, fileSize - kLargestPage);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(fileSize - from));
    if (avio_seek(io, from, SEEK_SET) != from || avio_read(io, tail.data(), int(tail.size())) != int(tail.size()))
        return false;
    for (std::size_t at = tail.size() - 27; at-- > 0;) {
        if (std::memcmp(&tail[at], "OggS", 4) != 0 || tail[at + 4] != 0)
            continue;
        const std::size_t segments = tail[at + 26];
        std::size_t length = 27 + segments;
        if (at + length > tail.size())
            return true;
        for (std::size_t k = 0; k < segments; ++k)
            length += tail[at + 27 + k];
        return at + length > tail.size();
    }
    return false;
}

}  // namespace

UnreadFrames FramesAfterReading(AVFormatContext* format, int streamIndex, const DeclaredEnds& declared,
                                const ReadingEnd& end, bool frameIndexed, double step)
{
    UnreadFrames unread;
    LostRun& run = unread.lost;
    run.step = step;
    if (!format || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= format->nb_streams || !(step > 0))
        return unread;
    AVStream* stream = format->streams[streamIndex];
    const std::int64_t startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::int64_t oneStep = std::llround(step);
    // Where the frames never read start: after the last frame read, else where reading began.
    std::int64_t firstUnread = end.from != kNoTime ? end.from : startTime;
    if (end.lastShown != kNoTime)
        firstUnread = SaturatingAdd(end.lastShown, oneStep);
    run.time = firstUnread;

    const std::int64_t fileSize = format->pb ? avio_size(format->pb) : -1;
    const bool readFailed = end.result < 0 && end.result != AVERROR_EOF;
    const bool reachesEnd = fileSize > 0 && end.bytesReached >= fileSize;
    // Where the demuxer stands: at the file's end, or before no more than the index the
    // container ends with.
    const bool atFileEnd = format->pb && (format->pb->eof_reached || OnlyTrailingIndex(format, avio_tell(format->pb)));

    // The frames the file knows of after the last one read: by the index, the count or the end
    // the container declares (-1: it declares none), or the end its tail shows.
    std::int64_t known = -1;
    if (frameIndexed) {
        // The index's frames after the last packet read (empty entries, an AVI's dropped frames,
        // and the ones an edit list cuts are no pictures).
        known = 0;
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!entry || entry->size <= 0 || (entry->flags & AVINDEX_DISCARD_FRAME))
                continue;
            const bool unreadEntry =
                end.readAny ? entry->timestamp > end.lastOrder : end.from == kNoTime || entry->timestamp >= end.from;
            if (unreadEntry)
                ++known;
        }
    }
    // A declaration of more frames than the file's bytes can hold is damaged: it declares nothing.
    const std::int64_t mostFrames = MostFramesInBytes(fileSize);
    const auto holdable = [&](std::int64_t endTime) {
        return endTime != kNoTime && Frames(double(endTime) - double(startTime), step) <= mostFrames ? endTime
                                                                                                     : kNoTime;
    };
    const std::int64_t declaredCount =
        IsFormat(format, "avi") && stream->nb_frames <= mostFrames ? stream->nb_frames : 0;
    if (known < 0 && declaredCount > 0) {
        // The frames after the last one read up to the last one the count gives.
        const double last = double(startTime) + double(declaredCount - 1) * step;
        known = Frames(last - double(firstUnread) + step, step);
    }
    const std::int64_t declaredEnd = holdable(DeclaredEnd(format, stream, streamIndex, declared));
    if (known < 0 && declaredEnd != kNoTime)
        known = Frames(double(declaredEnd) - double(firstUnread), step);
    // An AVI's times only number its packets where its index cannot place them, as do decoding
    // times alone (an MXF without a usable index), and none at all say nothing: the frames the
    // file declares beyond the pictures read, wherever they were.
    const bool numbersOnly =
        (!frameIndexed || end.indexMissed) && (IsFormat(format, "avi") || !end.presentationTimes || !end.readAny);
    std::int64_t unplaced = -1;
    if (numbersOnly) {
        // An AVI's count takes in its empty slots (dropped frames, a B-frame's delay), which hold
        // no picture: those its index shows are no frames.
        std::int64_t emptySlots = 0;
        if (declaredCount > 0) {
            const int entries = avformat_index_get_entries_count(stream);
            for (int i = 0; i < entries; ++i) {
                const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
                if (entry && entry->size <= 0)
                    ++emptySlots;
            }
        }
        const std::int64_t declaredFrames = declaredCount > 0 ? std::max<std::int64_t>(0, declaredCount - emptySlots)
                                            : declaredEnd != kNoTime
                                                ? Frames(double(declaredEnd) - double(startTime), step)
                                                : -1;
        // Less the frames accounted for: the pictures given and those already counted lost (a
        // packet that does not decode may or may not have looked like a picture).
        const std::int64_t accounted = std::max(end.pictures, SaturatingAdd(end.delivered, end.lostBefore));
        if (declaredFrames >= 0)
            unplaced = std::max<std::int64_t>(0, declaredFrames - accounted);
    }
    const std::int64_t tailEnd = holdable(TailEnd(format, stream));
    const std::int64_t byTail = tailEnd != kNoTime ? Frames(double(tailEnd) - double(firstUnread), step) : -1;
    const bool framesMissing = known > 0 || (known < 0 && byTail > 0);

    // Cut short: the demuxer came to the file's end in the middle of the video. Stopped: it
    // stopped before the file's end.
    const bool cut = atFileEnd && (end.damageAtTheEnd || EndsInATransportPacket(format, end.lastPacketAt, fileSize) ||
                                   (reachesEnd && declared.endIndexMissing) || EndsInAnOggPage(format, fileSize) ||
                                   (reachesEnd && framesMissing && !(numbersOnly && end.damageInside)));
    const bool stopped = !atFileEnd && (readFailed || end.damageAtTheEnd || !frameIndexed);
    unread.endsEarly = cut || stopped || readFailed;
    unread.stoppedInside = unread.endsEarly && !cut && !atFileEnd;
    if (!unread.endsEarly && !(numbersOnly && end.damageInside && unplaced > 0)) {
        unread.lost.count = 0;
        return unread;
    }
    // Where damage inside the file lost frames its times cannot place, the frames declared
    // beyond the pictures read; else those after the last one read.
    if (numbersOnly && end.damageInside && unplaced >= 0) {
        run.count = std::min(unplaced, mostFrames);
        return unread;
    }
    if (known >= 0)
        run.count = known;
    else if (!cut && byTail >= 0)
        run.count = byTail;  // the file's tail is whole
    else
        unread.uncounted = true;
    run.count = std::min(run.count, mostFrames);
    return unread;
}
