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
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

double UsableRate(double framesPerSecond)
{
    return std::isfinite(framesPerSecond) && framesPerSecond > 0.0 ? framesPerSecond : kMddDefaultFramesPerSecond;
}

void PutBigEndian32(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

void PutFloat(unsigned char* out, float f)
{
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof f, "32-bit IEEE float expected");
    std::memcpy(&bits, &f, sizeof bits);
    PutBigEndian32(out, bits);
}

}  // namespace

float MddTime(int frameNumber, double framesPerSecond)
{
    return static_cast<float>(static_cast<double>(frameNumber) / framesPerSecond);
}

MddFrameStore::MddFrameStore(double rate) : framesPerSecond(UsableRate(rate)) {}

bool MddFrameStore::AddFrame(const MddFrameInput& frame, std::string* error)
{
    const size_t n = frame.x.size();
    if (frame.y.size() != n || frame.z.size() != n) {
        SetError(error, FormatFrameMessage("Frame %lld: x/y/z arrays have different sizes.", frame.frameNumber));
        return false;
    }
    if (n == 0) {
        SetError(error, FormatFrameMessage("Frame %lld has no points.", frame.frameNumber));
        return false;
    }
    if (!frames.empty() && n != pointCount) {
        SetError(error, FormatFrameMessage("Frame %lld has %llu points, but previous frames have %llu points.",
                                           frame.frameNumber, static_cast<unsigned long long>(n),
                                           static_cast<unsigned long long>(pointCount)));
        return false;
    }
    MddFrame stored;
    stored.frameNumber = frame.frameNumber;
    stored.time = frame.time;
    stored.xyz.resize(3 * n);
    for (size_t p = 0; p < n; ++p) {
        stored.xyz[3 * p] = static_cast<float>(frame.x[p]);
        stored.xyz[3 * p + 1] = static_cast<float>(frame.y[p]);
        stored.xyz[3 * p + 2] = static_cast<float>(frame.z[p]);
    }
    frames.push_back(std::move(stored));
    if (frames.size() == 1)
        pointCount = n;
    return true;
}

bool MddFrameStore::Write(const std::string& path, std::string* error) const
{
    if (frames.empty()) {
        SetError(error, "No frames have been added.");
        return false;
    }
    if (pointCount == 0) {
        SetError(error, "The stored frames contain no points.");
        return false;
    }
    const auto int32Max = static_cast<unsigned long long>(std::numeric_limits<std::int32_t>::max());
    // Both counts go into signed 32-bit fields; the positions of one frame must fit a buffer.
    if (frames.size() > int32Max || pointCount > int32Max / 12) {
        SetError(error, "Too many frames or points for an MDD file.");
        return false;
    }
    for (const MddFrame& f : frames) {
        // Frames are only stored through AddFrame, but the members are public: never read
        // past an array.
        if (f.xyz.size() / 3 < pointCount) {
            SetError(error, "The stored frames contain no points.");
            return false;
        }
    }

    // The folder and its missing parents; a failure shows up, with its cause, when the file is
    // created. The toolkit's own report of it is kept quiet: the caller reports the error once.
    const wxFileName name(wxString::FromUTF8(path));
    const wxString folder = name.GetPath();
    if (!folder.empty() && !wxFileName::DirExists(folder)) {
        wxLogNull quiet;
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }

    AtomicFileWriter file;
    if (!file.Open(path)) {
        SetError(error, "Could not create file: " + path + " (" + file.cause() + ")");
        return false;
    }
    const auto put = [&file](const unsigned char* bytes, size_t size) {
        return file.Write(std::string_view(reinterpret_cast<const char*>(bytes), size));
    };

    const double rate = UsableRate(framesPerSecond);
    bool ok = true;
    unsigned char word[4];
    PutBigEndian32(word, static_cast<std::uint32_t>(frames.size()));
    ok = ok && put(word, 4);
    PutBigEndian32(word, static_cast<std::uint32_t>(pointCount));
    ok = ok && put(word, 4);
    // The frame times in one block, then the positions frame by frame.
    std::vector<unsigned char> block(std::max(frames.size() * 4, pointCount * 12));
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        const float t =
            std::isfinite(frames[i].time) ? static_cast<float>(frames[i].time) : MddTime(frames[i].frameNumber, rate);
        std::uint32_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        PutBigEndian32(&block[4 * i], bits);
    }
    ok = ok && put(block.data(), frames.size() * 4);
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        const std::vector<float>& xyz = frames[i].xyz;
        for (size_t k = 0; k < 3 * pointCount; ++k)
            PutFloat(&block[4 * k], xyz[k]);
        ok = put(block.data(), pointCount * 12);
    }
    if (!ok || !file.Commit()) {
        SetError(error, "Error while writing MDD data: " + path + " (" + file.cause() + ")");
        return false;
    }
    return true;
}
