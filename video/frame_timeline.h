// The time line of a video stream as the decoder meets it: which frames the file promises,
// which pictures the decoder delivers, and so which frames are lost and where. The decoder
// (video/video_decoder.h) feeds it what it reads, sends and receives; it holds plain numbers,
// no FFmpeg types, so that it can be tested with tables of packet and frame times.
//
// A frame's number is its place in the video's time (video/frame_timing.h), never a count of
// the frames before it. How a frame's time is found depends on what the container stores,
// which the first packet sent after Start tells:
//   - presentation times (MP4, Matroska, WebM, MPEG streams): the frame's own time, else its
//     packet's, else FFmpeg's best-effort guess;
//   - decoding times only (AVI: one frame a packet, stored in decoding order, one time step
//     apart): the decoder puts its pictures out in presentation order, so the k-th picture out
//     takes the k-th earliest time of the packets sent; its own packet's time where the decoder
//     does not reorder;
//   - no times at all (a raw stream): the frame has no number of its own.
//
// A frame is lost when a time the file promises is filled by no picture:
//   - a packet sent with a time (a slot): lost once a picture of a later time has come out, or
//     at the decoder's end. Packets that share a time are one slot (an invisible VP8 frame
//     carries the time of the frame shown after it); a packet that shows no picture of its own
//     (an edit list's run-up, an invisible frame, a not-coded VOP: TimelinePacket::showsFrame)
//     promises nothing;
//   - a jump in the stream's times that its frame durations do not explain (the demuxer skipped
//     a damaged stretch of a WebM; a parser took two frames for one packet): as many frames as
//     the jump holds, lost like slots at that place. Jumps are judged only where every step
//     before was one frame duration: a variable-rate stream, whose steps are uneven by nature,
//     is never judged; nor is a stream with an index of every frame (MP4, AVI), where a step of
//     two frames is a frame the recorder dropped on purpose;
//   - a packet without a time: lost once a packet sent more than kMostReorderedFrames later has
//     given its picture, or at the decoder's end. It has no number.
// After a seek, the slots before the frame asked for are the run-up to it, not losses. Should a
// picture come after all for a slot counted lost (a decoder that put its pictures out of order),
// the count is taken back.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <vector>

// "No time", as FFmpeg's AV_NOPTS_VALUE.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// The most pictures a decoder holds back to put them in presentation order: H.264 and H.265
// keep at most 16.
inline constexpr std::int64_t kMostReorderedFrames = 16;

// One packet of the video stream. Times in the stream's time base.
struct TimelinePacket {
    std::int64_t pts = kNoTime;  // presentation time
    std::int64_t dts = kNoTime;  // decoding time
    std::int64_t duration = 0;   // 0: not known
    bool showsFrame = true;      // false: decoded without a picture of its own to show
};

// Frames lost at one place: `count` frames numbered first, first + 1, ...; without numbers
// (numbered false: frames without a time) `count` frames after the frame numbered `after`
// (kNoTime: before the first picture).
struct LostFrames {
    bool numbered = true;
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::int64_t after = kNoTime;
};

// A picture the decoder delivered: its time (stream time base) and number, when it has them.
struct TimelineFrame {
    bool timed = false;
    std::int64_t time = kNoTime;
    std::int64_t number = 0;
};

class FrameTimeline {
public:
    // Starts a new reading: a new video, or a seek to the frame numbered seekTarget (seeking
    // true), before which slots are the run-up. Frame numbers are times in seconds (time base
    // timeBaseNum / timeBaseDen) times fps. judgeJumps false: the stream has an index of every
    // frame, and a jump in its times is no loss.
    void Start(int timeBaseNum, int timeBaseDen, double fps, bool judgeJumps, bool seeking = false,
               std::int64_t seekTarget = 0);

    // A packet of the stream was read (every one, in reading order, also those not sent to the
    // decoder: empty ones, those of an edit list's run-up).
    void Read(const TimelinePacket& packet);

    // A packet read was sent to the decoder, marked with `serial` (increasing in sending order;
    // the decoder hands the mark on to the picture it makes from it).
    void Sent(std::int64_t serial, const TimelinePacket& packet);

    // The decoder delivered a picture made from the packet marked `serial` (a mark never sent:
    // unknown), with its own presentation time and FFmpeg's best-effort guess (kNoTime when
    // unset). decoderReorders: the decoder may put pictures out in another order than it takes
    // packets (its reorder delay is above 0). Counts the frames this picture shows lost.
    TimelineFrame Received(std::int64_t serial, std::int64_t framePts, std::int64_t bestEffort, bool decoderReorders);

    // The decoder has given its last picture: every promise still open is lost.
    void Ended();

    // The losses found since the last call, in the order found; consecutive numbers found
    // together make one entry.
    std::vector<LostFrames> TakeLost();

    // Frames lost since Start (taken back ones not counted).
    std::int64_t Lost() const { return lost_; }
    // Pictures delivered since Start.
    std::int64_t Delivered() const { return delivered_; }
    // Of the packets read since Start: whether any had a time; the latest decoding time (else
    // presentation time) read; the latest presentation end (time + duration; the time alone
    // when the duration is unknown). kNoTime before.
    bool ReadAny() const { return readAny_; }
    std::int64_t LastReadDts() const { return lastReadDts_; }
    std::int64_t LastReadEnd() const { return lastReadEnd_; }
    // The latest presentation time (else decoding time) read; kNoTime before.
    std::int64_t LastReadPts() const { return lastReadPts_; }
    // The duration of the stream's frames as its steps show them (0 until two timed packets
    // one duration apart were read).
    std::int64_t FrameDuration() const { return frameDuration_; }
    // The number of a time.
    std::int64_t Number(std::int64_t time) const;

private:
    enum class Clock { Unknown, Presentation, Decoding, None };
    struct Waiting {
        std::int64_t serial = 0;
        std::int64_t time = kNoTime;  // its slot; kNoTime: a packet without a time
    };
    struct Jump {
        std::int64_t frames = 0;
        std::int64_t step = 0;  // one frame's duration there
    };

    TimelineFrame Deliver(std::int64_t time);
    // The slot at `time` is lost (unless it is run-up); one packet waiting for it goes.
    void LoseSlot(std::int64_t time);
    void LoseJump(std::int64_t start, const Jump& jump);
    void LoseWithoutTime(std::int64_t count);
    void LoseNumbered(std::int64_t first, std::int64_t count);
    bool IsRunUp(std::int64_t time) const;
    void EraseWaitingAt(std::int64_t time, bool all);
    void RememberLost(std::int64_t key, bool bySerial);
    bool TakeBack(std::int64_t key, bool bySerial);

    int timeBaseNum_ = 1;
    int timeBaseDen_ = 25;
    double fps_ = 25.0;
    bool judgeJumps_ = true;
    bool seeking_ = false;
    std::int64_t seekTarget_ = 0;
    Clock clock_ = Clock::Unknown;

    std::deque<Waiting> waiting_;         // packets sent whose picture has not come, in order
    std::map<std::int64_t, int> slots_;   // open slots: time -> packets promising it
    std::map<std::int64_t, Jump> jumps_;  // unexplained jumps: start time -> frames
    std::int64_t lastTime_ = kNoTime;     // the latest time delivered
    std::int64_t lastNumber_ = kNoTime;   // the number of the latest numbered picture
    std::int64_t delivered_ = 0;
    std::int64_t lost_ = 0;
    std::vector<LostFrames> found_;         // not yet taken
    std::deque<std::int64_t> lostTimes_;    // recently lost slots, in case a picture comes
    std::deque<std::int64_t> lostSerials_;  // the same for packets without a time

    // Reading.
    bool readAny_ = false;
    std::int64_t lastReadDts_ = kNoTime;
    std::int64_t lastReadEnd_ = kNoTime;
    std::int64_t lastReadPts_ = kNoTime;
    std::int64_t stepFrom_ = kNoTime;  // decoding time of the last packet read with one
    std::int64_t stepDuration_ = 0;    // its duration
    std::int64_t steadySteps_ = 0;     // steps of one duration so far
    bool uneven_ = false;              // a step of another length was seen: jumps are not judged
    std::int64_t frameDuration_ = 0;
};
