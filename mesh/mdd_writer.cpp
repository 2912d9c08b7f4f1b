/*
 * Turns frames of point positions into the big-endian MDD layout. MddFrameStore checks each frame
 * and records its time. It keeps the positions either as floats in memory or as encoded bytes
 * streamed into an atomic temporary file opened on the first frame. Write builds the header of
 * counts and times. It inserts that header at offset 0 of the streamed file and commits, or writes
 * header and per-frame blocks into a new atomic file. A file failure is latched by Fail, and every
 * later call returns it.
 */
#include "mesh/mdd_writer.h"

#include "core/atomic_file.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/string.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

void SetError(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
}

// printf-style text without the process locale's influence (only %d and %u of integers).
std::string FormatFrameMessage(const char* format, long long a, unsigned long long b = 0, unsigned long long c = 0)
{
    // Output is cut at 159 characters; arguments the format does not use are ignored.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

double UsableRate(double framesPerSecond)
{
    // NaN, infinity, 0 and -30 all give 25; 29.97 is kept.
    return std::isfinite(framesPerSecond) && framesPerSecond > 0.0 ? framesPerSecond : kMddDefaultFramesPerSecond;
}

void PutBigEndian32(unsigned char* out, std::uint32_t value)
{
    // Most significant byte first: 0x01020304 becomes 01 02 03 04.
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

void PutFloat(unsigned char* out, float f)
{
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof f, "32-bit IEEE float expected");
    // memcpy takes the float's bit pattern without breaking aliasing rules; 1.0f gives bytes 3F 80
    // 00 00.
    std::memcpy(&bits, &f, sizeof bits);
    PutBigEndian32(out, bits);
}

// Makes the folder of path and its missing parents; a failure shows up, with its cause, when
// the file is created. The toolkit's own report of it is kept quiet: the caller reports the
// error once.
void MakeParentFolders(const std::string& path)
{
    const wxFileName name(wxString::FromUTF8(path));
    const wxString folder = name.GetPath();
    if (!folder.empty() && !wxFileName::DirExists(folder)) {
        // Silences the toolkit's log while Mkdir runs; its result is ignored because opening the
        // file reports the failure.
        wxLogNull quiet;
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
}

}  // namespace

float MddTime(int frameNumber, double framesPerSecond)
{
    // Divides in double and rounds once: frame 50 at 25 fps gives 2.0f.
    return static_cast<float>(static_cast<double>(frameNumber) / framesPerSecond);
}

MddFrameStore::MddFrameStore(double rate) : framesPerSecond_(UsableRate(rate)) {}

MddFrameStore::MddFrameStore(double rate, std::string path)
    : framesPerSecond_(UsableRate(rate)), inFile_(true), path_(std::move(path))
{}

bool MddFrameStore::Fail(std::string message, std::string* error)
{
    // Abandoning discards the temporary file, so the target stays as it was before failure_ is
    // latched.
    file_.Abandon();
    failure_ = std::move(message);
    SetError(error, failure_);
    return false;
}

bool MddFrameStore::AddFrame(const MddFrameInput& frame, std::string* error)
{
    // Only file failures latch; a rejected frame leaves the store usable for the next one.
    if (!failure_.empty()) {
        SetError(error, failure_);
        return false;
    }
    const size_t n = frame.x.size();
    if (frame.y.size() != n || frame.z.size() != n) {
        SetError(error, FormatFrameMessage("Frame %lld: x/y/z arrays have different sizes.", frame.frameNumber));
        return false;
    }
    if (n == 0) {
        SetError(error, FormatFrameMessage("Frame %lld has no points.", frame.frameNumber));
        return false;
    }
    // An empty times_ means no frame is stored yet, so the first accepted frame fixes the point
    // count.
    if (!times_.empty() && n != pointCount_) {
        SetError(error, FormatFrameMessage("Frame %lld has %llu points, but previous frames have %llu points.",
                                           frame.frameNumber, static_cast<unsigned long long>(n),
                                           static_cast<unsigned long long>(pointCount_)));
        return false;
    }
    // A frame without a finite time of its own gets frameNumber / rate; frame 10 at 25 fps gives
    // 0.4f.
    const float time =
        std::isfinite(frame.time) ? static_cast<float>(frame.time) : MddTime(frame.frameNumber, framesPerSecond_);
    if (!inFile_) {
        const size_t at = positions_.size();
        positions_.resize(at + 3 * n);
        for (size_t p = 0; p < n; ++p) {
            positions_[at + 3 * p] = static_cast<float>(frame.x[p]);
            positions_[at + 3 * p + 1] = static_cast<float>(frame.y[p]);
            positions_[at + 3 * p + 2] = static_cast<float>(frame.z[p]);
        }
    } else {
        // The file is opened only on the first stored frame, so a store that never gets a frame
        // creates nothing.
        if (times_.empty()) {
            MakeParentFolders(path_);
            if (!file_.Open(path_))
                return Fail("Could not create file: " + path_ + " (" + file_.cause() + ")", error);
        }
        // 12 bytes a point: three 4-byte floats in x, y, z order.
        std::string bytes(12 * n, '\0');
        unsigned char* out = reinterpret_cast<unsigned char*>(bytes.data());
        for (size_t p = 0; p < n; ++p) {
            PutFloat(out + 12 * p, static_cast<float>(frame.x[p]));
            PutFloat(out + 12 * p + 4, static_cast<float>(frame.y[p]));
            PutFloat(out + 12 * p + 8, static_cast<float>(frame.z[p]));
        }
        if (!file_.Write(bytes))
            return Fail("Error while writing MDD data: " + path_ + " (" + file_.cause() + ")", error);
    }
    // Reached only after every check and write succeeded, so a refused frame changes neither
    // count.
    times_.push_back(time);
    pointCount_ = n;
    return true;
}

bool MddFrameStore::Write(const std::string& path, std::string* error)
{
    if (!failure_.empty()) {
        SetError(error, failure_);
        return false;
    }
    // A streaming store's positions already sit in the temporary file of path_, so no other target
    // can receive them.
    if (inFile_ && path != path_) {
        SetError(error, "Could not create file: " + path + " (the frames are kept for " + path_ + ")");
        return false;
    }
    if (times_.empty()) {
        SetError(error, "No frames have been added.");
        return false;
    }
    const auto int32Max = static_cast<unsigned long long>(std::numeric_limits<std::int32_t>::max());
    // Both counts go into signed 32-bit fields; the positions of one frame must fit a buffer.
    if (times_.size() > int32Max || pointCount_ > int32Max / 12) {
        const std::string message = "Too many frames or points for an MDD file.";
        if (inFile_)
            return Fail(message, error);
        SetError(error, message);
        return false;
    }

    // The counts and the times, which go before the positions.
    std::string head(8 + 4 * times_.size(), '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(head.data());
    PutBigEndian32(out, static_cast<std::uint32_t>(times_.size()));
    PutBigEndian32(out + 4, static_cast<std::uint32_t>(pointCount_));
    for (size_t i = 0; i < times_.size(); ++i)
        PutFloat(out + 8 + 4 * i, times_[i]);

    if (inFile_) {
        // The positions are in the temporary file already.
        if (!file_.Insert(0, head) || !file_.Commit())
            return Fail("Error while writing MDD data: " + path + " (" + file_.cause() + ")", error);
        times_.clear();
        times_.shrink_to_fit();
        pointCount_ = 0;
        return true;
    }

    // A new writer on each call lets an in-memory store write any number of files.
    MakeParentFolders(path);
    AtomicFileWriter file;
    if (!file.Open(path)) {
        SetError(error, "Could not create file: " + path + " (" + file.cause() + ")");
        return false;
    }
    bool ok = file.Write(head);
    // The positions frame by frame.
    const size_t values = 3 * pointCount_;
    // One buffer is reused for every frame: 468 points give 1404 values, or 5616 bytes.
    std::string block(4 * values, '\0');
    out = reinterpret_cast<unsigned char*>(block.data());
    for (size_t i = 0; ok && i < times_.size(); ++i) {
        for (size_t k = 0; k < values; ++k)
            PutFloat(out + 4 * k, positions_[i * values + k]);
        ok = file.Write(block);
    }
    // The loop stops at the first failed write, and !ok then skips Commit, so the existing file is
    // not replaced.
    if (!ok || !file.Commit()) {
        SetError(error, "Error while writing MDD data: " + path + " (" + file.cause() + ")");
        return false;
    }
    return true;
}
