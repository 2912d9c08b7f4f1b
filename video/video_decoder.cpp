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

// The most frames a decoder holds back to put them in presentation order: H.264 and H.265
// keep at most 16 pictures. A packet without a timestamp whose frame has not come when a
// frame of a packet sent more than this many packets later arrives, never will.
constexpr std::int64_t kMostReorderedFrames = 16;

// The lost packets remembered, in case one of their frames comes after all.
constexpr std::size_t kRememberedLostPackets = 64;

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
    frameCount = 0;
    firstFrame = 0;
    orientation = FrameOrientation();
    ResetLostFrames();
    std::vector<std::uint8_t>().swap(frameBuffer);
}

void VideoDecoder::ResetLostFrames(bool seeking, std::int64_t seekTargetIndex)
{
    framesUndecodable = 0;
    framesNeverRead = 0;
    waiting.clear();
    countedLost.clear();
    seekRunUp = seeking;
    seekTarget = seekTargetIndex;
    readAny = false;
    lastReadPts = lastReadDts = 0;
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
    const AVStream* stream = formatContext->streams[streamIndex];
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
    currentFrame = 0;
    atEnd = false;
    loaded = true;
    // Frames with a negative index (before the stream's start) are passed over.
    bool decoded = DecodeOneFrame(false);
    while (decoded && currentFrame < 0 && !atEnd)
        decoded = DecodeOneFrame(false);
    firstFrame = !frameBuffer.empty() && currentFrame > 0 ? currentFrame : 0;

    // Without a count or a duration the packets are counted on a helper thread meanwhile. (The
    // frames of a raw stream carry no timestamps: they cannot be gone to, and a count would only
    // give a slider that cannot move.)
    const bool timed = !frameBuffer.empty() &&
                       (decodedFrame->best_effort_timestamp != AV_NOPTS_VALUE || decodedFrame->pts != AV_NOPTS_VALUE);
    if (frameCount == 0 && timed)
        frameCountScan.Start(path, streamIndex, frameCountFound);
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
        // Packets of other streams, and empty ones (an empty packet would start draining the
        // decoder: it carries no picture).
        if (packet->stream_index != streamIndex || packet->size <= 0) {
            av_packet_unref(packet);
            continue;
        }
        // A packet that does not decode is skipped and decoding goes on with the next one, as
        // the ffmpeg program does; it is counted when its successors have come (ReceiveFrame).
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
    SentPacket sent;
    sent.serial = serial;
    sent.timed = packet->pts != AV_NOPTS_VALUE;
    sent.pts = sent.timed ? packet->pts : 0;
    // Packets before a cut in the file's edit list are decoded only as references: they give
    // no frame by design.
    const bool givesFrame = !(packet->flags & AV_PKT_FLAG_DISCARD);
    // What was read, for the frames the file declares past it.
    const std::int64_t order = sent.timed ? packet->pts : packet->dts;
    if (order != AV_NOPTS_VALUE)
        lastReadPts = readAny ? std::max(lastReadPts, order) : order;
    if (packet->dts != AV_NOPTS_VALUE)
        lastReadDts = readAny ? std::max(lastReadDts, packet->dts) : packet->dts;
    readAny = readAny || order != AV_NOPTS_VALUE;

    codecContext->reordered_opaque = serial;
    const int result = avcodec_send_packet(codecContext, packet);
    av_packet_unref(packet);
    // EAGAIN: not taken (the decoder's output was not fully received first; it is, always).
    // Any other error came from decoding what was sent: the packet was taken.
    if (result != AVERROR(EAGAIN) && givesFrame)
        waiting.push_back(sent);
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
        NoteFrameReceived();
        if (decodedFrame->width > 0 && decodedFrame->height > 0)
            return 1;
    }
    // The end of the decoder: every packet still waiting gave no frame.
    while (!waiting.empty()) {
        CountLostPacket(waiting.front());
        waiting.pop_front();
    }
    atEnd = true;
    return -1;
}

void VideoDecoder::NoteFrameReceived()
{
    const std::int64_t serial = decodedFrame->reordered_opaque;
    const auto arrived =
        std::find_if(waiting.begin(), waiting.end(), [serial](const SentPacket& p) { return p.serial == serial; });
    if (arrived == waiting.end()) {
        const auto late = std::find(countedLost.begin(), countedLost.end(), serial);
        if (late != countedLost.end()) {
            // Counted lost too early: its frame came after all.
            countedLost.erase(late);
            --framesUndecodable;
        } else if ((serial < 0 || serial >= nextSerial) && !waiting.empty()) {
            // A decoder that does not hand the mark on: the frame is taken for the oldest
            // packet's, and nothing is counted until the decoder's end.
            waiting.pop_front();
        }
        return;
    }
    const SentPacket frame = *arrived;
    waiting.erase(arrived);
    // The packets sent before this one whose frames come first in presentation order (by
    // timestamp; without one, those sent more than a decoder can hold back earlier) have not
    // come and never will.
    for (auto p = waiting.begin(); p != waiting.end() && p->serial < frame.serial;) {
        const bool overtaken =
            p->timed && frame.timed ? p->pts < frame.pts : p->serial + kMostReorderedFrames < frame.serial;
        if (overtaken) {
            CountLostPacket(*p);
            p = waiting.erase(p);
        } else {
            ++p;
        }
    }
}

void VideoDecoder::CountLostPacket(const SentPacket& sent)
{
    static const char* kFunction = "VideoDecoder::DecodeOneFrame";
    // The run-up to a seek's target: frames before it that could not be made without what
    // lies before the key frame the seek landed on.
    if (seekRunUp && sent.timed && formatContext && streamIndex >= 0) {
        const AVRational timeBase = formatContext->streams[streamIndex]->time_base;
        if (FrameIndexFromTimestamp(sent.pts, timeBase.num, timeBase.den, fps) < seekTarget)
            return;
    }
    ++framesUndecodable;
    countedLost.push_back(sent.serial);
    if (countedLost.size() > kRememberedLostPackets)
        countedLost.erase(countedLost.begin());
    if (sent.timed && formatContext && streamIndex >= 0) {
        const AVRational timeBase = formatContext->streams[streamIndex]->time_base;
        TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "Frame %lld could not be decoded and is skipped.",
                       static_cast<long long>(FrameIndexFromTimestamp(sent.pts, timeBase.num, timeBase.den, fps)));
    } else if (frameBuffer.empty()) {
        TESSAVANT_LOG(log, wxLOG_Info, kFunction, "A frame could not be decoded and is skipped.");
    } else {
        TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "A frame after frame %lld could not be decoded and is skipped.",
                       static_cast<long long>(currentFrame));
    }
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
    const int entries = avformat_index_get_entries_count(stream);
    if (declared > 0 && entries >= declared) {
        // An index of every frame (MP4, AVI): the frames it places after the last packet read
        // (empty entries, an AVI's dropped frames, are no pictures).
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            const bool unread = readAny
                                    ? entry && entry->timestamp > lastReadDts
                                    : entry && (!seekRunUp || FrameIndexFromTimestamp(entry->timestamp, timeBase.num,
                                                                                      timeBase.den, fps) >= seekTarget);
            if (unread && entry->size > 0)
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
        std::int64_t lastRead = first - 1;
        if (readAny)
            lastRead = FrameIndexFromTimestamp(lastReadPts, timeBase.num, timeBase.den, fps);
        else if (seekRunUp)
            lastRead = seekTarget - 1;
        framesNeverRead = std::max<std::int64_t>(0, last - lastRead);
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

    std::int64_t timestamp = decodedFrame->best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE)
        timestamp = decodedFrame->pts;
    if (timestamp != AV_NOPTS_VALUE && formatContext && streamIndex >= 0) {
        const AVRational timeBase = formatContext->streams[streamIndex]->time_base;
        currentFrame = FrameIndexFromTimestamp(timestamp, timeBase.num, timeBase.den, fps);
    }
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
        const bool timed =
            decoded && (decodedFrame->best_effort_timestamp != AV_NOPTS_VALUE || decodedFrame->pts != AV_NOPTS_VALUE);
        if (decoded && (!timed || currentFrame <= n))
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
