// Video decoding and seeking on FFmpeg: the decoding side of the video player, GUI-free.
//
// VideoDecoder opens a file, decodes frames one after another into packed RGB24, seeks to a
// frame index and hands the current frame out as a FreeImage bitmap. Frame indices follow the
// convention of video/frame_timing.h.
//
// Display: the decoder draws nothing. Where a frame is to be shown (DecodeOneFrame(true),
// the end of DecodeToFrame) it calls the showFrame hook, in which the player window rebuilds
// its picture from frameBuffer, repaints and updates its frame label; Stop (also the first
// step of CloseVideo) calls the stop hook, in which the window stops playback. Without hooks
// nothing is shown or stopped.
//
// Failures go to the decoder's log sink (`log`, core/log.h; the default sink when empty,
// the wx log until a program sets one): errors for the file, the streams and the decoder, a warning
// for a failed seek, each with the function that wrote it ("VideoDecoder::LoadVideo"). Nothing
// throws; every failure leaves the decoder usable.
//
// Times and frame numbers: every picture is shown at the file's own time for it, the time FFmpeg
// gives with it (its presentation time; for AVI, which stores decoding times only, the slot of
// the packet it is shown at), made continuous where a transport stream's clock jumps; no two
// pictures share a time and times strictly increase (video/frame_timeline.h,
// video/packet_clock.h). A frame's number is its time at the frame rate, or, where the frame
// table (read on a helper thread once the video is open, taken by the owner) shows that two
// frames would share a number so, its place among the frames the video holds
// (video/frame_table.h).
//
// Lost frames: a frame is lost only where FFmpeg shows damage: a packet that shows a picture
// gave none (a damaged packet, a frame over kMaxVideoFramePixels; decoding goes on with the next
// packet, as the ffmpeg program does) or a picture with errors, the demuxer marked a packet
// corrupt, reported in its log that it lost its footing (video/ffmpeg/demuxer_reports.h) or a
// read failed in passing; the frames the time jump there holds are lost (video/packet_clock.h).
// An AVI read through its index places its pictures at their index slots and loses exactly the
// slots passed over. A file that ends before its video does (FramesLost, endsEarly) loses the
// frames up to the end it declares, or tells that they cannot be counted (unreadUncounted).
// Packets that show no picture of their own (video/shown_pictures.h) are no losses, and neither
// is a pause, a change of rate, the bytes between packets or a joined recording. The count is
// the same for any number of decoding threads (framesUndecodable); each loss is noted in the log
// at info level, a line for each run of frames lost together, and only frames that are not shown
// are named. A read that fails with a passing error is tried again, as the ffmpeg program does,
// so reading goes on past a damaged stretch of a transport stream.
//
// Orientation: a stream whose display matrix turns its pictures (phones store an upright
// video on its side) is shown turned, as players show it (video/frame_orientation.h):
// frameBuffer, GetFrameBitmap, frameWidth and frameHeight are the shown picture's.
//
// Frame count: what the file declares (its frame count, else its duration at the frame rate;
// 0 when it declares neither, as a WebM written live, or more than its bytes can hold) until
// the owner takes the frame table (TakeFrameCount); then the numbers its frames span. Where the
// clock jumps (a pause, recordings joined, a stretch whose times stray), the decoder waits for
// the frame table's reading of the whole file, which tells where the times after the jump belong.
//
// One thread at a time; FFmpeg's decoder may run threads of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/log.h"
#include "video/ffmpeg/demuxer_reports.h"
#include "video/ffmpeg/stream_reading.h"
#include "video/frame_orientation.h"
#include "video/frame_table.h"
#include "video/frame_timeline.h"
#include "video/frame_timing.h"
#include "video/packet_clock.h"
#include "video/shown_pictures.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Largest frame a video may have, in pixels: 8192 x 4352, the biggest picture the highest
// levels of H.264 and H.265 allow (8K). A stream that declares bigger frames is refused, and a
// bigger frame met later on (while probing too) is not decoded: it counts as an undecodable
// frame and is skipped. So a damaged file of a few bytes cannot make it hold gigabytes of
// pictures.
inline constexpr long long kMaxVideoFramePixels = 8192LL * 4352;

// ---- VideoDecoder ----------------------------------------------------------------------

class VideoDecoder {
public:
    VideoDecoder() = default;
    ~VideoDecoder();  // CloseVideo without calling the hooks
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Opens the video file at path (UTF-8; a local file only, see video/ffmpeg/local_input.h),
    // picks its best video stream, sets fps and frameCount, and decodes its first frame into
    // frameBuffer (without calling showFrame: the caller shows it with the rest of its set-up).
    // Returns true when the video is ready, also when no first frame could be decoded
    // (frameBuffer then stays empty). On failure the decoder is closed and one of these errors is
    // logged: "avformat_open_input failed: "<path>": <FFmpeg's reason>." (missing, unreadable,
    // not a media file, or a playlist naming other files), "avformat_find_stream_info failed.",
    // "No decodable video stream found." (audio only), "avcodec_open2 failed."; allocation
    // failures and a zero picture size fail without a message. A video whose pictures have times
    // starts the reading of its frame table (see the file comment).
    bool LoadVideo(const std::string& path);

    // The frame table, once it is read and not yet taken: the frame numbers, firstFrame and
    // frameCount follow it from now on (currentFrame is the number of the frame shown), and
    // true is returned; otherwise false, nothing changed. Call it on the owner's thread, with no
    // decoding running (the table is read on a helper thread; frameCountFound says when).
    bool TakeFrameCount();

    // Waits until the frame table is read (or its reading failed), then TakeFrameCount. False
    // when there is no table to take.
    bool WaitForFrameCount();
    // The frame table was taken: frame numbers and frameCount are the table's.
    bool HasFrameTable() const { return numbers.HasTable(); }

    // Stops playback: calls the stop hook (the player window stops its timer there). The frame,
    // currentFrame and the stream position do not change. The tracking export calls it per
    // frame.
    void Stop();

    // Stop, then stops the packet count, releases every FFmpeg object and empties frameBuffer;
    // loaded = false, currentFrame = frameCount = 0, streamIndex = -1. fps, atEnd,
    // frameWidth, frameHeight and videoPath keep their values.
    void CloseVideo();

    // Makes the next frame of the stream current (frameBuffer, currentFrame, currentTime),
    // skipping and counting the frames lost on the way. Returns true when a frame was decoded;
    // false at the end of the stream (atEnd set; no further reads), when no video is open, or
    // when the frame cannot be converted (ConvertFrame). With show true calls showFrame for the
    // new frame.
    bool DecodeOneFrame(bool show);

    // Reads packets of the video stream and feeds them to the decoder until it delivers a
    // frame; at the end of the file drains the decoder. Used by DecodeOneFrame. A packet that
    // gives no frame is skipped and counted (see the file comment); empty packets are not sent
    // (an AVI's dropped frame: the frame before it stands for it). A read that fails before the
    // end of the file, other than a passing failure, is logged as a warning ("Reading the video
    // stopped before its end: <reason>.") and ends the stream there.
    bool ReadPacketAndDecode(bool show);

    // Converts the received frame into frameBuffer (RGB24 at the frame's own size, turned by
    // the stream's orientation; the converter and buffer follow a change of picture size or
    // pixel format inside the stream) and sets currentTime and currentFrame to its time and
    // number (both kept when the frame has no time: currentFrameTimed false). Returns false,
    // logging why, when the frame cannot be converted.
    bool ConvertFrame(bool show);

    // Decodes forward without showing until currentFrame >= target or the stream ends, then
    // calls showFrame. True when frameBuffer holds a frame. False when no video is open.
    bool DecodeToFrame(std::int64_t target);

    // Shows the frame numbered index, clamped to [firstFrame, firstFrame + frameCount - 1] (no
    // upper bound when frameCount is 0): the picture that decoding from the start shows under
    // that number (the next picture when that frame is lost). Seeks back to a key frame at or
    // before it and decodes forward. Where the first frame decoded after the seek lies beyond
    // the target or none comes (a transport stream's backward seek stops on the last packet
    // before the target; an AVI's key frame shown after the B-frames that follow it), the seek
    // is repeated further back (1 s, doubling, finally from the stream's start); in a file whose
    // clock jumps, by the positions of its key frames. Clears atEnd. False when no video is open,
    // when the seek fails (warning "av_seek_frame failed."; the frame, currentFrame and the
    // decoder stay as they were) or when no frame can be decoded even from the start. Decoding
    // restarts at the seek, so the lost-frame counts restart there too, from the frame asked
    // for: packets before it that give no frame (the run-up from a key frame) are not lost, and
    // of a seek repeated further back only the last reading's losses are noted in the log.
    bool SeekToFrame(std::int64_t index);

    // The frames lost since the video was opened or last seeked: framesUndecodable, and once
    // reading has ended the frames after the last one read that the file shows lost, when it ends
    // early (video/ffmpeg/stream_reading.h, FramesAfterReading): an index's entries after it, the
    // frames up to the end the container declares, the end the file's tail shows; and in a file
    // whose times only number its packets, the frames its header declares beyond those read.
    // Never more than the file's bytes can hold.
    std::int64_t FramesLost() const;

    // The current frame's time in seconds (currentTime in the stream's time base); for a frame
    // without a time, its number over the frame rate.
    double CurrentSeconds() const;
    // The seconds from the current frame to the next one, as the frame table has them; one frame
    // at the frame rate without a table or a time.
    double SecondsToNextFrame() const;

    // A new 24-bit FreeImage bitmap of the current frame, owned by the caller: FreeImage's usual
    // layout (scanline 0 is the bottom row of the picture, bytes blue, green, red; each row
    // padded with zeros to a multiple of 4 bytes).
    // Null when there is no frame (before the first decoded frame, after CloseVideo).
    BitmapPtr GetFrameBitmap() const;

    // Calls the showFrame hook for the current frame, as DecodeOneFrame(true) does after its
    // decoding (for a caller that decoded with show false and shows the frame later).
    void Show();

    // Hooks set by the owner (see the file comment). Either may be empty.
    std::function<void()> showFrame;
    std::function<void()> stop;
    // Where the decoder's messages go, set by the owner; empty: the default sink.
    LogSink log;
    // Called on the table's reading thread (not the owner's) when the frame table is read; the
    // owner then takes it on its own thread (TakeFrameCount). Set before LoadVideo; empty: the
    // owner asks when it needs the count.
    std::function<void()> frameCountFound;

    // FFmpeg's decoding threads for the videos opened from now on; 0: FFmpeg chooses (with
    // frame threads, one more than the processor's cores). Lost frames are counted the same
    // for any number.
    int decoderThreads = 0;

    // State, read by the player window and the tracking export; changed only by the
    // operations above.
    std::string videoPath;  // path of the last LoadVideo
    int streamIndex = -1;   // index of the video stream in the file, -1 = none
    int frameWidth = 0;     // picture size of frameBuffer (as shown: turned), pixels
    int frameHeight = 0;
    FrameOrientation orientation;          // how the stream's pictures are turned to be shown
    double fps = kDefaultFramesPerSecond;  // frames per second of every index/time conversion
    // Number of frames: what the file declares (0 when it declares none) until the frame table
    // is taken, then the numbers its frames span. Where the file's index of every frame lies
    // whole inside the file, its count, over what a header declares.
    std::int64_t frameCount = 0;
    // Number of the video's first frame: where the stream's first time places it (a transport
    // stream starting at 2 s at 25 fps: 50; 0 for a stream that starts before 0).
    std::int64_t firstFrame = 0;
    std::int64_t currentFrame = 0;       // number of the frame in frameBuffer
    std::int64_t currentTime = kNoTime;  // its time, stream time base (continuous)
    bool currentFrameTimed = false;      // currentFrame and currentTime are that frame's own
    bool loaded = false;                 // a video is open and ready
    bool atEnd = false;                  // the decoder reached the end of the stream
    // Frames lost since LoadVideo or the last seek (see the file comment).
    std::int64_t framesUndecodable = 0;
    // Frames decoded since LoadVideo or the last seek.
    std::int64_t framesDecoded = 0;
    // Frames the file declares that reading never reached (see FramesLost), once reading
    // has ended since LoadVideo or the last seek; 0 before.
    std::int64_t framesNeverRead = 0;
    // Once reading has ended (atEnd): the file ends before its video does (it is cut short, or
    // reading stopped at damage before the file's end) ...
    bool endsEarly = false;
    // ... and the frames after the last one read cannot be counted (the container declares no
    // end: MPEG transport and program streams, Ogg, ASF, NUT, and the file's tail tells none).
    bool unreadUncounted = false;
    // ... where reading stopped at damage before the end of the file's bytes (else it is cut).
    bool stoppedInside = false;
    // The current frame as packed RGB24: frameWidth x frameHeight x 3 bytes, top row first,
    // rows without gaps. Empty when there is no frame.
    std::vector<std::uint8_t> frameBuffer;

private:
    void ReleaseFfmpeg();
    // Sends the packet read (with its continuous times) to the decoder, marked with the next
    // serial, and enters it in the time line when it shows a picture.
    int SendPacket(bool showsPicture, std::int64_t pts, std::int64_t dts);
    // Receives from the decoder: 1 with a frame to show (placed by the time line: frameTime),
    // 0 when it needs input, -1 at its end (atEnd set; every frame still open is then lost).
    // Pictures the time line does not deliver (late ones) and errors are skipped, up to
    // kMaxDecodeErrorsInARow errors in a row (then: its end).
    int ReceiveFrame();
    // Takes the losses the clock and the time line found, counts them and notes each run in the
    // log; a packet that gave no picture is damage the clock measures around.
    void NoteLostFrames();
    // Reading has ended and the decoder has given its last picture: how the file ended
    // (endsEarly, unreadUncounted) and framesNeverRead, told in the log.
    void NoteReadingEnded();
    // The demuxer reported trouble since the last call (video/ffmpeg/demuxer_reports.h).
    bool TakeReports();
    // The clock's number of the video packet sent with `serial`, or shown at the continuous
    // time `time`; -1 when it is no longer known.
    std::int64_t ClockPacketOfSerial(std::int64_t serial) const;
    std::int64_t ClockPacketOfTime(std::int64_t time) const;
    // Restarts reading (a new video, a seek): the time line, the counts of lost frames and the
    // clock's place; a seek passes its target time, before which frames are the run-up, and
    // whether the packets before the first key frame read are passed over.
    void RestartReading(std::int64_t runUpBefore, bool waitForKey = false);
    // Seeks the demuxer to the file's time `time` (continuous; by position in a file whose clock
    // jumped, the key frame `keysBack` before the last one at or before it). False when that
    // fails.
    bool SeekDemuxer(std::int64_t time, int keysBack);
    // One frame in stream time base units.
    double FrameStep() const { return clock.FrameStep(); }
    // Makes rgbBuffer a conversion target of width x height pixels in RGB24 with rows and
    // padding as swscale needs them (see rgbLinesize), and points rgbFrame's planes at it.
    // False (the old buffer kept) when it cannot be allocated.
    bool AllocateRgbBuffer(int width, int height);

    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    SwsContext* swsContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decodedFrame = nullptr;
    AVFrame* rgbFrame = nullptr;
    // swscale's target: RGB24 rows of rgbLinesize bytes each (more than 3 x the width: rounded
    // up for swscale's vector writes), rgbBufferSize bytes in all, from av_image_alloc, for a
    // picture of rgbWidth x rgbHeight (as stored, before turning).
    std::uint8_t* rgbBuffer = nullptr;
    int rgbBufferSize = 0;
    int rgbLinesize = 0;
    int rgbWidth = 0;
    int rgbHeight = 0;
    // What swsContext converts from (the decoded picture's size and pixel format).
    int sourceWidth = 0;
    int sourceHeight = 0;
    int sourceFormat = -1;

    // The packets sent last: their marks, the clock's numbers for them and their times.
    struct SentPacket {
        std::int64_t serial = 0;
        std::int64_t packet = -1;
        std::int64_t time = kNoTime;
    };
    static constexpr std::size_t kKeptSentPackets = 64;

    std::unique_ptr<DemuxerReports> reports;  // what the demuxer reports while the file is read
    DeclaredEnds declaredEnds;                // what the file's header declares of its end
    std::uint64_t reportsSeen = 0;            // the reports taken so far
    std::deque<SentPacket> sentPackets;
    bool readingEnded = false;      // the demuxer gave its last packet (this reading)
    bool endNoted = false;          // and how the file ended was noted
    bool straysChecked = false;     // the frame table's splices were asked for
    bool tableScanStarted = false;  // the frame table is being read
    std::int64_t nextSerial = 0;    // the mark of the next packet sent
    PacketClock clock;              // the file's times, made continuous
    FrameTimeline timeline;         // since LoadVideo or the last seek
    FrameNumbers numbers;           // frame numbers of times
    ReadingEnd reading;             // how far reading came since LoadVideo or the last seek
    ShownPictures shownPictures;    // which packets show a picture
    TimelineFrame frameTime;        // the time line's view of the frame last received
    TimeSource timeSource = TimeSource::Presentation;
    bool timeSourceKnown = false;  // its first packet with data was read
    bool deliveredAny = false;     // a frame was converted since LoadVideo or the last seek
    bool waitingForKey = false;    // after a seek: no key frame was read yet
    // The stream has an index of every frame (MP4, AVI) when the video is opened, whose
    // entries all lie inside the file, or which covers at least the count a header declares.
    bool frameIndexed = false;

    FrameTableScan frameTableScan;  // the frame table, read on a helper thread
};
