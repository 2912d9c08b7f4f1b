// The clock of a video stream as its file is read: the packets of every stream, in the order the
// demuxer gives them. Shared by the decoder (video/video_decoder.h) and the frame table's scan
// (video/frame_table.h), so that both see the same times. Plain numbers, no FFmpeg types.
//
// Three things the file itself shows, and nothing guessed from how regular its timing is or how
// its bytes are laid out:
//   - Splices. Where a format lets its clock jump (MPEG transport and program streams), the
//     video's time going back (by more than the pictures a decoder reorders) or forward by more
//     than kMostPausedSeconds (recordings joined with `cat`, a camera that restarted its clock, a
//     33-bit wrap FFmpeg did not already undo) is a splice: the times after it are moved so that
//     the first packet after the jump comes one frame (1 / fps) after the last one before it
//     (after a pause in a stream with B-frames the first picture after it may come while the
//     decoding times are still those before: it comes one frame after the latest picture). Not
//     where the demuxer lost its footing just before (the jump is the damage's). In other
//     formats, and for any shorter step, the times are the video's own (a pause, a change of
//     rate). A marked packet in a transport stream may be where recordings were joined with
//     `cat` rather than where packets were lost: the joined file's counters break too. It is a
//     join where the file was cut cleanly there: the packet after the marked one (the first
//     recording's last, which FFmpeg's parser hands out one packet late) decodes without errors
//     and the one after that is a key frame; no frames are lost there, and where the clock steps
//     back there by however little, the new recording goes on one frame after the first.
//   - Damage. Where FFmpeg shows it: the demuxer marked a packet corrupt (a transport stream's
//     broken continuity counter, a packet cut short), it reported in its log that it lost its
//     footing, or a read failed in passing and was tried again (all three given with the packet
//     read); or the decoder made a picture with errors, failed on a packet or gave no picture for
//     one (given afterwards with DamageAt). The video frames the time jump there holds are lost:
//     the frames one step (1 / fps) apart, from the last kHoleWindow presentation times read
//     before the damaged packet to those read from it on (up to kHoleWindow, or, without
//     reordering, until the first picture after it is delivered), that no packet read there
//     holds (B-frames lost with the stretch are shown before pictures read ahead of it; the
//     pictures after it may start with some shown before the first one read). A frame is counted
//     once, also where damaged places follow each other closely. Damage without a time jump (a
//     picture decoded with errors) loses nothing here.
//   - An AVI's index. Where the stream has an index of every picture (slots), a packet takes the
//     time of its place in the index, whatever the demuxer numbered it (it numbers packets on
//     after a damaged stretch it skipped), and the index's pictures passed over between two
//     packets read are lost, exactly; no time jump is measured there. A packet the index does
//     not name keeps the demuxer's numbering.
// Times are in the video stream's time base; "continuous" times are the file's plus the offset
// of the splices before them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "video/frame_timing.h"

// The most frames a decoder reorders: times may run back and forth by as much without a jump.
inline constexpr std::int64_t kReorderedFrames = 16;

// The longest a video's clock may stand still between two frames in a format whose clock may
// jump before a jump forward is taken as a splice (as FFmpeg's own tool takes it).
inline constexpr double kMostPausedSeconds = 10.0;

// The most frames one damaged place is taken to hold; a longer jump there is a damaged
// timestamp, not that many frames.
inline constexpr std::int64_t kMostFramesInAHole = 10000000;

// The presentation times read on each side of a damaged place that tell which frames it held:
// more than a decoder reorders.
inline constexpr std::int64_t kHoleWindow = 16;
// The frames at the outer edges of those reads that are not judged: the pictures a decoder
// reorders may lie just outside them.
inline constexpr double kHoleMargin = 8;

// A picture's entry in an AVI's index: where its packet lies in the file (the byte position
// FFmpeg gives the packet) and its slot, the file's decoding time of it.
struct IndexSlot {
    std::int64_t pos = -1;
    std::int64_t time = kNoTime;
};

// How the file is read.
struct PacketClockSetup {
    int timeBaseNum = 1;  // the video stream's time base
    int timeBaseDen = 25;
    double fps = kDefaultFramesPerSecond;  // the step of lost frames and splices
    bool clockMayJump = false;             // the format allows timestamp discontinuities
    // The reader tells which pictures the decoder made cleanly (PictureOf); without it, a
    // transport stream's join is judged by its key frame alone.
    bool picturesTold = false;
    // The reader reads the whole file before using its splices (the frame table's scan): the
    // first picture after a pause, read before the decoding times jump, is left for it to place
    // (FFmpeg's decoding times tell the pause once they jump).
    bool wholeFileFirst = false;
    // The stream's index of every picture (an AVI's), by position, ascending; null or empty:
    // times as the demuxer gives them.
    std::shared_ptr<const std::vector<IndexSlot>> slots;
};

// A packet read, of any stream.
struct ClockPacket {
    bool video = false;
    std::int64_t pos = -1;       // byte position in the file; -1: not known
    std::int64_t pts = kNoTime;  // video only: the file's times
    std::int64_t dts = kNoTime;
    bool damaged = false;  // the demuxer marked it corrupt
    bool key = false;      // video: a key frame
    // The demuxer reported in its log, since the packet before, that it lost its footing.
    bool afterReport = false;
    // A read failed in passing before this packet and was tried again (the demuxer looked for
    // its footing).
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
    // Reading starts again elsewhere (a seek): the packets read and the damage being measured are
    // forgotten; the splices found so far are kept, and the first packet read takes the offset
    // of the splice before its position.
    void Restart();
    // The splices the frame table's scan found reading the whole file, by byte position: every
    // packet takes the one in force at its position from then on, and none are looked for while
    // reading. (Reading finds a jump only as it comes, and the first picture after a pause in a
    // stream with B-frames comes before the last pictures before it; the scan knows both.) In a
    // format whose clock does not jump they are stray stretches moved back into place
    // (video/stray_times.h).
    void AddSplices(const std::map<std::int64_t, Splice>& splices);
    // The packet's time (presentation, else decoding) strays from the last ones read by more
    // than the pictures a decoder reorders (video/stray_times.h).
    bool Strays(const ClockPacket& packet) const;

    // A packet was read. For a video packet, its continuous times are in *pts and *dts (pass
    // the file's; kNoTime stays kNoTime; an AVI's index slot replaces the demuxer's numbering),
    // and it is numbered LastVideoPacket(). Frames lost before it are taken with TakeLost.
    void Read(const ClockPacket& packet, std::int64_t* pts = nullptr, std::int64_t* dts = nullptr);
    // The number of the last video packet read (0 for the first since Start or Restart); -1
    // before one.
    std::int64_t LastVideoPacket() const { return videoPackets_ - 1; }

    // The decoder showed damage at video packet `packet` (a number LastVideoPacket gave): a
    // picture made with errors (partPicture: what a packet cut short by the file's end gives),
    // a packet it failed on or gave no picture for. Nothing is measured around a packet too long
    // ago.
    void DamageAt(std::int64_t packet, bool partPicture = false);
    // The decoder made the picture of video packet `packet` (a number LastVideoPacket gave),
    // cleanly or not (with errors, or none at all).
    void PictureOf(std::int64_t packet, bool clean);
    // Damage was shown at the last video packet read or after it (the demuxer marked it or a
    // packet after it, the decoder made a picture of it with errors): where reading ended there,
    // the file was cut in it.
    bool DamageAtTheEnd() const { return lastDamaged_ || pendingTrouble_ || pendingLostSync_; }
    // Damage was shown anywhere since Start or Restart.
    bool AnyDamage() const { return firstDamaged_ >= 0; }
    // Damage was shown before the last video packet read (not only where reading ended).
    bool DamageBeforeTheEnd() const { return firstDamaged_ >= 0 && firstDamaged_ < videoPackets_ - 1; }
    // A video packet lay where the AVI's index names none (bytes moved by damage): it kept the
    // demuxer's numbering.
    bool IndexMissed() const { return indexMissed_; }

    // Reading has ended: damage still being measured is measured with the packets read so far;
    // with picturesTold, a place that may be a join waits for the decoder to tell its pictures
    // until decoderDone.
    void Finish(bool decoderDone = true);
    // A picture shown at `time` is about to be delivered by a decoder that gives its pictures in
    // the order it reads them: damage before it is measured now, with the packets read so far
    // (no packet read later is shown before it), so that the picture comes with the frames lost
    // before it.
    void FinishHoleBefore(std::int64_t time);

    // The frames lost since the last call, in the order found.
    std::vector<LostRun> TakeLost();

    // One frame in stream time base units.
    double FrameStep() const { return step_; }
    // The splices found, by the byte position from which each holds.
    const std::map<std::int64_t, Splice>& Splices() const { return splices_; }
    // The stream's times come from an AVI's index.
    bool UsesIndex() const;

private:
    // A video packet read with a time: its number and its continuous presentation time
    // (decoding time without one).
    struct Shown {
        std::int64_t packet = 0;
        std::int64_t time = kNoTime;
    };
    // A damaged place being measured: at video packet `at`, the times read before it and the
    // first ones read from it on (packets up to `last` taken in). A place the demuxer showed and
    // one the decoder showed are measured apart.
    struct Hole {
        std::int64_t at = 0;
        // The damage lies after this packet (the one before `at` where the demuxer reported it
        // before `at`; a marked packet's next, the one FFmpeg's parser handed out late; the
        // decoder's damaged packet itself, which may be cut).
        std::int64_t damageAfter = -1;
        std::int64_t last = -1;  // the last packet taken in
        bool fromDecoder = false;
        bool closed = false;   // takes no more packets in (kHoleWindow past the damage)
        bool inOrder = false;  // closed for a decoder that gives its pictures in reading order
        std::vector<std::int64_t> before;
        std::vector<std::int64_t> after;
        // At a transport stream's marked video packet: its number, and whether the packet two
        // after it is a key frame and the one after it was decoded cleanly (-1: not known yet).
        std::int64_t mark = -1;
        int keyAfter = -1;
        int cleanAfter = -1;
    };

    // A file time made continuous by the splice in force.
    std::int64_t Continuous(std::int64_t time) const;
    // Takes a jump of the clock at this packet as a splice (clockMayJump); afterJoin: the packet
    // starts a recording joined on (any step back is a splice then).
    void FindSplice(const ClockPacket& packet, bool afterJoin = false);

    // The index slot of a video packet: its times, and the slots passed over before it lost.
    void PlaceInIndex(const ClockPacket& packet, std::int64_t* pts, std::int64_t* dts);
    // Starts measuring damage at video packet `packet` (lying after packet `damageAfter`) with
    // the packets read so far, or takes it into a place being measured around it. The place;
    // null where an AVI's index tells the losses.
    Hole* OpenHole(std::int64_t packet, bool fromDecoder, std::int64_t damageAfter);
    // Measures the places whose window is full or closed, once it is known whether they are a
    // join (which loses nothing).
    void FinishFullHoles();
    // Counts the frames a damaged place holds.
    void Measure(const Hole& hole);
    void AddLost(std::int64_t time, std::int64_t count, double step);
    // Damage was shown at video packet `packet`.
    void NoteDamage(std::int64_t packet);
    // Counts a lost frame at `time` unless one was counted within half a step of it.
    bool CountOnce(std::int64_t time);
    // Forgets the oldest frames counted, beyond kKeptCounted.
    void TrimCounted();

    PacketClockSetup setup_;
    double step_ = 1;
    Splice splice_;                           // the splice in force
    std::map<std::int64_t, Splice> splices_;  // byte position -> the splice from there on
    bool placed_ = false;                     // the offset of this reading's position is known
    bool scannedSplices_ = false;             // the splices are the frame table's scan's

    std::int64_t videoPackets_ = 0;   // video packets read since Start or Restart
    bool pendingTrouble_ = false;     // the demuxer showed trouble since the last video packet
    bool pendingLostSync_ = false;    // a read was tried again since the last video packet
    bool pendingFromOthers_ = false;  // another stream's packet showed trouble since then
    std::int64_t lastMark_ = -1;      // the last marked video packet that may be a join

    bool lastDamaged_ = false;
    std::int64_t firstDamaged_ = -1;     // the first video packet damage was shown at
    std::int64_t lastDts_ = kNoTime;    // the last video decoding time read, continuous
    std::int64_t lastPts_ = kNoTime;    // the last video presentation time read, continuous
    std::int64_t lastShown_ = kNoTime;  // the latest continuous presentation time read
    std::deque<Shown> recent_;          // the last video packets read with a time
    bool recentTrimmed_ = false;        // older ones were forgotten
    std::size_t nextSlot_ = 0;          // AVI: the index slot after the last one a packet took
    bool slotFound_ = false;            // a packet took a slot since Start or Restart
    bool indexMissed_ = false;
    std::vector<Hole> holes_;
    std::set<std::int64_t> counted_;  // the latest frames counted lost, by time
    std::vector<LostRun> lost_;
};
