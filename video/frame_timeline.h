// The pictures of one reading of a video stream (from its opening, or from a seek) and their
// times: which time each picture the decoder delivers is shown at, and which frames the file
// promised that no picture filled. The decoder (video/video_decoder.h) feeds it what it sends
// and receives, with the continuous times of video/packet_clock.h; it holds plain numbers, no
// FFmpeg types, so that it can be tested with tables of packets and pictures.
//
// A picture's time comes from the file, by what the container stores (TimeSource):
//   - Presentation: the picture's own presentation time, which the decoder carries over from its
//     packet whatever the order it decodes in (MP4, Matroska, WebM, MPEG streams, ...);
//   - Decoding: the container stores decoding times only (AVI: one frame a packet, in decoding
//     order, each packet one slot of the video's time). A decoder takes a packet and gives at
//     most one picture, the pictures in the order they are shown: the picture the decoder gives
//     when it decodes a packet is the one shown at the slot of the packet `delay` packets earlier,
//     where delay is the decoder's reorder delay (the pictures it holds back). FFmpeg tells which
//     packet's decoding gave a picture (its pkt_dts), for any number of decoding threads;
//     pictures it still holds at the end come for the slots after the last packet.
//   - None: no times at all (a raw stream); pictures follow one another without a time.
// No two pictures delivered share a time and times strictly increase: a picture whose time is
// not after the last one delivered (a decoder recovering from damage puts out a late picture) is
// not delivered.
//
// A frame is lost when a packet that shows a picture was sent and no picture came of it
// (packets that show none of their own, VP8's invisible frames or MPEG-4's not-coded VOPs, are
// not entered: video/shown_pictures.h):
//   - Presentation: its time is still open when a picture of a later time is delivered, or when
//     the decoder ends. Packets that share a time are one frame.
//   - Decoding: the decoding of the packet `delay` after it gave no picture, or the decoder
//     ended first.
//   - a packet without any time: once a packet sent kMostReorderedFrames later has given its
//     picture, or at the decoder's end.
// Frames the file shows lost otherwise (a damaged stretch the demuxer passed over, a file cut
// short) are entered with Lose.
// After a seek, frames before the time asked for are the run-up to it, never lost.
//
// One thread at a time. Memory and time grow with the packets a decoder holds, not with the
// length of the video.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "video/frame_timing.h"
#include "video/packet_clock.h"

// The most pictures a decoder holds back to put them in presentation order: H.264 and H.265
// keep at most 16.
inline constexpr std::int64_t kMostReorderedFrames = 16;

enum class TimeSource { Presentation, Decoding, None };

// The time source of a stream from its first packet that holds data: a presentation time
// gives Presentation, else a decoding time Decoding, else None.
TimeSource TimeSourceOf(std::int64_t firstPts, std::int64_t firstDts);

// Frames lost at one place: `count` frames, the first at `time` and each `step` after it (stream
// time base); without a time (timed false) `count` frames after the picture delivered last.
struct LostFrames {
    bool timed = true;
    // One packet read that gave no picture (time: its own), not frames no packet was read of.
    bool packet = false;
    std::int64_t time = kNoTime;
    std::int64_t count = 0;
    double step = 0;
};

// A picture the decoder delivered, as the time line places it.
struct TimelineFrame {
    bool deliver = true;  // false: not after the last picture delivered; it is not shown
    bool timed = false;   // it has a time
    std::int64_t time = kNoTime;
};

class FrameTimeline {
public:
    // Starts a reading. step: one frame in stream time base units (the place of frames lost
    // after the last packet). runUpBefore: a seek's target time, before which frames are the
    // run-up (kNoTime: reading from the start).
    void Start(TimeSource source, double step, std::int64_t runUpBefore = kNoTime);

    // A packet that shows a picture was sent to the decoder, marked with `serial` (increasing in
    // sending order), with its continuous times.
    void Sent(std::int64_t serial, std::int64_t pts, std::int64_t dts);

    // The decoder delivered a picture: the mark of the packet it was made from, its presentation
    // time, the decoding time of the packet whose decoding gave it (kNoTime at the decoder's
    // end), and the decoder's reorder delay in pictures. Counts the frames it shows lost.
    TimelineFrame Received(std::int64_t serial, std::int64_t framePts, std::int64_t releasedBy, int reorderDelay);

    // The times sent whose picture has not come and that a picture at `time` would show lost
    // (Presentation): asked before Received, so that damage around them is measured first.
    std::vector<std::int64_t> OpenBefore(std::int64_t time) const;

    // The decoder has given its last picture: every frame still open is lost.
    void Ended();

    // Frames lost that the file shows otherwise (a damaged stretch): counted once a picture of a
    // later time is delivered (at once when one was), or when the decoder ends.
    void Lose(const LostRun& run);

    // The losses found since the last call, in the order found.
    std::vector<LostFrames> TakeLost();
    // Frames lost since Start.
    std::int64_t Lost() const { return lost_; }
    // The time of the last picture delivered; kNoTime before.
    std::int64_t LastTime() const { return lastTime_; }

private:
    struct Slot {
        std::int64_t index = 0;  // place among the packets sent that show a picture
        std::int64_t dts = kNoTime;
    };

    void LoseTime(std::int64_t time);
    void LoseRun(const LostRun& run);
    // Loses the open times and holes before `time`, in time order.
    void LoseOpenBefore(std::int64_t time);
    void LoseWithoutTime(std::int64_t count);
    bool IsRunUp(std::int64_t time) const;
    TimelineFrame Deliver(std::int64_t time);
    TimelineFrame ReceivedByDecoding(std::int64_t releasedBy, int reorderDelay);
    void LoseSlotsBefore(std::int64_t index);

    TimeSource source_ = TimeSource::Presentation;
    double step_ = 1;
    std::int64_t runUpBefore_ = kNoTime;

    // Presentation: the times sent whose picture has not come.
    std::map<std::int64_t, int> open_;
    // Frames lost that the file shows otherwise, by their first time, until a later picture.
    std::multimap<std::int64_t, LostRun> holes_;
    // Packets without a time whose picture has not come: their marks, in sending order.
    std::deque<std::int64_t> untimed_;
    // Decoding: the packets sent, in order (index, decoding time), from the first not yet
    // placed; sentCount_ packets in all; the index of the slot of the last picture placed.
    std::deque<Slot> slots_;
    std::int64_t sentCount_ = 0;
    std::int64_t lastPlaced_ = -1;
    std::int64_t flushed_ = 0;             // pictures given at the decoder's end
    std::int64_t lastSlotTime_ = kNoTime;  // the decoding time of the last packet sent

    std::int64_t lastTime_ = kNoTime;
    std::int64_t lost_ = 0;
    std::vector<LostFrames> found_;
};
