// MDD point cache: per-frame vertex positions of a tracked face, written as the binary
// point-cache file that 3D software plays back as vertex animation of a mesh with the same
// vertex order.
//
// Contents
//   MddFrameInput    one frame as the caller fills it
//   MddFrame         one stored frame, in single precision as the file holds it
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
// is stored, so a store holds about the file's size: 5.6 KB a frame of 468 points.
//
// GUI-free; nothing here logs or shows anything. Used on one thread at a time.
#pragma once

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

// One stored frame: the input's positions rounded to the nearest float, the values the file
// holds, in the file's order.
struct MddFrame {
    int frameNumber = 0;
    double time = std::numeric_limits<double>::quiet_NaN();  // seconds; NaN: frameNumber / rate
    // 3P entries, per point in index order: x, y, z.
    std::vector<float> xyz;
};

// Frame rate used when the video's own rate is unknown (not positive or not finite).
inline constexpr double kMddDefaultFramesPerSecond = 25.0;

// The time MDD stores for a frame: frameNumber / framesPerSecond divided in double precision,
// then rounded to the nearest float. framesPerSecond must be positive and finite.
float MddTime(int frameNumber, double framesPerSecond);

class MddFrameStore {
public:
    // A store whose frames without a time of their own are at frame number / framesPerSecond.
    // Pass the video's frame rate; a rate that is not positive and finite (unknown) becomes 25.
    explicit MddFrameStore(double framesPerSecond = kMddDefaultFramesPerSecond);

    // Stores frame, its positions rounded to the nearest float, after the frames already stored
    // (never sorted). Refused, with the store unchanged, the result false and *error (when
    // given) set, when:
    //   x, y, z differ in size       "Frame %d: x/y/z arrays have different sizes."
    //   the frame has no points      "Frame %d has no points."
    //   P differs from the first     "Frame %d has %u points, but previous frames have %u points."
    //   stored frame's point count
    // Frames without points (a video frame where no face was found) are left out, so the first
    // frame with points fixes the point count.
    bool AddFrame(const MddFrameInput& frame, std::string* error = nullptr);

    // Writes every stored frame to path (UTF-8). Missing parent folders are made first
    // (permissions 0777 before the umask). The data goes through the atomic writer
    // (core/atomic_file.h), so a failure leaves an existing file as it was; an existing target
    // keeps its permission bits and a symbolic link's target is replaced.
    // Returns false with *error (when given) set to:
    //   no frame stored              "No frames have been added."
    //   stored frames have no points "The stored frames contain no points."
    //   counts too large for int32   "Too many frames or points for an MDD file."
    //   the file may not be written  "Could not create file: " + path + " (" + cause + ")"
    //   (no folder, a folder in the way, a read-only file)
    //   writing or replacing fails   "Error while writing MDD data: " + path + " (" + cause + ")"
    // where cause is the system's reason ("Permission denied"). A folder that cannot be made is
    // not logged by the toolkit: its failure is this error.
    // No file is created in the first three cases.
    bool Write(const std::string& path, std::string* error = nullptr) const;

    // Stored frames in the order they were added.
    std::vector<MddFrame> frames;
    // Points every frame must have: 0 until the first frame is stored, then its point count.
    size_t pointCount = 0;
    // Frame rate of the times of frames without one of their own, frames per second (positive
    // and finite).
    double framesPerSecond = kMddDefaultFramesPerSecond;
};
