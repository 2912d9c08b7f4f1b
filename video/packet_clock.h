// The clock of a video stream as its file is read: the packets of every stream, in the order the
// demuxer gives them. Shared by the decoder (video/video_decoder.h) and the frame table's scan
// (video/frame_table.h), so that both see the same times. Plain numbers, no FFmpeg types.
//
// Two things the file itself shows, and nothing guessed from how regular its timing is:
//   - Splices. Where a format lets its clock jump (MPEG transport and program streams), the
//     video's time going back (by more than the pictures a decoder reorders) or forward by more
//     than kMostPausedSeconds while the file's bytes are whole (recordings joined with `cat`, a
//     camera that restarted its clock, a 33-bit wrap FFmpeg did not already undo) is a splice:
//     the times after it are moved so that the first packet after the jump comes one frame
//     (1 / fps) after the last one before it. In other formats, and for any shorter step, the
//     times are the video's own (a pause, a change of rate).
//   - Skipped bytes. In a file read in file order (not through an index of every frame), a
//     packet of any stream that starts past bytes no packet covered (more than the container
//     leaves of its own accord) is where the demuxer skipped a damaged stretch. The video frames
//     its time jump holds are lost there: the frames one step (1 / fps) apart, from the last
//     kHoleWindow presentation times read before the stretch to those read after it (up to
//     kHoleWindow, or, without reordering, until the first picture after it is delivered), that
//     no packet read there holds (B-frames lost with the stretch are shown before pictures read ahead of it; the
//     pictures after it may start with some shown before the first one read).
// Times are in the video stream's time base; "continuous" times are the file's plus the offset
// of the splices before them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "video/frame_timing.h"

// A gap of uncovered bytes up to this size is the container's own, not damage: Matroska's block
// and cluster headers (healthy files leave some 25 bytes between packets at most), an MPEG
// stream's tables and padding (under a kilobyte in healthy transport streams; kSkippedMpegBytes),
// the headers of a fragmented MP4's fragments (kSkippedFragmentBytes).
inline constexpr std::int64_t kSkippedBytes = 1024;
inline constexpr std::int64_t kSkippedMpegBytes = 8192;
inline constexpr std::int64_t kSkippedFragmentBytes = 65536;

// The longest a video's clock may stand still between two frames in a format whose clock may
// jump before a jump forward is taken as a splice (as FFmpeg's own tool takes it).
inline constexpr double kMostPausedSeconds = 10.0;

// The most frames one stretch of skipped bytes is taken to hold; a longer jump after skipped
// bytes is a damaged timestamp, not that many frames.
inline constexpr std::int64_t kMostFramesInAHole = 10000000;

// The presentation times read on each side of a stretch of skipped bytes that tell which frames
// it held: more than a decoder reorders.
inline constexpr std::int64_t kHoleWindow = 16;
// The frames at the outer edges of those reads that are not judged: the pictures a decoder
// reorders may lie just outside them.
inline constexpr double kHoleMargin = 8;

// How the file is read.
struct PacketClockSetup {
    int timeBaseNum = 1;  // the video stream's time base
    int timeBaseDen = 25;
    double fps = kDefaultFramesPerSecond;  // the step of lost frames and splices
    bool clockMayJump = false;             // the format allows timestamp discontinuities
    bool readInFileOrder = true;           // packets come in file order, not through an index
    // The file's bytes are 188-byte transport packets with 4-byte headers: a packet of n bytes
    // covers more than n bytes of the file.
    bool transportPackets = false;
    // The most bytes the container leaves between packets of its own accord.
    std::int64_t skippedBytes = kSkippedBytes;
};

// A packet read, of any stream.
struct ClockPacket {
    bool video = false;
    std::int64_t pos = -1;  // byte position in the file; -1: not known
    std::int64_t size = 0;
    std::int64_t pts = kNoTime;  // video only: the file's times
    std::int64_t dts = kNoTime;
};

// Frames lost at one place: `count` frames, the first at `time`, each `step` after the one
// before (stream time base).
struct LostRun {
    std::int64_t time = kNoTime;
    std::int64_t count = 0;
    double step = 0;
};

class PacketClock {
public:
    // A new file.
    void Start(const PacketClockSetup& setup);
    // Reading starts again elsewhere (a seek): the bytes covered and the last time read are
    // forgotten; the splices found so far are kept, and the first packet read takes the offset
    // of the splice before its position.
    void Restart();
    // Splices found elsewhere (by the frame table's scan): from byte position, the offset.
    void AddSplices(const std::map<std::int64_t, std::int64_t>& offsets);

    // A packet was read. For a video packet, its continuous times are in *pts and *dts (pass
    // the file's; kNoTime stays kNoTime). Frames lost before it are taken with TakeLost.
    void Read(const ClockPacket& packet, std::int64_t* pts = nullptr, std::int64_t* dts = nullptr);

    // Reading has ended: a stretch of skipped bytes still being measured is measured with the
    // packets read so far.
    void Finish();
    // A picture shown at `time` is about to be delivered by a decoder that gives its pictures in
    // the order it reads them: a stretch of skipped bytes before it is measured now, with the
    // packets read so far (no packet read later is shown before it), so that the picture comes
    // with the frames lost before it.
    void FinishHoleBefore(std::int64_t time);

    // The frames lost since the last call, in the order found.
    std::vector<LostRun> TakeLost();

    // One frame in stream time base units.
    double FrameStep() const { return step_; }
    // The splices found: from byte position, the offset added to the file's times.
    const std::map<std::int64_t, std::int64_t>& Splices() const { return splices_; }
    // The offset now in force.
    std::int64_t Offset() const { return offset_; }

private:
    // A stretch of skipped bytes being measured: the presentation times read before it and the
    // first ones read after it.
    struct Hole {
        bool open = false;
        std::vector<std::int64_t> before;
        std::vector<std::int64_t> after;
    };

    std::int64_t Span(std::int64_t size) const;
    // Counts the frames the hole being measured holds.
    void FinishHole();

    PacketClockSetup setup_;
    double step_ = 1;
    std::int64_t offset_ = 0;
    std::map<std::int64_t, std::int64_t> splices_;  // byte position -> offset from there on
    bool placed_ = false;                           // the offset of this reading's position is known

    std::int64_t coveredEnd_ = -1;  // the end of the bytes the packets read so far cover
    bool skipped_ = false;          // bytes were skipped since the last video packet
    std::int64_t lastDts_ = kNoTime;      // the last video decoding time read, the file's
    std::int64_t lastPts_ = kNoTime;      // the last video presentation time read, the file's
    std::int64_t lastShown_ = kNoTime;    // the latest continuous presentation time read
    std::deque<std::int64_t> recent_;     // the last kHoleWindow presentation times read
    Hole hole_;
    std::vector<LostRun> lost_;
};
