#include "video/video_decoder.h"

#include "core/image_io.h"
#include "core/log.h"
#include "video/ffmpeg/local_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Errors in a row after which the decoder is no longer asked for frames without new input: a
// guard against a decoder that never stops reporting errors.
constexpr int kMaxDecodeErrorsInARow = 256;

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

// What the time line needs of a packet read.
TimelinePacket TimelinePacketOf(const AVPacket* packet, bool showsFrame)
{
    TimelinePacket entry;
    entry.pts = packet->pts;
    entry.dts = packet->dts;
    entry.duration = packet->duration > 0 ? packet->duration : 0;
    entry.showsFrame = showsFrame;
    return entry;
}

}  // namespace

// ---- VideoDecoder -----------------------------------------------------------------------

VideoDecoder::~VideoDecoder()
{
    // The owner's hooks may refer to an object that is already gone.
    showFrame = nullptr;
    stop = nullptr;
    CloseVideo();
}

void VideoDecoder::ReleaseFfmpeg()
{
    if (swsContext) {
        sws_freeContext(swsContext);
        swsContext = nullptr;
    }
    sourceWidth = sourceHeight = 0;
    sourceFormat = -1;
    if (rgbBuffer) {
        av_free(rgbBuffer);
        rgbBuffer = nullptr;
    }
    rgbBufferSize = 0;
    rgbLinesize = 0;
    rgbWidth = rgbHeight = 0;
    if (rgbFrame)
        av_frame_free(&rgbFrame);
    if (decodedFrame)
        av_frame_free(&decodedFrame);
    if (packet)
        av_packet_free(&packet);
    if (codecContext)
        avcodec_free_context(&codecContext);
    if (formatContext)
        avformat_close_input(&formatContext);
}

void VideoDecoder::Stop()
{
    if (stop)
        stop();
}

void VideoDecoder::CloseVideo()
{
    Stop();
    frameCountScan.Cancel();
    ReleaseFfmpeg();
    streamIndex = -1;
    loaded = false;
    currentFrame = 0;
    currentFrameTimed = false;
    frameCount = 0;
    firstFrame = 0;
    frameIndexed = false;
    orientation = FrameOrientation();
    ResetLostFrames();
    std::vector<std::uint8_t>().swap(frameBuffer);
}

void VideoDecoder::ResetLostFrames(bool seeking, std::int64_t seekTargetIndex)
{
    framesUndecodable = 0;
    framesNeverRead = 0;
    framesDecoded = 0;
    frameTime = TimelineFrame();
    int timeBaseNum = 1;
    int timeBaseDen = 1;
    if (formatContext && streamIndex >= 0) {
        timeBaseNum = formatContext->streams[streamIndex]->time_base.num;
        timeBaseDen = formatContext->streams[streamIndex]->time_base.den;
    }
    timeline.Start(timeBaseNum, timeBaseDen, fps, !frameIndexed, seeking, seekTargetIndex);
    readingFrom = seeking ? seekTargetIndex : kNoTime;
}

bool VideoDecoder::TakeFrameCount()
{
    const std::int64_t counted = frameCountScan.Count();
    if (!loaded || frameCount > 0 || counted <= 0)
        return false;
    frameCount = counted;
    return true;
}

bool VideoDecoder::WaitForFrameCount()
{
    if (!loaded || frameCount > 0)
        return false;
    frameCountScan.Wait();
    return TakeFrameCount();
}

void VideoDecoder::Show()
{
    if (showFrame)
        showFrame();
}

bool VideoDecoder::LoadVideo(const std::string& path)
{
    static const char* kFunction = "VideoDecoder::LoadVideo";
    CloseVideo();
    videoPath = path;
    loaded = false;

    const int opened = OpenLocalInput(&formatContext, path, log);
    if (opened < 0) {
        formatContext = nullptr;
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(opened, reason, sizeof reason);
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "avformat_open_input failed: \"%s\": %s.", wxString::FromUTF8(path),
                       reason);
        return false;
    }
    // The index the file holds of its own (MP4, AVI), before probing adds entries of the
    // packets it reads.
    std::vector<int> ownIndexEntries(formatContext->nb_streams, 0);
    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
        ownIndexEntries[i] = avformat_index_get_entries_count(formatContext->streams[i]);
    // The frames decoded while probing stay within the same size limit.
    std::vector<AVDictionary*> probeOptions(formatContext->nb_streams, nullptr);
    for (AVDictionary*& options : probeOptions)
        av_dict_set_int(&options, "max_pixels", kMaxVideoFramePixels, 0);
    const int probed = avformat_find_stream_info(formatContext, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& options : probeOptions)
        av_dict_free(&options);
    if (probed < 0) {
        TESSAVANT_LOG(log, wxLOG_Error, kFunction, "avformat_find_stream_info failed.");
        CloseVideo();
        return false;
    }
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder) {
        TESSAVANT_LOG(log, wxLOG_Error, kFunction, "No decodable video stream found.");
        CloseVideo();
        return false;
    }
    AVStream* stream = formatContext->streams[streamIndex];
    const long long declaredPixels =
        static_cast<long long>(stream->codecpar->width) * static_cast<long long>(stream->codecpar->height);
    if (declaredPixels > kMaxVideoFramePixels) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "The video's frames are too large (%d x %d pixels).",
                       stream->codecpar->width, stream->codecpar->height);
        CloseVideo();
        return false;
    }
    codecContext = avcodec_alloc_context3(decoder);
    if (!codecContext || avcodec_parameters_to_context(codecContext, stream->codecpar) < 0) {
        CloseVideo();
        return false;
    }
    codecContext->max_pixels = kMaxVideoFramePixels;
    codecContext->thread_count = std::max(0, decoderThreads);  // 0: FFmpeg picks the number
    if (avcodec_open2(codecContext, decoder, nullptr) < 0) {
        TESSAVANT_LOG(log, wxLOG_Error, kFunction, "avcodec_open2 failed.");
        CloseVideo();
        return false;
    }
    const int storedWidth = codecContext->width;
    const int storedHeight = codecContext->height;
    if (storedWidth <= 0 || storedHeight <= 0) {
        CloseVideo();
        return false;
    }
    // Pictures stored on their side are shown as players show them.
    size_t matrixSize = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
    if (matrix && matrixSize >= 9 * sizeof(std::int32_t)) {
        std::int32_t values[9];
        std::memcpy(values, matrix, sizeof values);
        orientation = OrientationFromDisplayMatrix(values);
    }
    ShownSize(orientation, storedWidth, storedHeight, frameWidth, frameHeight);
    packet = av_packet_alloc();
    decodedFrame = av_frame_alloc();
    rgbFrame = av_frame_alloc();
    if (!packet || !decodedFrame || !rgbFrame || !AllocateRgbBuffer(storedWidth, storedHeight)) {
        CloseVideo();
        return false;
    }
    // The converter from the decoder's pixel format. When the stream information left the
    // format open (no frame could be decoded while probing), the first frame makes it.
    // swscale asserts on formats it does not know, so ask first.
    if (codecContext->pix_fmt != AV_PIX_FMT_NONE) {
        if (sws_isSupportedInput(codecContext->pix_fmt) > 0) {
            swsContext = sws_getContext(storedWidth, storedHeight, codecContext->pix_fmt, storedWidth, storedHeight,
                                        AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        }
        if (!swsContext) {
            CloseVideo();
            return false;
        }
        sourceWidth = storedWidth;
        sourceHeight = storedHeight;
        sourceFormat = codecContext->pix_fmt;
    }

    fps = ChooseFrameRate(stream->avg_frame_rate.num, stream->avg_frame_rate.den, stream->r_frame_rate.num,
                          stream->r_frame_rate.den);
    frameCount = EstimateFrameCount(stream->nb_frames, formatContext->duration, fps);
    // An index of every frame (MP4, AVI). A header may declare more frames than the index
    // holds (an AVI whose writer raised its count): an index that lies inside the file and
    // reaches the end of its data is the video as it is, and reading it to its end loses
    // nothing. One that stops early (a damaged index) leaves the header's count standing.
    const int entries = static_cast<unsigned>(streamIndex) < ownIndexEntries.size()
                            ? std::min(ownIndexEntries[streamIndex], avformat_index_get_entries_count(stream))
                            : 0;
    if (stream->nb_frames > 0 && entries > 0) {
        const std::int64_t fileSize = formatContext->pb ? avio_size(formatContext->pb) : -1;
        bool inside = fileSize > 0;
        std::int64_t dataEnd = 0;
        for (int i = 0; i < entries && inside; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            inside = entry && entry->pos >= 0 && entry->pos + entry->size <= fileSize;
            if (inside)
                dataEnd = std::max<std::int64_t>(dataEnd, entry->pos + entry->size);
        }
        // What may follow the last frame: the index itself (16 bytes an entry in an AVI), the
        // other streams' last packets, padding.
        std::int64_t allEntries = 0;
        for (const int n : ownIndexEntries)
            allEntries += n;
        const bool reachesEnd = inside && fileSize - dataEnd <= std::max(fileSize / 10, 16 * allEntries + 4096);
        frameIndexed = entries >= stream->nb_frames || reachesEnd;
        if (reachesEnd && entries < stream->nb_frames)
            frameCount = entries;
    }
    currentFrame = 0;
    atEnd = false;
    loaded = true;
    ResetLostFrames();
    const AVCodecParameters* parameters = stream->codecpar;
    shownPictures.Start(parameters->codec_id == AV_CODEC_ID_VP8     ? PictureCodec::Vp8
                        : parameters->codec_id == AV_CODEC_ID_MPEG4 ? PictureCodec::Mpeg4
                                                                    : PictureCodec::Other,
                        parameters->extradata, parameters->extradata_size > 0 ? parameters->extradata_size : 0);
    // Frames with a negative index (before the stream's start) are passed over.
    bool decoded = DecodeOneFrame(false);
    while (decoded && currentFrame < 0 && !atEnd)
        decoded = DecodeOneFrame(false);
    // The first frame is where the stream's start time places it; a damaged start (the first
    // key frame does not decode) does not move it.
    std::int64_t first = !frameBuffer.empty() && currentFrameTimed ? currentFrame : 0;
    if (stream->start_time != AV_NOPTS_VALUE) {
        const std::int64_t start =
            FrameIndexFromTimestamp(stream->start_time, stream->time_base.num, stream->time_base.den, fps);
        if (frameBuffer.empty() || !currentFrameTimed || start < first)
            first = start;
    }
    firstFrame = std::max<std::int64_t>(0, first);

    // Without a count or a duration the packets are counted on a helper thread meanwhile. (The
    // frames of a raw stream carry no timestamps: they cannot be gone to, and a count would only
    // give a slider that cannot move.)
    if (frameCount == 0 && currentFrameTimed)
        frameCountScan.Start(path, streamIndex, fps, frameCountFound);
    return true;
}

bool VideoDecoder::AllocateRgbBuffer(int width, int height)
{
    // swscale writes whole vectors: up to 16 bytes past the last pixel of a row, and its
    // vector paths want rows that start on an aligned address. av_image_alloc rounds every
    // row up to a multiple of 8 pixels and of kRgbAlignment bytes and adds kRgbAlignment bytes
    // at the end, room for what it writes past the last row too.
    constexpr int kRgbAlignment = 64;
    std::uint8_t* data[4] = {};
    int linesize[4] = {};
    const int size = av_image_alloc(data, linesize, width, height, AV_PIX_FMT_RGB24, kRgbAlignment);
    if (size < 0)
        return false;
    av_free(rgbBuffer);
    rgbBuffer = data[0];
    rgbBufferSize = size;
    rgbLinesize = linesize[0];
    rgbWidth = width;
    rgbHeight = height;
    for (int plane = 0; plane < 4; ++plane) {
        rgbFrame->data[plane] = data[plane];
        rgbFrame->linesize[plane] = linesize[plane];
    }
    return true;
}

bool VideoDecoder::DecodeOneFrame(bool show)
{
    if (!codecContext || !decodedFrame)
        return false;
    const int received = ReceiveFrame();
    if (received != 0)
        return received > 0 && ConvertFrame(show);
    return ReadPacketAndDecode(show);
}

bool VideoDecoder::ReadPacketAndDecode(bool show)
{
    static const char* kFunction = "VideoDecoder::ReadPacketAndDecode";
    if (!formatContext || !codecContext || !packet || !decodedFrame)
        return false;
    int read = 0;
    while ((read = av_read_frame(formatContext, packet)) >= 0) {
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        // An empty packet would start draining the decoder: it carries no picture (an AVI's
        // dropped frame), but it takes its place in the time line.
        if (packet->size <= 0) {
            timeline.Read(TimelinePacketOf(packet, false));
            av_packet_unref(packet);
            continue;
        }
        // A packet that does not decode is skipped and decoding goes on with the next one, as
        // the ffmpeg program does; it is counted when a later picture comes (ReceiveFrame).
        SendPacket();
        const int received = ReceiveFrame();
        if (received != 0)
            return received > 0 && ConvertFrame(show);
    }
    if (read != AVERROR_EOF) {
        // Not the end of the file: reading failed part-way (an I/O error).
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(read, reason, sizeof reason);
        TESSAVANT_LOGF(log, wxLOG_Warning, kFunction, "Reading the video stopped before its end: %s.", reason);
    }
    NoteReadingEnded(read != AVERROR_EOF);
    // Drain the frames the decoder still holds.
    avcodec_send_packet(codecContext, nullptr);
    if (ReceiveFrame() > 0)
        return ConvertFrame(show);
    atEnd = true;
    return false;
}

int VideoDecoder::SendPacket()
{
    // The decoder hands the mark on to the frame the packet gives (with frame threads too),
    // whichever order the frames come out in.
    const std::int64_t serial = nextSerial++;
    // Packets before a cut in the file's edit list are decoded only as references, and some
    // codecs store pictures that are never shown: they give no frame by design.
    const bool showsFrame = !(packet->flags & AV_PKT_FLAG_DISCARD) &&
                            shownPictures.Shows(packet->data, static_cast<std::size_t>(packet->size));
    const TimelinePacket entry = TimelinePacketOf(packet, showsFrame);
    timeline.Read(entry);
    codecContext->reordered_opaque = serial;
    const int result = avcodec_send_packet(codecContext, packet);
    av_packet_unref(packet);
    // EAGAIN: not taken (the decoder's output was not fully received first; it is, always).
    // Any other error came from decoding what was sent: the packet was taken.
    if (result != AVERROR(EAGAIN))
        timeline.Sent(serial, entry);
    return result;
}

int VideoDecoder::ReceiveFrame()
{
    for (int errors = 0; errors < kMaxDecodeErrorsInARow;) {
        const int result = avcodec_receive_frame(codecContext, decodedFrame);
        if (result == AVERROR(EAGAIN))
            return 0;
        if (result == AVERROR_EOF)
            break;
        if (result < 0) {
            // The frame it is about is counted by what does not come out.
            ++errors;
            continue;
        }
        frameTime = timeline.Received(decodedFrame->reordered_opaque, decodedFrame->pts,
                                      decodedFrame->best_effort_timestamp, codecContext->has_b_frames > 0);
        NoteLostFrames();
        if (decodedFrame->width > 0 && decodedFrame->height > 0)
            return 1;
    }
    // The end of the decoder: every promise still open gave no frame.
    timeline.Ended();
    NoteLostFrames();
    atEnd = true;
    return -1;
}

void VideoDecoder::NoteLostFrames()
{
    static const char* kFunction = "VideoDecoder::DecodeOneFrame";
    for (const LostFrames& lost : timeline.TakeLost()) {
        if (lost.numbered && lost.count == 1) {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "Frame %lld could not be decoded and is skipped.",
                           static_cast<long long>(lost.first));
        } else if (lost.numbered) {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "Frames %lld to %lld could not be decoded and are skipped.",
                           static_cast<long long>(lost.first),
                           static_cast<long long>(SaturatingAdd(lost.first, lost.count - 1)));
        } else if (lost.after == kNoTime) {
            if (lost.count == 1) {
                TESSAVANT_LOG(log, wxLOG_Info, kFunction, "A frame could not be decoded and is skipped.");
            } else {
                TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "%lld frames could not be decoded and are skipped.",
                               static_cast<long long>(lost.count));
            }
        } else if (lost.count == 1) {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "A frame after frame %lld could not be decoded and is skipped.",
                           static_cast<long long>(lost.after));
        } else {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction,
                           "%lld frames after frame %lld could not be decoded and are skipped.",
                           static_cast<long long>(lost.count), static_cast<long long>(lost.after));
        }
    }
    framesUndecodable = timeline.Lost();
}

std::int64_t VideoDecoder::DeclaredEnd() const
{
    const AVStream* stream = formatContext->streams[streamIndex];
    const AVRational timeBase = stream->time_base;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return SaturatingAdd(stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0, stream->duration);
    // Matroska's durations run from time 0, not from the stream's start: they are its end.
    std::int64_t microseconds = DurationTagMicroseconds(stream);
    if (microseconds < 0 && formatContext->nb_streams == 1 && formatContext->duration > 0 &&
        formatContext->duration_estimation_method == AVFMT_DURATION_FROM_STREAM)
        microseconds = formatContext->duration;
    if (microseconds <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return kNoTime;
    return av_rescale_q(microseconds, AVRational{1, AV_TIME_BASE}, timeBase);
}

void VideoDecoder::NoteReadingEnded(bool readFailed)
{
    static const char* kFunction = "VideoDecoder::ReadPacketAndDecode";
    framesNeverRead = 0;
    if (!formatContext || streamIndex < 0)
        return;
    AVStream* stream = formatContext->streams[streamIndex];
    const AVRational timeBase = stream->time_base;
    const std::int64_t declared = stream->nb_frames;
    const bool readAny = timeline.ReadAny();
    // Where this reading started: the frame a seek asked for, else the stream's start.
    const bool fromSeek = readingFrom != kNoTime;
    if (frameIndexed) {
        // The index's frames after the last packet read (empty entries, an AVI's dropped
        // frames, are no pictures).
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!entry || entry->size <= 0)
                continue;
            const bool unread = readAny ? entry->timestamp > timeline.LastReadDts()
                                        : !fromSeek || FrameIndexFromTimestamp(entry->timestamp, timeBase.num,
                                                                               timeBase.den, fps) >= readingFrom;
            if (unread)
                ++framesNeverRead;
        }
    } else if (declared > 0 || (readFailed && frameCount > 0)) {
        // A declared frame count, or the count of a video whose reading failed: the frames
        // from the one after the last packet read to the last one the count gives.
        const std::int64_t startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const std::int64_t first =
            declared > 0 ? FrameIndexFromTimestamp(startTime, timeBase.num, timeBase.den, fps) : firstFrame;
        const std::int64_t count = declared > 0 ? declared : frameCount;
        const std::int64_t last = first > std::numeric_limits<std::int64_t>::max() - count
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : first + count - 1;
        std::int64_t lastRead = fromSeek ? readingFrom - 1 : first - 1;
        if (readAny)
            lastRead = FrameIndexFromTimestamp(timeline.LastReadPts(), timeBase.num, timeBase.den, fps);
        framesNeverRead = std::max<std::int64_t>(0, last - lastRead);
    } else {
        // A duration the container declares: the frames from the end of what was read to it.
        const std::int64_t end = DeclaredEnd();
        const std::int64_t step = timeline.FrameDuration() > 0
                                      ? timeline.FrameDuration()
                                      : TimestampFromFrameIndex(1, fps, timeBase.num, timeBase.den);
        std::int64_t readEnd = fromSeek ? TimestampFromFrameIndex(readingFrom, fps, timeBase.num, timeBase.den)
                                        : (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
        if (readAny)
            readEnd = timeline.LastReadEnd();
        if (end != kNoTime && step > 0 && readEnd != kNoTime && end > readEnd) {
            const double frames = static_cast<double>(SaturatingSubtract(end, readEnd)) / static_cast<double>(step);
            framesNeverRead = RoundHalfToEven(frames);
        }
    }
    if (framesNeverRead > 0 && !readFailed) {
        TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "Reading the video ended %lld frames before the end it declares.",
                       static_cast<long long>(framesNeverRead));
    }
}

std::int64_t VideoDecoder::FramesLost() const
{
    return framesUndecodable + framesNeverRead;
}

bool VideoDecoder::ConvertFrame(bool show)
{
    static const char* kFunction = "VideoDecoder::ConvertFrame";
    if (!decodedFrame || !rgbFrame)
        return false;
    const int width = decodedFrame->width;
    const int height = decodedFrame->height;
    const int format = decodedFrame->format;

    // A stream may change its picture size or pixel format part-way (a new sequence header,
    // joined recordings): follow it instead of converting with the old geometry.
    if (!swsContext || width != sourceWidth || height != sourceHeight || format != sourceFormat) {
        const auto pixelFormat = static_cast<AVPixelFormat>(format);
        if (format < 0 || sws_isSupportedInput(pixelFormat) <= 0) {
            TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "Cannot convert a video frame of pixel format %d to RGB.",
                           format);
            return false;
        }
        swsContext = sws_getCachedContext(swsContext, width, height, pixelFormat, width, height, AV_PIX_FMT_RGB24,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr);
        sourceWidth = sourceHeight = 0;
        sourceFormat = -1;
        if (!swsContext) {
            TESSAVANT_LOGF(log, wxLOG_Error, kFunction,
                           "Cannot convert a video frame of %d x %d pixels (pixel format %d) to RGB.", width, height,
                           format);
            return false;
        }
        if (width != rgbWidth || height != rgbHeight || !rgbBuffer) {
            if (!AllocateRgbBuffer(width, height)) {
                TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "Out of memory for a video frame of %d x %d pixels.", width,
                               height);
                return false;
            }
        }
        sourceWidth = width;
        sourceHeight = height;
        sourceFormat = format;
    }

    if (sws_scale(swsContext, decodedFrame->data, decodedFrame->linesize, 0, height, rgbFrame->data,
                  rgbFrame->linesize) != height) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "Cannot convert a video frame of %d x %d pixels to RGB.", width,
                       height);
        return false;
    }
    // The rows without their padding, packed one after the other, turned as the video is shown.
    OrientRgb(rgbBuffer, width, height, rgbLinesize, orientation, frameBuffer);
    ShownSize(orientation, width, height, frameWidth, frameHeight);

    // The frame's place in the video's time, as the time line found it.
    currentFrameTimed = frameTime.timed;
    if (frameTime.timed)
        currentFrame = frameTime.number;
    ++framesDecoded;
    if (show)
        Show();
    return true;
}

bool VideoDecoder::DecodeToFrame(std::int64_t target)
{
    if (!loaded)
        return false;
    while (!atEnd) {
        if (!DecodeOneFrame(false))
            break;
        if (currentFrame >= target) {
            Show();
            return true;
        }
    }
    Show();
    return !frameBuffer.empty();
}

bool VideoDecoder::SeekToFrame(std::int64_t index)
{
    static const char* kFunction = "VideoDecoder::SeekToFrame";
    if (!loaded || !formatContext || streamIndex < 0)
        return false;
    std::int64_t n = std::max(index, firstFrame);
    if (frameCount > 0) {
        const std::int64_t last = firstFrame > std::numeric_limits<std::int64_t>::max() - frameCount
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : firstFrame + frameCount - 1;
        n = std::min(n, last);
    }
    const AVStream* stream = formatContext->streams[streamIndex];
    const AVRational timeBase = stream->time_base;
    const std::int64_t target = TimestampFromFrameIndex(n, fps, timeBase.num, timeBase.den);
    if (av_seek_frame(formatContext, streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
        // The decoder keeps its state, so decoding goes on from where it was.
        TESSAVANT_LOG(log, wxLOG_Warning, kFunction, "av_seek_frame failed.");
        return false;
    }

    // Where the demuxer lands is not always a key frame at or before the target: in an MPEG
    // transport stream the backward seek stops on the last packet not after the target, and
    // the decoder then drops everything up to the next key frame, which lies beyond the
    // target (or nowhere, inside the last key-frame group). So when the first frame decoded
    // after the seek lies beyond the target, or none comes, seek again further back -- one
    // second, then twice as far each time, finally to the stream's start -- and decode
    // forward from there.
    std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    start = std::min(start, TimestampFromFrameIndex(firstFrame, fps, timeBase.num, timeBase.den));
    const std::int64_t oneSecond =
        timeBase.num > 0 ? std::max<std::int64_t>(1, timeBase.den / timeBase.num) : std::int64_t(1);
    std::int64_t seekTimestamp = target;
    std::int64_t stepBack = oneSecond;
    bool fromStart = false;
    for (;;) {
        avcodec_flush_buffers(codecContext);
        atEnd = false;
        ResetLostFrames(true, n);
        const bool decoded = DecodeOneFrame(false);
        if (decoded && (!currentFrameTimed || currentFrame <= n))
            break;  // at or before the target
        if (fromStart) {
            if (!decoded)
                return false;  // nothing decodes from the start either
            break;             // the stream has nothing earlier to show
        }
        if (seekTimestamp - start > stepBack) {
            seekTimestamp -= stepBack;
            stepBack = stepBack > std::numeric_limits<std::int64_t>::max() / 2 ? stepBack : stepBack * 2;
        } else {
            // The start: packets are stored by decoding time, which runs ahead of the first
            // frame's presentation time when frames are reordered, so aim a second before it.
            fromStart = true;
            seekTimestamp = start > std::numeric_limits<std::int64_t>::min() + oneSecond ? start - oneSecond : start;
        }
        if (av_seek_frame(formatContext, streamIndex, seekTimestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
            (!fromStart || av_seek_frame(formatContext, streamIndex, start, AVSEEK_FLAG_BACKWARD) < 0)) {
            TESSAVANT_LOG(log, wxLOG_Warning, kFunction, "av_seek_frame failed.");
            return false;
        }
    }
    if (currentFrame >= n) {
        Show();
        return true;
    }
    return DecodeToFrame(n);
}

BitmapPtr VideoDecoder::GetFrameBitmap() const
{
    if (frameBuffer.empty() || frameWidth <= 0 || frameHeight <= 0)
        return nullptr;
    const size_t width = static_cast<size_t>(frameWidth);
    const size_t height = static_cast<size_t>(frameHeight);
    if (frameBuffer.size() != width * height * 3)
        return nullptr;
    const size_t pitch = (width * 24 + 31) / 32 * 4;
    std::vector<BYTE> buffer(pitch * height, 0);
    for (size_t row = 0; row < height; ++row) {
        const std::uint8_t* source = frameBuffer.data() + row * width * 3;
        BYTE* target = buffer.data() + row * pitch;
        for (size_t x = 0; x < width; ++x) {
            target[3 * x + 0] = source[3 * x + 2];
            target[3 * x + 1] = source[3 * x + 1];
            target[3 * x + 2] = source[3 * x + 0];
        }
    }
    InitFreeImage();
    return BitmapPtr(FreeImage_ConvertFromRawBits(buffer.data(), frameWidth, frameHeight, static_cast<int>(pitch), 24,
                                                  0xFF0000, 0x00FF00, 0x0000FF, TRUE));
}
