#include "mesh/mdd_writer.h"

#include <wx/filename.h>
#include <wx/string.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

// printf-style text without the process locale's influence (only %d and %u of integers).
std::string FormatFrameMessage(const char* format, long long a, unsigned long long b = 0, unsigned long long c = 0) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

double UsableRate(double framesPerSecond) {
    return std::isfinite(framesPerSecond) && framesPerSecond > 0.0 ? framesPerSecond : kMddDefaultFramesPerSecond;
}

void PutBigEndian32(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

void PutFloat(unsigned char* out, double value) {
    const float f = static_cast<float>(value);
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof f, "32-bit IEEE float expected");
    std::memcpy(&bits, &f, sizeof bits);
    PutBigEndian32(out, bits);
}

std::uint64_t TempTag() {
    static std::uint64_t counter = 0;
    std::uint64_t x = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= (std::uint64_t(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Where the bytes for path really go: a symbolic link is replaced by way of the file it
// names. Sets exists/mode for a regular file there; false when something else is in the way.
bool ResolveTarget(const std::string& path, std::string& target, bool& exists, mode_t& mode) {
    target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    exists = false;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        exists = true;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }
    return !target.empty() && target.back() != '/';
}

// Creates ".<name>.<tag>.mdd.tmp" beside target, exclusively; -1 on failure.
int CreateTempBeside(const std::string& target, std::string& temp) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > 200) name.resize(200);
    for (int attempt = 0; attempt < 64; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "%010llx", static_cast<unsigned long long>(TempTag() & 0xFFFFFFFFFFull));
        temp = folder + "." + name + "." + tag + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

float MddTime(int frameNumber, double framesPerSecond) {
    return static_cast<float>(static_cast<double>(frameNumber) / framesPerSecond);
}

MddFrameStore::MddFrameStore(double rate) : framesPerSecond(UsableRate(rate)) {}

bool MddFrameStore::AddFrame(const MddFrameInput& frame, std::string* error) {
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
    stored.x = frame.x;
    stored.y = frame.y;
    stored.z = frame.z;
    frames.push_back(std::move(stored));
    if (frames.size() == 1) pointCount = n;
    return true;
}

bool MddFrameStore::Write(const std::string& path, std::string* error) const {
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
        if (f.x.size() < pointCount || f.y.size() < pointCount || f.z.size() < pointCount) {
            SetError(error, "The stored frames contain no points.");
            return false;
        }
    }

    // The folder and its missing parents; a failure shows up when the file is created.
    const wxFileName name(wxString::FromUTF8(path));
    const wxString folder = name.GetPath();
    if (!folder.empty() && !wxFileName::DirExists(folder)) {
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }

    std::string target;
    bool exists = false;
    mode_t mode = 0;
    if (path.empty() || !ResolveTarget(path, target, exists, mode)) {
        SetError(error, "Could not create file: " + path);
        return false;
    }
    std::string temp;
    const int fd = CreateTempBeside(target, temp);
    if (fd < 0) {
        SetError(error, "Could not create file: " + path);
        return false;
    }
    if (exists) (void)::fchmod(fd, mode);
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        ::unlink(temp.c_str());
        SetError(error, "Could not open output stream: " + path);
        return false;
    }

    const double rate = UsableRate(framesPerSecond);
    bool ok = true;
    unsigned char word[4];
    PutBigEndian32(word, static_cast<std::uint32_t>(frames.size()));
    ok = ok && std::fwrite(word, 4, 1, out) == 1;
    PutBigEndian32(word, static_cast<std::uint32_t>(pointCount));
    ok = ok && std::fwrite(word, 4, 1, out) == 1;
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        const float t = MddTime(frames[i].frameNumber, rate);
        std::uint32_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        PutBigEndian32(word, bits);
        ok = std::fwrite(word, 4, 1, out) == 1;
    }
    std::vector<unsigned char> block(pointCount * 12);
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        const MddFrame& f = frames[i];
        for (size_t p = 0; p < pointCount; ++p) {
            PutFloat(&block[12 * p], f.x[p]);
            PutFloat(&block[12 * p + 4], f.y[p]);
            PutFloat(&block[12 * p + 8], f.z[p]);
        }
        ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    }
    ok = ok && std::fflush(out) == 0 && !std::ferror(out);
    if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
    if (std::fclose(out) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, "Error while writing MDD data: " + path);
        return false;
    }
    return true;
}
