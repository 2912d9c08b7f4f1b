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
//     (1 / fps) after the last one before it (after a pause in a stream with B-frames the first
//     picture after it may come while the decoding times are still those before: it comes one
//     frame after the latest picture). In other formats, and for any shorter step, the times
//     are the video's own (a pause, a change of rate).
//   - Damaged stretches. In a file read in file order (not through an index of every frame), a
//     packet of any stream that starts past bytes no packet covered (more than the container
//     leaves of its own accord) is where the demuxer skipped a damaged stretch. A transport
//     stream says so itself instead (its bytes between packets are null and table packets of any
//     length): the demuxer marks the video packet it was gathering when a continuity counter
//     broke or the error indicator was set, and the stretch lies after it; or a read fails in
//     passing while the demuxer looks for its footing. The video frames the time jump there
//     holds are lost: the frames one step (1 / fps) apart, from the last
//     kHoleWindow presentation times read before the stretch to those read after it (up to
//     kHoleWindow, or, without reordering, until the first picture after it is delivered), that
//     no packet read there holds (B-frames lost with the stretch are shown before pictures read ahead of it; the
//     pictures after it may start with some shown before the first one read). A frame is
//     counted once, also where stretches follow each other closely.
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
// program stream's packs, navigation and padding packets (kSkippedMpegBytes), the headers of a
// fragmented MP4's fragments (kSkippedFragmentBytes).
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
    // The demuxer marks the packets of a damaged stretch (a transport stream's continuity
    // counters); the bytes between packets say nothing.
    bool damageMarked = false;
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
    bool damaged = false;  // video: the demuxer marked it corrupt (where it marks damage)
    // The demuxer lost the file's structure before this packet and found it again (a read that
    // failed in passing, tried again): a damaged stretch, as skipped bytes are.
    bool afterLostSync = false;
};

// Where the clock jumped, the times from there on: the file's times plus `offset`; after a jump
// forward only those from `from` on (the decoding times of pictures read before the jump may
// follow it), the ones before it plus `before`.
struct Splice {
    std::int64_t offset = 0;
    std::int64_t from = kNoTime;  // kNoTime: every time
    std::int64_t before = 0;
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
    // Splices found elsewhere (by the frame table's scan), by byte position.
    void AddSplices(const std::map<std::int64_t, Splice>& splices);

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
    // The splices found, by the byte position from which each holds.
    const std::map<std::int64_t, Splice>& Splices() const { return splices_; }

private:
    // A stretch of skipped bytes being measured: the presentation times read before it and the
    // first ones read after it.
    struct Hole {
        bool open = false;
        std::vector<std::int64_t> before;
        std::vector<std::int64_t> after;
    };

    // A file time made continuous by the splice in force.
    std::int64_t Continuous(std::int64_t time) const;
    // Takes a jump of the clock at this packet as a splice (clockMayJump, no bytes skipped).
    void FindSplice(const ClockPacket& packet);
    // Counts the frames the hole being measured holds.
    void FinishHole();

    PacketClockSetup setup_;
    double step_ = 1;
    Splice splice_;                          // the splice in force
    std::map<std::int64_t, Splice> splices_;  // byte position -> the splice from there on
    bool placed_ = false;                           // the offset of this reading's position is known

    std::int64_t coveredEnd_ = -1;  // the end of the bytes the packets read so far cover
    bool skipped_ = false;          // bytes were skipped since the last video packet
    bool markedBefore_ = false;     // the last video packet was marked damaged
    std::int64_t lastDts_ = kNoTime;      // the last video decoding time read, continuous
    std::int64_t lastPts_ = kNoTime;      // the last video presentation time read, continuous
    std::int64_t lastShown_ = kNoTime;    // the latest continuous presentation time read
    std::deque<std::int64_t> recent_;     // the last kHoleWindow presentation times read
    double countedTo_ = 0;                // the latest frame counted lost (with anyCounted_)
    bool anyCounted_ = false;
    Hole hole_;
    std::vector<LostRun> lost_;
};
