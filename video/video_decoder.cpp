#include "video/video_decoder.h"

#include "core/image_io.h"
#include "core/log.h"
#include "video/ffmpeg/demuxer_reports.h"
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
    frameTableScan.Cancel();
    reports.reset();
    ReleaseFfmpeg();
    streamIndex = -1;
    loaded = false;
    currentFrame = 0;
    currentTime = kNoTime;
    currentFrameTimed = false;
    frameCount = 0;
    firstFrame = 0;
    frameIndexed = false;
    straysChecked = false;
    tableScanStarted = false;
    timeSource = TimeSource::Presentation;
    timeSourceKnown = false;
    orientation = FrameOrientation();
    clock.Start(PacketClockSetup());
    numbers.Estimate(0, 0, 1.0);
    RestartReading(kNoTime);
    std::vector<std::uint8_t>().swap(frameBuffer);
}

void VideoDecoder::RestartReading(std::int64_t runUpBefore, bool waitForKey)
{
    waitingForKey = waitForKey;
    framesUndecodable = 0;
    framesNeverRead = 0;
    framesDecoded = 0;
    endsEarly = false;
    stoppedInside = false;
    unreadUncounted = false;
    deliveredAny = false;
    readingEnded = false;
    endNoted = false;
    frameTime = TimelineFrame();
    clock.Restart();
    timeline.Start(timeSource, FrameStep(), runUpBefore);
    reading = ReadingEnd();
    reading.from = runUpBefore;
    sentPackets.clear();
    // What the demuxer said before (opening, probing, seeking) is no damage of this reading.
    reportsSeen = reports ? reports->Count() : 0;
}

bool VideoDecoder::TakeFrameCount()
{
    FrameTable table;
    if (!loaded || !frameTableScan.Take(table))
        return false;
    clock.AddSplices(table.splices);
    numbers.Use(std::move(table));
    if (!numbers.HasTable())
        return false;
    frameCount = numbers.Count();
    firstFrame = numbers.FirstNumber();
    if (currentFrameTimed)
        currentFrame = numbers.Number(currentTime);
    return true;
}

bool VideoDecoder::WaitForFrameCount()
{
    if (!loaded)
        return false;
    frameTableScan.Wait();
    return TakeFrameCount();
}

void VideoDecoder::Show()
{
    if (showFrame)
        showFrame();
}

double VideoDecoder::CurrentSeconds() const
{
    if (currentFrameTimed && formatContext && streamIndex >= 0) {
        const AVRational timeBase = formatContext->streams[streamIndex]->time_base;
        if (timeBase.den != 0)
            return double(currentTime) * timeBase.num / timeBase.den;
    }
    return double(currentFrame) / (fps > 0 ? fps : kDefaultFramesPerSecond);
}

double VideoDecoder::SecondsToNextFrame() const
{
    const double oneFrame = 1.0 / (fps > 0 ? fps : kDefaultFramesPerSecond);
    if (!currentFrameTimed || !formatContext || streamIndex < 0)
        return oneFrame;
    const std::int64_t next = numbers.NextTime(currentTime);
    const AVRational timeBase = formatContext->streams[streamIndex]->time_base;
    if (next == kNoTime || timeBase.den == 0)
        return oneFrame;
    return double(SaturatingSubtract(next, currentTime)) * timeBase.num / timeBase.den;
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
    reports = std::make_unique<DemuxerReports>(formatContext);
    declaredEnds = DeclaredEndsOf(formatContext);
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
    AddProbedDeclarations(declaredEnds, formatContext);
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
    std::int64_t allOwnEntries = 0;
    for (const int n : ownIndexEntries)
        allOwnEntries += n;
    // (Streams found while probing, as in an MPEG program stream, held none.)
    const int ownEntries = static_cast<unsigned>(streamIndex) < ownIndexEntries.size()
                               ? ownIndexEntries[static_cast<unsigned>(streamIndex)]
                               : 0;
    frameIndexed = HasIndexOfEveryFrame(formatContext, streamIndex, ownEntries, allOwnEntries, &frameCount);
    // A declaration of more frames than the file's bytes can hold is damaged: the count is not
    // known then, until the frame table counts the frames there are.
    if (frameCount > MostFramesInBytes(formatContext->pb ? avio_size(formatContext->pb) : -1))
        frameCount = 0;
    PacketClockSetup clockSetup = ClockSetupOf(formatContext, streamIndex, fps, frameIndexed);
    clockSetup.picturesTold = true;  // the decoder tells which pictures it made cleanly
    clock.Start(clockSetup);
    const AVCodecParameters* parameters = stream->codecpar;
    const PictureCodec codec = parameters->codec_id == AV_CODEC_ID_VP8     ? PictureCodec::Vp8
                               : parameters->codec_id == AV_CODEC_ID_MPEG4 ? PictureCodec::Mpeg4
                                                                           : PictureCodec::Other;
    shownPictures.Start(codec, parameters->extradata, parameters->extradata_size > 0 ? parameters->extradata_size : 0);
    // Numbers are estimated from the stream's start until the frame table is there.
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : kNoTime;
    const int timeBaseNum = stream->time_base.num;
    const int timeBaseDen = stream->time_base.den;
    numbers.Estimate(start, FirstFrameNumber(start, timeBaseNum, timeBaseDen, fps), FrameStep());
    currentFrame = numbers.FirstNumber();
    atEnd = false;
    loaded = true;
    RestartReading(kNoTime);
    DecodeOneFrame(false);
    // The first frame is where the stream's first time places it; a damaged start (the first
    // key frame does not decode) does not move it, a first picture before the declared start
    // does.
    if (currentFrameTimed && (start == kNoTime || currentTime < start)) {
        numbers.Estimate(currentTime, FirstFrameNumber(currentTime, timeBaseNum, timeBaseDen, fps), FrameStep());
        currentFrame = numbers.Number(currentTime);
    }
    firstFrame = numbers.FirstNumber();

    // The frame table is read on a helper thread meanwhile. (The frames of a raw stream carry
    // no times: they cannot be gone to, and a table would only give a slider that cannot move.)
    if (timeSourceKnown && timeSource != TimeSource::None) {
        FrameTableSetup setup;
        setup.path = path;
        setup.streamIndex = streamIndex;
        setup.fps = fps;
        setup.source = timeSource;
        setup.frameIndexed = frameIndexed;
        setup.codec = codec;
        setup.maxPixels = kMaxVideoFramePixels;
        frameTableScan.Start(setup, frameCountFound);
        tableScanStarted = true;
    }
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
    bool afterLostSync = false;
    while ((read = ReadPacket(formatContext, packet, &afterLostSync)) >= 0) {
        const bool video = packet->stream_index == streamIndex;
        std::int64_t pts = kNoTime;
        std::int64_t dts = kNoTime;
        const ClockPacket clocked = ClockPacketOf(packet, streamIndex, afterLostSync, TakeReports());
        if (!straysChecked && tableScanStarted && clock.Strays(clocked)) {
            // The clock jumped: a pause, recordings joined, or a stretch whose times stray. The
            // frame table's scan, which has read the whole file, tells which, and where the times
            // after it belong.
            straysChecked = true;
            frameTableScan.Wait();
            std::map<std::int64_t, Splice> splices;
            if (frameTableScan.Splices(splices))
                clock.AddSplices(splices);
        }
        clock.Read(clocked, &pts, &dts);
        reading.NotePacket(packet->pos, packet->size);
        NoteLostFrames();
        if (!video) {
            av_packet_unref(packet);
            continue;
        }
        reading.Note(pts, dts, pts, dts);
        // An empty packet would start draining the decoder: it carries no picture (an AVI's
        // dropped frame: the picture before it stands for it).
        if (packet->size <= 0) {
            av_packet_unref(packet);
            continue;
        }
        // After a seek, reading starts where the demuxer landed, which in a transport stream is
        // any packet: the pictures before the first key frame cannot be decoded from there
        // (some decoders put out what they can of them), and are not sent.
        if (waitingForKey) {
            if (!(packet->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(packet);
                continue;
            }
            waitingForKey = false;
        }
        if (!timeSourceKnown) {
            // What the first packet holds tells what the container stores, for every reading.
            timeSource = TimeSourceOf(packet->pts, packet->dts);
            timeSourceKnown = true;
            timeline.Start(timeSource, FrameStep(), reading.from);
        }
        // Packets before a cut in the file's edit list are decoded only as references, and some
        // codecs store pictures that are never shown: they give no frame by design.
        const bool showsPicture = !(packet->flags & AV_PKT_FLAG_DISCARD) &&
                                  shownPictures.Shows(packet->data, static_cast<std::size_t>(packet->size));
        if (showsPicture)
            ++reading.pictures;
        // A packet that does not decode is skipped and decoding goes on with the next one, as
        // the ffmpeg program does; it is counted when a later picture comes (ReceiveFrame).
        SendPacket(showsPicture, pts, dts);
        const int received = ReceiveFrame();
        if (received != 0)
            return received > 0 && ConvertFrame(show);
    }
    if (read != AVERROR_EOF) {
        // Not the end of the file: reading failed part-way (damage the demuxer cannot pass, an
        // I/O error).
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(read, reason, sizeof reason);
        TESSAVANT_LOGF(log, wxLOG_Warning, kFunction, "Reading the video stopped before its end: %s.", reason);
    }
    // How reading ended is judged once the decoder has given its last picture (a picture of the
    // last packet may show that the file was cut in it).
    readingEnded = true;
    reading.result = read;
    reading.damageAtTheEnd = TakeReports();
    clock.Finish(false);
    NoteLostFrames();
    // Drain the frames the decoder still holds.
    avcodec_send_packet(codecContext, nullptr);
    if (ReceiveFrame() > 0)
        return ConvertFrame(show);
    atEnd = true;
    return false;
}

int VideoDecoder::SendPacket(bool showsPicture, std::int64_t pts, std::int64_t dts)
{
    // The decoder hands the mark on to the frame the packet gives (with frame threads too),
    // whichever order the frames come out in, and the times with it: the continuous ones.
    const std::int64_t serial = nextSerial++;
    packet->pts = pts;
    packet->dts = dts;
    codecContext->reordered_opaque = serial;
    sentPackets.push_back({serial, clock.LastVideoPacket(), pts != kNoTime ? pts : dts});
    if (sentPackets.size() > kKeptSentPackets)
        sentPackets.pop_front();
    const int result = avcodec_send_packet(codecContext, packet);
    av_packet_unref(packet);
    // EAGAIN: not taken (the decoder's output was not fully received first; it is, always).
    // Any other error came from decoding what was sent: the packet was taken, and is damaged.
    if (result != AVERROR(EAGAIN) && showsPicture)
        timeline.Sent(serial, pts, dts);
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF)
        clock.DamageAt(clock.LastVideoPacket());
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
            // The frame it is about is counted by what does not come out; the damage is near the
            // packet sent last.
            clock.DamageAt(clock.LastVideoPacket());
            ++errors;
            continue;
        }
        // A picture the decoder made with errors (it hid what it could not decode): its packet
        // is damaged, and what the demuxer passed over before it is measured there.
        const bool withErrors = decodedFrame->decode_error_flags != 0 || (decodedFrame->flags & AV_FRAME_FLAG_CORRUPT);
        const std::int64_t ofPacket = ClockPacketOfSerial(decodedFrame->reordered_opaque);
        if (withErrors)
            clock.DamageAt(ofPacket, true);
        clock.PictureOf(ofPacket, !withErrors);
        // A picture whose packet carried no presentation time (an MPEG program stream stores one
        // only where a packet starts in a PES packet that has one) is at the time FFmpeg gives it:
        // the decoding time of the packet whose decoding released it, its own place.
        const std::int64_t shownAt = decodedFrame->pts != AV_NOPTS_VALUE || timeSource != TimeSource::Presentation
                                         ? decodedFrame->pts
                                         : decodedFrame->best_effort_timestamp;
        // The packets before this picture that gave none are damage, measured before the picture
        // comes (with what was read so far, where the decoder gives its pictures in the order it
        // reads them; else the packets read after it are awaited: one read later may be shown
        // before this picture), so that it comes with the frames lost before it.
        if (timeSource == TimeSource::Presentation && shownAt != AV_NOPTS_VALUE) {
            for (const std::int64_t time : timeline.OpenBefore(shownAt)) {
                const std::int64_t ofTime = ClockPacketOfTime(time);
                clock.DamageAt(ofTime);
                clock.PictureOf(ofTime, false);
            }
            if (codecContext->has_b_frames == 0)
                clock.FinishHoleBefore(shownAt);
        }
        NoteLostFrames();
        // The decoding time of the packet whose decoding gave this picture: AVI's pictures are
        // placed by it.
        frameTime = timeline.Received(decodedFrame->reordered_opaque, shownAt, decodedFrame->pkt_dts,
                                      codecContext->has_b_frames);
        NoteLostFrames();
        if (frameTime.deliver && decodedFrame->width > 0 && decodedFrame->height > 0)
            return 1;
        av_frame_unref(decodedFrame);
    }
    // The end of the decoder: every frame still open gave no picture; damage still being
    // measured is measured with what was read.
    clock.Finish();
    NoteLostFrames();
    timeline.Ended();
    NoteLostFrames();
    if (readingEnded && !endNoted) {
        endNoted = true;
        NoteReadingEnded();
    }
    atEnd = true;
    return -1;
}

std::int64_t VideoDecoder::ClockPacketOfTime(std::int64_t time) const
{
    for (auto it = sentPackets.rbegin(); it != sentPackets.rend(); ++it) {
        if (it->time == time)
            return it->packet;
    }
    return -1;
}

std::int64_t VideoDecoder::ClockPacketOfSerial(std::int64_t serial) const
{
    for (auto it = sentPackets.rbegin(); it != sentPackets.rend(); ++it) {
        if (it->serial == serial)
            return it->packet;
    }
    return -1;
}

bool VideoDecoder::TakeReports()
{
    if (!reports)
        return false;
    const std::uint64_t count = reports->Count();
    const bool reported = count != reportsSeen;
    reportsSeen = count;
    return reported;
}

void VideoDecoder::NoteLostFrames()
{
    static const char* kFunction = "VideoDecoder::DecodeOneFrame";
    // Runs of frames lost together, by number; frames without a time after the frame before.
    struct Run {
        bool numbered = true;
        std::int64_t first = 0;
        std::int64_t count = 0;
    };
    // The frames the clock found lost go to the time line, which counts them once a picture after
    // them comes; a packet that gave no picture is damage the clock measures around. Until
    // neither has more to say.
    std::vector<LostFrames> found;
    for (int round = 0; round < 8; ++round) {
        for (const LostRun& run : clock.TakeLost())
            timeline.Lose(run);
        std::vector<LostFrames> taken = timeline.TakeLost();
        if (taken.empty())
            break;
        for (const LostFrames& lost : taken) {
            if (lost.packet) {
                const std::int64_t ofPacket = ClockPacketOfTime(lost.time);
                clock.DamageAt(ofPacket);
                clock.PictureOf(ofPacket, false);
            }
        }
        found.insert(found.end(), taken.begin(), taken.end());
    }
    std::vector<Run> runs;
    for (const LostFrames& lost : found) {
        Run run;
        run.numbered = lost.timed;
        run.count = lost.count;
        if (lost.timed)
            run.first = numbers.Number(lost.time);
        if (!runs.empty() && run.numbered && runs.back().numbered &&
            SaturatingAdd(runs.back().first, runs.back().count) == run.first) {
            runs.back().count = SaturatingAdd(runs.back().count, run.count);
            continue;
        }
        runs.push_back(run);
    }
    for (const Run& run : runs) {
        if (run.numbered && run.count == 1) {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "Frame %lld could not be decoded and is skipped.",
                           static_cast<long long>(run.first));
        } else if (run.numbered) {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "Frames %lld to %lld could not be decoded and are skipped.",
                           static_cast<long long>(run.first),
                           static_cast<long long>(SaturatingAdd(run.first, run.count - 1)));
        } else if (!deliveredAny) {
            if (run.count == 1) {
                TESSAVANT_LOG(log, wxLOG_Info, kFunction, "A frame could not be decoded and is skipped.");
            } else {
                TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "%lld frames could not be decoded and are skipped.",
                               static_cast<long long>(run.count));
            }
        } else if (run.count == 1) {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction, "A frame after frame %lld could not be decoded and is skipped.",
                           static_cast<long long>(currentFrame));
        } else {
            TESSAVANT_LOGF(log, wxLOG_Info, kFunction,
                           "%lld frames after frame %lld could not be decoded and are skipped.",
                           static_cast<long long>(run.count), static_cast<long long>(currentFrame));
        }
    }
    framesUndecodable = timeline.Lost();
}

void VideoDecoder::NoteReadingEnded()
{
    static const char* kFunction = "VideoDecoder::ReadPacketAndDecode";
    framesNeverRead = 0;
    if (!formatContext || streamIndex < 0)
        return;
    reading.damageAtTheEnd = reading.damageAtTheEnd || clock.DamageAtTheEnd();
    reading.presentationTimes = timeSource == TimeSource::Presentation;
    reading.indexMissed = clock.IndexMissed();
    reading.damageInside = clock.DamageBeforeTheEnd();
    reading.lostBefore = framesUndecodable;
    const UnreadFrames unread =
        FramesAfterReading(formatContext, streamIndex, declaredEnds, reading, frameIndexed, FrameStep());
    endsEarly = unread.endsEarly;
    unreadUncounted = unread.uncounted;
    framesNeverRead = unread.lost.count;
    const long long last =
        static_cast<long long>(reading.lastShown != kNoTime ? numbers.Number(reading.lastShown) : currentFrame);
    const long long count = static_cast<long long>(framesNeverRead);
    stoppedInside = unread.stoppedInside;
    // Where the bytes end, or where reading stopped before them.
    const char* endsAt = unread.stoppedInside ? "Reading the video stopped after frame %lld, before the end of its file"
                                              : "The video's file ends early, after frame %lld";
    if (unread.endsEarly && unread.uncounted) {
        TESSAVANT_LOGF(log, wxLOG_Info, kFunction, wxString(endsAt) + ": the frames after it cannot be counted.", last);
    } else if (unread.endsEarly && count > 0) {
        TESSAVANT_LOGF(log, wxLOG_Info, kFunction, wxString(endsAt) + ": the %lld frames after it are lost.", last,
                       count);
    } else if (unread.endsEarly) {
        TESSAVANT_LOGF(log, wxLOG_Info, kFunction, wxString(endsAt) + ".", last);
    } else if (count > 0) {
        TESSAVANT_LOGF(log, wxLOG_Info, kFunction,
                       "%lld frames the video's header counts could not be found in its file.", count);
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

    // The frame's time as the time line found it, and its number.
    currentFrameTimed = frameTime.timed;
    if (frameTime.timed) {
        const std::int64_t number = numbers.Number(frameTime.time);
        // Numbers estimated at the frame rate may meet where frames come closer than that;
        // each picture keeps a number of its own.
        currentFrame = deliveredAny && number <= currentFrame ? SaturatingAdd(currentFrame, 1) : number;
        currentTime = frameTime.time;
    }
    deliveredAny = true;
    ++framesDecoded;
    ++reading.delivered;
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

bool VideoDecoder::SeekDemuxer(std::int64_t time, int keysBack)
{
    const FrameTable& table = numbers.Table();
    if (numbers.HasTable() && !table.splices.empty() && !table.keys.empty()) {
        const auto after = std::upper_bound(table.keys.begin(), table.keys.end(), time,
                                            [](std::int64_t t, const KeyPacket& key) { return t < key.time; });
        const std::int64_t index = std::max<std::int64_t>(0, (after - table.keys.begin()) - 1 - keysBack);
        const KeyPacket& key = table.keys[static_cast<std::size_t>(index)];
        if (formatContext->iformat->flags & AVFMT_TS_DISCONT) {
            // The file's clock jumps: its times name more than one place. Its key frames'
            // positions do not.
            return av_seek_frame(formatContext, streamIndex, key.pos, AVSEEK_FLAG_BYTE) >= 0;
        }
        // Stray stretches moved back into place: the file's own time there (its index knows
        // that one), back by the move of the stretch the key frame before the time lies in.
        const auto splice = table.splices.upper_bound(key.pos);
        if (splice != table.splices.begin())
            time = SaturatingSubtract(time, std::prev(splice)->second.offset);
    }
    return av_seek_frame(formatContext, streamIndex, time, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool VideoDecoder::SeekToFrame(std::int64_t index)
{
    static const char* kFunction = "VideoDecoder::SeekToFrame";
    if (!loaded || !formatContext || streamIndex < 0)
        return false;
    std::int64_t n = std::max(index, firstFrame);
    if (frameCount > 0)
        n = std::min(n, SaturatingAdd(firstFrame, frameCount - 1));
    const std::int64_t target = numbers.TimeOf(n);
    if (!SeekDemuxer(target, 0)) {
        // The decoder keeps its state, so decoding goes on from where it was.
        TESSAVANT_LOG(log, wxLOG_Warning, kFunction, "av_seek_frame failed.");
        return false;
    }

    // Where the demuxer lands is not always a key frame at or before the target: in an MPEG
    // transport stream the backward seek stops on the last packet not after the target, and
    // the decoder then drops everything up to the next key frame, which lies beyond the
    // target (or nowhere, inside the last key-frame group); an AVI seeks by decoding times, and
    // its key frame may be shown after the B-frames that follow it. So when the first frame
    // decoded after the seek lies beyond the target, or none comes, seek again further back --
    // one second, then twice as far each time (one key frame further each time where the seek
    // goes by position), finally to the stream's start -- and decode forward from there.
    const AVStream* stream = formatContext->streams[streamIndex];
    const AVRational timeBase = stream->time_base;
    std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    start = std::min(start, numbers.TimeOf(firstFrame));
    const std::int64_t oneSecond =
        timeBase.num > 0 ? std::max<std::int64_t>(1, timeBase.den / timeBase.num) : std::int64_t(1);
    std::int64_t seekTime = target;
    std::int64_t stepBack = oneSecond;
    int keysBack = 0;
    bool fromStart = false;
    // What a reading that is given up for one further back noted (frames it took for lost) is
    // no longer so: only the last attempt's notes are sent.
    std::vector<HeldLogRecord> notes;
    for (;;) {
        avcodec_flush_buffers(codecContext);
        atEnd = false;
        notes.clear();
        bool decoded = false;
        {
            const LogHold hold(notes);
            // From the stream's start every packet is read (a stream may mark no key frames).
            RestartReading(target, !fromStart);
            decoded = DecodeOneFrame(false);
            // A picture without a time of its own (an MPEG program stream's packet that carried
            // none) tells nothing of where the reading landed: the next one with a time does.
            for (int k = 0; decoded && !currentFrameTimed && timeSource != TimeSource::None && k < kMostReorderedFrames;
                 ++k)
                decoded = DecodeOneFrame(false);
        }
        if (decoded && (!currentFrameTimed || currentTime <= target))
            break;  // at or before the target
        if (fromStart) {
            SendHeldLog(notes);
            if (!decoded)
                return false;  // nothing decodes from the start either
            break;             // the stream has nothing earlier to show
        }
        ++keysBack;
        if (SaturatingSubtract(seekTime, start) > stepBack) {
            seekTime -= stepBack;
            stepBack = stepBack > std::numeric_limits<std::int64_t>::max() / 2 ? stepBack : stepBack * 2;
        } else {
            // The start: packets are stored by decoding time, which runs ahead of the first
            // frame's presentation time when frames are reordered, so aim a second before it.
            fromStart = true;
            seekTime = SaturatingSubtract(start, oneSecond);
            keysBack = std::numeric_limits<int>::max() / 2;
        }
        if (!SeekDemuxer(seekTime, keysBack) && (!fromStart || !SeekDemuxer(start, keysBack))) {
            TESSAVANT_LOG(log, wxLOG_Warning, kFunction, "av_seek_frame failed.");
            return false;
        }
    }
    SendHeldLog(notes);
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
