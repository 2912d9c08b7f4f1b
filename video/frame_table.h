// Frame numbers. A frame's number is its time at the frame rate, counted from the number of the
// first frame (its own time times the frame rate, so a stream that starts at 2 s at 25 fps starts
// at frame 50; 0 for a stream that starts before 0): for evenly spaced video, however damaged, a
// frame lost leaves its number free. Where that would give two frames one number (spacing that
// is uneven: phone video, a rate that changes, frames left out), a frame's number is its place
// among the frames the video holds, in the order they are shown: the pictures of its packets and
// the frames it lost (a damaged stretch, a file cut short: video/packet_clock.h,
// video/ffmpeg/stream_reading.h). Either way no two pictures share a number, and a number names
// the same picture however the decoder got there.
//
// Which numbering a video has needs the times of all its frames: a table of them comes from one
// reading of the whole file's packets, without decoding, on a helper thread (FrameTableScan),
// while the player already shows the first frame. Until it is there, numbers are the times at the
// frame rate (FrameNumbers).
// GUI-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "video/frame_timeline.h"
#include "video/packet_clock.h"
#include "video/shown_pictures.h"

class HelperThreads;

// A key frame's packet: where reading can start.
struct KeyPacket {
    std::int64_t pos = -1;        // byte position
    std::int64_t time = kNoTime;  // its continuous presentation time (decoding time without one)
};

// Every frame of a video, as one reading of its packets found them.
struct FrameTable {
    // The pictures of its packets: continuous times, increasing, stream time base.
    std::vector<std::int64_t> times;
    // The frames it lost, as runs (never a frame each: a damaged file may claim any number),
    // by time, apart from each other and from `times`.
    std::vector<LostRun> lost;
    std::int64_t firstNumber = 0;  // the number of the first frame (of times or lost)
    // Where the file's clock jumped (a transport stream's joined recordings), or where stretches
    // whose times strayed were moved back into place (video/stray_times.h), by byte position;
    // and its key frames, for seeking by position there.
    std::map<std::int64_t, Splice> splices;
    std::vector<KeyPacket> keys;
};

// The number of the frame at `time` when the numbers start at a stream's first time: that time
// in seconds times fps, rounded (halves to even); 0 for a time before 0.
std::int64_t FirstFrameNumber(std::int64_t time, int timeBaseNum, int timeBaseDen, double fps);

// Numbers of frames and their times: at the frame rate, or, where a frame table shows that two
// frames would share a number, from their places in the table.
class FrameNumbers {
public:
    // Numbers at the frame rate: the frame at `firstTime` is `firstNumber`, each `step` (stream
    // time base) one further. Forgets any table.
    void Estimate(std::int64_t firstTime, std::int64_t firstNumber, double step);
    // From now on the table's frames: numbered at the frame rate (step as given to Estimate) from
    // the table's first frame when no two of its frames get one number so, else by their places.
    void Use(FrameTable table);
    bool HasTable() const { return hasTable_; }
    // The frames are numbered by their places in the table.
    bool ByPlaces() const { return byPlaces_; }
    const FrameTable& Table() const { return table_; }

    // The number of the frame at `time`: at the frame rate its place on that grid (halves to
    // even); by places the first frame of the table (picture or lost) at or after it (one past
    // the last for a later time). kNoTime gives FirstNumber().
    std::int64_t Number(std::int64_t time) const;
    // The time of frame `number` (with a table clamped to the frames there are).
    std::int64_t TimeOf(std::int64_t number) const;
    // The numbers the table's frames span (first to last); 0 without a table.
    std::int64_t Count() const;
    std::int64_t FirstNumber() const { return hasTable_ ? table_.firstNumber : firstNumber_; }
    // The time of the picture after the one at `time` in the table (lost frames are passed
    // over: the picture shown stays until the next one); kNoTime without a table or after the
    // last.
    std::int64_t NextTime(std::int64_t time) const;

private:
    // The lost frames shown before `time`.
    std::int64_t LostBefore(std::int64_t time) const;
    // The time of the lost frame `index` (from 0, in time order).
    std::int64_t LostTime(std::int64_t index) const;
    // The time of the first and of the last frame of the table.
    std::int64_t FirstTableTime() const;
    std::int64_t LastTableTime() const;
    // The frames of the table, pictures and lost ones.
    std::int64_t TableFrames() const;

    bool hasTable_ = false;
    bool byPlaces_ = false;
    FrameTable table_;
    std::vector<std::int64_t> lostEnds_;  // lost frames in table_.lost[0..i], for each i
    std::int64_t firstTime_ = 0;
    std::int64_t firstNumber_ = 0;
    double step_ = 1;
};

// How to read the frames of a video: what the decoder found when it opened it.
struct FrameTableSetup {
    std::string path;  // UTF-8; opened as the decoder opens it (video/ffmpeg/local_input.h)
    int streamIndex = -1;
    double fps = kDefaultFramesPerSecond;
    TimeSource source = TimeSource::Presentation;
    bool frameIndexed = false;  // the stream has an index of every frame (MP4, AVI)
    PictureCodec codec = PictureCodec::Other;
    long long maxPixels = 0;  // the largest picture probing decodes (0: FFmpeg's own limit)
};

// Reads a video's packets once on a helper thread and makes its frame table.
class FrameTableScan {
public:
    FrameTableScan();
    ~FrameTableScan();  // Cancel
    FrameTableScan(const FrameTableScan&) = delete;
    FrameTableScan& operator=(const FrameTableScan&) = delete;

    // Cancels a running scan, then reads the video on a helper thread. `done` is called on that
    // thread once the table is there (not after Cancel, not when the file could not be read to
    // its end or holds no frame). When no helper thread can be started, Wait reads it instead.
    void Start(const FrameTableSetup& setup, std::function<void()> done);
    // Stops a running scan and waits for its thread; the table is forgotten.
    void Cancel();
    // Waits until the table is there or the scan failed (reading it on this thread when no
    // helper thread was started). Nothing when no scan was started.
    void Wait();
    // True once the table is there. Any thread.
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // Moves the table out, once Ready (on the owner's thread); afterwards Ready is false.
    bool Take(FrameTable& table);
    // A copy of the table's splices, once Ready and before it is taken (on the owner's thread).
    bool Splices(std::map<std::int64_t, Splice>& splices) const;

private:
    void Run();

    FrameTableSetup setup_;
    std::function<void()> done_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> ready_{false};
    FrameTable table_;
    bool ran_ = false;  // Run was made (on the helper or by Wait); the owner's thread only
    std::unique_ptr<HelperThreads> thread_;
};
