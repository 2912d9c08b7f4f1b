// MDD point cache: per-frame vertex positions of a tracked face, written as the binary
// point-cache file that 3D software plays back as vertex animation of a mesh with the same
// vertex order.
//
// Contents
//   MddFrameInput    one frame as the caller fills it
//   MddFrameStore    collects frames (AddFrame) and writes the file (Write)
//   MddTime          the time written for a frame number
//
// File layout, every number big-endian, no header beyond the two counts, no padding:
//   offset 0           int32   frame count F (stored frames)
//   offset 4           int32   point count P
//   offset 8           F x float32   time of each frame in stored order, seconds (the frame's
//                                    own time; frame number / rate when it has none)
//   offset 8 + 4F      F x P x 3 x float32   per frame, per point in index order: x, y, z
// The file is 8 + 4F + 12PF bytes long. Positions are rounded to the nearest float when a frame
// is stored.
//
// Where the frames wait for Write:
//   a store made for its file   (MddFrameStore(rate, path), the video tracking) writes each
//     frame's positions, as the file holds them, into the temporary file that will replace the
//     file (core/atomic_file.h) as the frame is stored; it keeps 4 bytes a frame in memory (its
//     time), whatever the length of the video. Write puts the counts and the times in before
//     the positions, moving them back in place (no second copy on the disk), and renames the
//     temporary file over the file. Where the atomic writer writes an existing file in place
//     instead (its rule 4: a file with other hard links, in a folder that may not be written,
//     or whose owner cannot be given back), it holds the bytes in memory until Write.
//   any other store             keeps the positions in memory as floats (5.6 KB a frame of 468
//     points) and may write them to any number of files, any number of times.
//
// GUI-free; nothing here logs or shows anything. Used on one thread at a time.
#pragma once

#include "core/atomic_file.h"

#include <limits>
#include <string>
#include <vector>

// One frame as the caller fills it: one entry of x, y and z per point, in vertex order.
struct MddFrameInput {
    std::vector<double> x, y, z;
    int frameNumber = 0;  // video frame number
    // The frame's time in seconds, as the video shows it; NaN: frameNumber / rate.
    double time = std::numeric_limits<double>::quiet_NaN();
};

// Frame rate used when the video's own rate is unknown (not positive or not finite).
inline constexpr double kMddDefaultFramesPerSecond = 25.0;

// The time MDD stores for a frame: frameNumber / framesPerSecond divided in double precision,
// then rounded to the nearest float. framesPerSecond must be positive and finite.
float MddTime(int frameNumber, double framesPerSecond);

class MddFrameStore {
public:
    // A store that keeps its frames in memory; frames without a time of their own are at frame
    // number / framesPerSecond. Pass the video's frame rate; a rate that is not positive and
    // finite (unknown) becomes 25.
    explicit MddFrameStore(double framesPerSecond = kMddDefaultFramesPerSecond);
    // A store made for the file at path (UTF-8): the positions of each frame go into the file's
    // temporary file as the frame is stored, and Write(path) puts the file in place. Nothing is
    // made before the first frame is stored; the first frame makes the missing parent folders
    // and the temporary file (see Write for both). A store destroyed before it wrote its file
    // removes its temporary file and leaves the file as it was.
    MddFrameStore(double framesPerSecond, std::string path);

    // Stores frame, its positions rounded to the nearest float, after the frames already stored
    // (never sorted). Refused, with the store unchanged, the result false and *error (when
    // given) set, when:
    //   x, y, z differ in size       "Frame %d: x/y/z arrays have different sizes."
    //   the frame has no points      "Frame %d has no points."
    //   P differs from the first     "Frame %d has %u points, but previous frames have %u points."
    //   stored frame's point count
    // Frames without points (a video frame where no face was found) are left out, so the first
    // frame with points fixes the point count.
    // A store made for its file also fails when its temporary file cannot be made or written
    // (a full disk), with Write's messages ("Could not create file: ...", "Error while writing
    // MDD data: ..."): the temporary file is removed at once, the file stays as it was, and from
    // then on failure() holds the message, which every later AddFrame and Write give.
    bool AddFrame(const MddFrameInput& frame, std::string* error = nullptr);

    // Writes every stored frame to path (UTF-8). Missing parent folders are made first
    // (permissions 0777 before the umask). The data goes through the atomic writer
    // (core/atomic_file.h), so a failure leaves an existing file as it was; an existing target
    // keeps its permission bits and a symbolic link's target is replaced.
    // Returns false with *error (when given) set to:
    //   no frame stored              "No frames have been added."
    //   counts too large for int32   "Too many frames or points for an MDD file."
    //   the file may not be written  "Could not create file: " + path + " (" + cause + ")"
    //   (no folder, a folder in the way, a read-only file)
    //   writing or replacing fails   "Error while writing MDD data: " + path + " (" + cause + ")"
    // where cause is the system's reason ("Permission denied"). A folder that cannot be made is
    // not logged by the toolkit: its failure is this error.
    // No file is created in the first two cases.
    // A store made for its file writes that file once: path must be the store's path (another
    // is refused, "Could not create file: " + path + " (the frames are kept for " + its path +
    // ")"); its temporary file is gone afterwards. Written, the store is empty again (a second
    // Write: "No frames have been added."); failed, it gives the failure from then on.
    bool Write(const std::string& path, std::string* error = nullptr);

    // Frames stored.
    size_t frameCount() const { return times_.size(); }
    // Points every frame must have: 0 until the first frame is stored, then its point count.
    size_t pointCount() const { return pointCount_; }
    // Frame rate of the times of frames without one of their own (positive and finite).
    double framesPerSecond() const { return framesPerSecond_; }
    // The file's time of each stored frame, in stored order.
    const std::vector<float>& times() const { return times_; }
    // The stored positions of a store that keeps its frames in memory: 3P floats a frame, in
    // stored order, the values the file holds. Empty for a store made for its file.
    const std::vector<float>& positions() const { return positions_; }
    // Why the temporary file of a store made for its file could not be made or written (the
    // message AddFrame gave); empty while nothing failed.
    const std::string& failure() const { return failure_; }

private:
    bool Fail(std::string message, std::string* error);

    double framesPerSecond_;
    bool inFile_ = false;  // made for its file: the positions go to path_ as the frames come
    std::string path_;
    size_t pointCount_ = 0;
    std::vector<float> times_;
    std::vector<float> positions_;
    AtomicFileWriter file_;  // the temporary file of path_, from the first frame on
    std::string failure_;
};
