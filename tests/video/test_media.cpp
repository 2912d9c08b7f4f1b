/*
 * Builds the media files that video tests read, either by running ffmpeg and ffprobe as child
 * processes or by editing the bytes of clips made earlier. Each maker reduces its inputs to a key
 * and hashes it into a file name in a per-user cache folder under the system temp directory. If a
 * non-empty file with that name exists, its path is returned at once. Otherwise the file is
 * written under a temporary name beside it and renamed into place. FfmpegMedia serves clips
 * defined by ffmpeg arguments, CachedBytes serves clips defined by a byte-making function, and
 * EditedCopy adds a read-then-edit step on top of CachedBytes. Small readers of MP4 boxes, EBML
 * numbers and AVI chunks locate the fields that the damaging and editing makers overwrite.
 */
#include "tests/video/test_media.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/fnv1a.h"

// Declared so that posix_spawnp can hand the test process's own environment, PATH included, to
// every child it starts.
extern char** environ;

namespace testmedia {

// Formats a double in the classic locale, so the decimal mark is "." whatever the global locale
// is. The text goes into ffmpeg filter expressions and cache keys, so it must come out the same on
// every machine. For example, 0.5 gives "0.5" and 1.0 gives "1".
std::string Number(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // In the default notation this is ten significant digits, not ten decimals: 12345.678901234
    // prints as "12345.6789".
    out.precision(10);
    out << value;
    return out.str();
}

namespace {

// Always 16 lower-case hex digits, zero-padded: 255 gives "00000000000000ff". The 20-byte buffer
// holds the 16 digits plus the terminator.
std::string Hex(std::uint64_t value)
{
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Returns the file's bytes untouched because the stream is binary. A missing or unreadable file
// yields an empty string, which every caller treats as failure.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A cached file of the test media: its path "<folder>/<stem>-<hash of key>.<extension>" and a
// temporary name beside it to make it under (same extension: ffmpeg chooses the container by
// it). Empty paths, with *error set, without a cache folder.
struct CacheEntry {
    std::string path;
    // The temporary name mixes in the process id and a hash of the key plus the current time. Two
    // processes making the same file at once therefore write different temporary files.
    std::string temp;
    bool made = false;  // the file is there already
};

// The final name depends only on stem, extension and the key's hash, so later runs with the same
// inputs find the same file. A file that exists but is empty, or a directory, does not count as
// made, so it is produced again.
CacheEntry CacheEntryFor(const std::string& folder, const std::string& stem, const std::string& extension,
                         const std::string& key)
{
    CacheEntry entry;
    entry.path = folder + "/" + stem + "-" + Hex(Fnv1a64(key)) + "." + extension;
    entry.temp = folder + "/." + stem + "-" + std::to_string(::getpid()) + "-" +
                 Hex(Fnv1a64(key + std::to_string(::time(nullptr)))) + "." + extension;
    struct stat st {};
    entry.made = ::stat(entry.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    return entry;
}

// Renames the finished temporary file to its place (parallel tests may race: the last rename
// wins with the same content). False, the temporary file removed, when that fails.
bool MoveIntoPlace(const CacheEntry& entry, std::string* error)
{
    // Both names are in the same folder, and a POSIX rename replaces the target atomically. A
    // reader therefore sees either no file or a complete one, never a half-written one.
    if (::rename(entry.temp.c_str(), entry.path.c_str()) == 0)
        return true;
    ::unlink(entry.temp.c_str());
    if (error)
        *error = "cannot rename " + entry.temp;
    return false;
}

}  // namespace

// Starts argv[0], searched along PATH, with stdin read from /dev/null and both stdout and stderr
// sent to one temporary file. It waits for the child and returns its exit code. The result is -1
// for an empty argv, a failed mkstemp, a failed spawn or a child ended by a signal. *output gets
// the combined log, or "cannot run <program>" when the spawn itself failed.
int RunProgram(const std::vector<std::string>& argv, std::string* output)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp needs a null pointer to mark the end of the argument list.
    args.push_back(nullptr);

    // mkstemp rewrites the XXXXXX in place, so logName holds the real file name afterwards.
    char logName[] = "/tmp/tessavant-run-XXXXXX";
    const int logFd = ::mkstemp(logName);
    if (logFd < 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets an empty stdin, so it can never block waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Stdout and stderr share one descriptor, so their lines appear interleaved in the log in the
    // order they were written.
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(logFd);
    int status = 0;
    int code = -1;
    if (spawned == 0) {
        // Retries when a signal interrupts the wait, so the child's status is still collected.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // A child killed by a signal leaves code at -1.
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
    }
    if (output)
        *output = spawned == 0 ? ReadWhole(logName) : "cannot run " + argv[0];
    ::unlink(logName);
    return code;
}

// Checks each PATH folder in order for an executable entry named name, falling back to /usr/bin
// and /bin when PATH is unset. Empty PATH entries are skipped rather than read as the current
// folder.
bool HaveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Returns one folder per user id under std::filesystem::temp_directory_path, created with mode
// 0700. The result is empty when the folder can neither be made nor found, or when it fails the
// ownership check below.
std::string CacheFolder()
{
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("tessavant-test-media-" + std::to_string(::getuid()))).string();
    // EEXIST is accepted, so later calls and parallel test processes reuse the folder that is
    // already there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // Someone else's folder, or a link planted in its place, is not used.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return folder;
}

// Returns the path of the file ffmpeg makes from args, with the output name always appended as the
// last argument. Args must therefore hold only inputs and output options. The key is the extension
// followed by each argument, each preceded by the 0x1F byte. This keeps ("a","bc") and ("ab","c")
// apart. The stem only labels the file name and is not part of the key.
std::string FfmpegMedia(const std::string& stem, const std::string& extension, const std::vector<std::string>& args,
                        std::string* error)
{
    const std::string folder = CacheFolder();
    if (folder.empty()) {
        if (error)
            *error = "no cache folder for test media";
        return {};
    }
    std::string key = extension;
    for (const std::string& a : args)
        key += '\x1f' + a;
    const CacheEntry entry = CacheEntryFor(folder, stem, extension, key);
    if (entry.made)
        return entry.path;
    const std::string& temp = entry.temp;
    // -nostdin keeps ffmpeg off the terminal. "-loglevel error" limits the log to errors, which
    // become *error on failure.
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(temp);
    std::string log;
    const int code = RunProgram(command, &log);
    struct stat st {};
    // An exit code of 0 with a missing or empty output still counts as failure. The temporary file
    // is removed in every failing case, so nothing partial is left in the cache.
    if (code != 0 || ::stat(temp.c_str(), &st) != 0 || st.st_size == 0) {
        ::unlink(temp.c_str());
        if (error)
            *error = "ffmpeg failed (" + std::to_string(code) + "): " + log;
        return {};
    }
    return MoveIntoPlace(entry, error) ? entry.path : std::string();
}

// Draws frames whose colour encodes the frame number N: red (N mod 32)*8, green floor(N/32)*64,
// blue 40. IndexFromColour can then tell which frame a decoder returned. For N = 70 this gives red
// 48 and green 128. Codec-specific options follow. A pixel format set in clip overrides each
// default.
std::string MakeIndexedClip(const IndexedClip& clip, std::string* error)
{
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    std::vector<std::string> args = {
        "-f",        "lavfi",
        "-i",        "color=c=black:s=" + size + ":r=" + clip.rate + ",geq=r='mod(N,32)*8':g='floor(N/32)*64':b=40",
        "-frames:v", std::to_string(clip.frames),
        "-c:v",      clip.codec};
    if (clip.codec == "libx264") {
        // For libx264, -qp 0 codes losslessly, so decoded colours match the drawn ones apart from
        // the colour-space conversion.
        args.insert(args.end(), {"-qp", "0", "-preset", "veryfast", "-g", std::to_string(clip.gop)});
        if (clip.bFrames >= 0)
            args.insert(args.end(), {"-bf", std::to_string(clip.bFrames)});
        if (clip.pixelFormat.empty())
            args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    } else if (clip.codec == "mpeg4") {
        // AVI has no presentation times: B-frames there shift every timestamp by one frame.
        args.insert(args.end(),
                    {"-q:v", "2", "-g", std::to_string(clip.gop), "-bf", clip.container == "avi" ? "0" : "2"});
    } else if (clip.codec == "mjpeg") {
        args.insert(args.end(), {"-q:v", "2"});
        if (clip.pixelFormat.empty())
            args.insert(args.end(), {"-pix_fmt", "yuvj444p"});
    } else if (clip.codec == "png") {
        if (clip.pixelFormat.empty())
            args.insert(args.end(), {"-pix_fmt", "rgb24"});
    } else {
        // Codecs not listed above get only the key-frame interval.
        args.insert(args.end(), {"-g", std::to_string(clip.gop)});
    }
    if (!clip.pixelFormat.empty())
        args.insert(args.end(), {"-pix_fmt", clip.pixelFormat});
    // -output_ts_offset shifts every output timestamp, so the first frame is presented at
    // startSeconds instead of 0.
    if (clip.startSeconds != 0.0)
        args.insert(args.end(), {"-output_ts_offset", Number(clip.startSeconds)});
    // The stem names only codec and size. Container, rate, frame count and the other settings
    // still give distinct files, through the extension and the hash of the arguments.
    std::string stem = "indexed-" + clip.codec + "-" + size;
    return FfmpegMedia(stem, clip.container, args, error);
}

// Inverts MakeIndexedClip's colours. Red is rounded to the nearest multiple of 8 and green to the
// nearest multiple of 64. Any channel farther than tolerance from its ideal value rejects the
// pixel. Worked example: (50, 126, 42) with tolerance 4 gives low = 54/8 = 6 and high = 158/64 =
// 2. The errors are 2 and 2, so the result is 2*32 + 6 = 70. Results range from 0 to 127, and -1
// means the pixel is not a pattern colour.
int IndexFromColour(int red, int green, int blue, int tolerance)
{
    if (std::abs(blue - 40) > tolerance)
        return -1;
    const int low = (red + 4) / 8;
    const int high = (green + 32) / 64;
    // Red of 252 or more rounds to low 32, and green of 224 or more rounds to high 4. Both are
    // outside the pattern and rejected.
    if (low < 0 || low > 31 || high < 0 || high > 3)
        return -1;
    if (std::abs(red - low * 8) > tolerance || std::abs(green - high * 64) > tolerance)
        return -1;
    return high * 32 + low;
}

// Returns a cached testsrc2 clip of exactly width by height. An odd size is drawn one pixel larger
// and cut from the top-left corner. For example, 33x17 is drawn as 34x18 and cropped to 33:17:0:0.
// The stem records codec and size, and the rate, length and container reach the file name through
// the key's hash and the extension.
std::string MakeTestPattern(int width, int height, const std::string& rate, double seconds, const std::string& codec,
                            const std::string& container, std::string* error)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // testsrc2 draws even sizes only: draw one a pixel larger and cut the odd size from it.
    const std::string drawn = std::to_string(width + width % 2) + "x" + std::to_string(height + height % 2);
    const bool odd = width % 2 != 0 || height % 2 != 0;
    // The cut is made in 4:4:4: in the pattern's own 4:2:0 the crop filter rounds an odd size
    // down to an even one.
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=s=" + drawn + ":r=" + rate + ":d=" + Number(seconds) +
                                         (odd ? ",format=yuv444p" : "") + ",crop=" + std::to_string(width) + ":" +
                                         std::to_string(height) + ":0:0",
                                     "-c:v",
                                     codec};
    if (codec == "libx264") {
        // With an odd side, x264 keeps the 4:4:4 picture, since 4:2:0 cannot hold an odd width or
        // height. -g 12 puts a key frame every 12 frames.
        args.insert(args.end(), {"-preset", "veryfast", "-pix_fmt", odd ? "yuv444p" : "yuv420p", "-g", "12"});
    }
    // Both codecs are coded at a fixed quantiser quality instead of a bitrate.
    if (codec == "mpeg4" || codec == "mjpeg")
        args.insert(args.end(), {"-q:v", "3"});
    return FfmpegMedia("testsrc2-" + codec + "-" + size, container, args, error);
}

namespace {

// Writes bytes into the cache folder as "<stem>-<hash of key>.<extension>" (a temporary name,
// then renamed) unless that file is there already; its path, or empty with *error set.
std::string CachedBytes(const std::string& stem, const std::string& extension, const std::string& key,
                        const std::function<std::string(std::string*)>& make, std::string* error)
{
    const std::string folder = CacheFolder();
    if (folder.empty()) {
        if (error)
            *error = "no cache folder for test media";
        return {};
    }
    const CacheEntry entry = CacheEntryFor(folder, stem, extension, key);
    if (entry.made)
        return entry.path;
    const std::string bytes = make(error);
    if (bytes.empty())
        return {};
    {
        std::ofstream out(entry.temp, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) {
            ::unlink(entry.temp.c_str());
            if (error)
                *error = "cannot write " + entry.temp;
            return {};
        }
    }
    return MoveIntoPlace(entry, error) ? entry.path : std::string();
}

}  // namespace

// Asks ffprobe for the byte offset of every packet of the first video stream, one bare number per
// line. The offsets are sorted ascending, so index k is the k-th packet in file order, not decode
// order. The result is empty, with *error set, when ffprobe exits non-zero or reports no
// positions.
std::vector<long long> VideoPacketPositions(const std::string& path, std::string* error)
{
    std::string output;
    const int code = RunProgram(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos", "-of", "csv=p=0", path},
        &output);
    std::vector<long long> positions;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            positions.push_back(std::atoll(line.c_str()));
    }
    std::sort(positions.begin(), positions.end());
    if (code != 0 || positions.empty()) {
        if (error)
            *error = "ffprobe failed (" + std::to_string(code) + "): " + output;
        return {};
    }
    return positions;
}

namespace {

// The MP4 clip with its index moved to the front, made once.
std::string FastStart(const std::string& clip, std::string* error)
{
    return FfmpegMedia("faststart-" + Hex(Fnv1a64(clip)), "mp4", {"-i", clip, "-c", "copy", "-movflags", "+faststart"},
                       error);
}

// 16 bytes that are no part of any video: what a damage writes.
std::string Garbage(int bytes)
{
    std::string garbage;
    for (int i = 0; i < bytes; ++i)
        garbage += char(0xA0 + i % 16);
    return garbage;
}

// Reads a 32-bit little-endian number at `at` (AVI's sizes).
std::uint32_t LittleEndian32(const std::string& bytes, size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 8) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 16) | (std::uint32_t(std::uint8_t(bytes[at + 3])) << 24);
}

}  // namespace

// With inserted <= 0 this falls back to overwriting that one packet. Otherwise it inserts inserted
// bytes of Garbage at the start of packet `packet`, counted in file order, in the faststart copy.
// Every later byte moves forward, while the offsets stored in the file stay as they were. The key
// holds the faststart path, the packet and the count.
std::string DamagedMp4(const std::string& clip, int packet, int inserted, std::string* error)
{
    if (inserted <= 0)
        return DamagedMp4(clip, std::vector<int>{packet}, error);
    const std::string front = FastStart(clip, error);
    if (front.empty())
        return {};
    const std::string key = front + "|" + std::to_string(packet) + "|" + std::to_string(inserted);
    return CachedBytes(
        "damaged", "mp4", key,
        [&](std::string* why) {
            const std::vector<long long> positions = VideoPacketPositions(front, why);
            std::string bytes = ReadWhole(front);
            // An empty positions list means VideoPacketPositions has already set *why, so that
            // message is kept.
            if (packet < 0 || size_t(packet) >= positions.size()) {
                if (why && !positions.empty())
                    *why = "no packet " + std::to_string(packet) + " in " + front;
                return std::string();
            }
            bytes.insert(size_t(positions[size_t(packet)]), Garbage(inserted));
            return bytes;
        },
        error);
}

// Overwrites the listed packets of clip's faststart copy rather than of the clip itself.
std::string DamagedMp4(const std::string& clip, const std::vector<int>& packets, std::string* error)
{
    const std::string front = FastStart(clip, error);
    return front.empty() ? std::string() : DamagedPackets(front, packets, error);
}

// Overwrites the first 16 bytes of every listed packet, in file order, with Garbage(16), so the
// file keeps its length. The extension is the text after the last '.' of clip. For a single packet
// the key becomes clip|p|0. That has the same shape as the key the inserting DamagedMp4 builds,
// with 0 inserted bytes, so the two never collide.
std::string DamagedPackets(const std::string& clip, const std::vector<int>& packets, std::string* error)
{
    // The key of one damaged packet is the one it always had.
    std::string key = clip;
    for (const int packet : packets)
        key += "|" + std::to_string(packet);
    if (packets.size() == 1)
        key += "|0";
    return CachedBytes(
        "damaged", clip.substr(clip.rfind('.') + 1), key,
        [&](std::string* why) {
            const std::vector<long long> positions = VideoPacketPositions(clip, why);
            std::string bytes = ReadWhole(clip);
            for (const int packet : packets) {
                // Each packet must exist and have 16 bytes before the end of the file. One bad
                // entry fails the whole copy. A packet listed twice is overwritten twice with the
                // same bytes.
                if (packet < 0 || size_t(packet) >= positions.size() ||
                    positions[size_t(packet)] + 16 > (long long)bytes.size()) {
                    if (why && !positions.empty())
                        *why = "no packet " + std::to_string(packet) + " in " + clip;
                    return std::string();
                }
                bytes.replace(size_t(positions[size_t(packet)]), 16, Garbage(16));
            }
            return bytes;
        },
        error);
}

namespace {

// A copy of a clip with its bytes `from` to `from + count` replaced by `with` (zeros, or none).
std::string WithBytesReplaced(const char* stem, const std::string& clip, long long from, long long count, bool zeroed,
                              std::string* error)
{
    return CachedBytes(
        stem + std::to_string(from) + "-" + std::to_string(count), clip.substr(clip.rfind('.') + 1), clip,
        [&](std::string* why) {
            std::string bytes = ReadWhole(clip);
            if (from < 0 || count <= 0 || from + count > (long long)bytes.size()) {
                if (why)
                    *why = clip + " has no bytes " + std::to_string(from) + " to " + std::to_string(from + count);
                return std::string();
            }
            bytes.replace(size_t(from), size_t(count), zeroed ? std::string(size_t(count), '\0') : std::string());
            return bytes;
        },
        error);
}

}  // namespace

// The "zeroed-" and "cut-out-" stems keep the two kinds of copy apart in the cache, since both use
// the same key.
std::string WithBytesZeroed(const std::string& clip, long long from, long long count, std::string* error)
{
    return WithBytesReplaced("zeroed-", clip, from, count, true, error);
}

std::string WithBytesCutOut(const std::string& clip, long long from, long long count, std::string* error)
{
    return WithBytesReplaced("cut-out-", clip, from, count, false, error);
}

namespace {

// Writes the low byte first: 0x12345678 becomes 78 56 34 12. at+3 must lie inside bytes.
void PutLittleEndian32(std::string& bytes, size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

}  // namespace

// Writes frames over the total-frames field of the first avih chunk and the length field of the
// first strh whose type is "vids". The headers then declare a frame count that the data may not
// have. The media chunks are left unchanged.
std::string AviDeclaringFrames(const std::string& clip, int frames, std::string* error)
{
    return CachedBytes(
        "declaring-" + std::to_string(frames), "avi", clip,
        [&](std::string* why) {
            std::string bytes = ReadWhole(clip);
            // avih: 8 bytes of chunk header, then microseconds a frame, bytes a second, padding,
            // flags and the total of frames. strh of the video: 8 bytes of chunk header, "vids",
            // handler, flags, priority and language, initial frames, scale, rate, start, length.
            const size_t main = bytes.find("avih");
            size_t video = bytes.find("strh");
            // Skips strh chunks of other stream types. The stream type is the first four bytes
            // after the 8-byte chunk header.
            while (video != std::string::npos && bytes.compare(video + 8, 4, "vids") != 0)
                video = bytes.find("strh", video + 4);
            // video + 44 <= size guarantees that the 4-byte length field at video+40 fits in the
            // file.
            if (main == std::string::npos || video == std::string::npos || video + 8 + 36 > bytes.size()) {
                if (why)
                    *why = "no AVI headers in " + clip;
                return std::string();
            }
            // The avih total-frames field is the fifth 4-byte field of the body, so 4 * 4 = 16
            // bytes in. The strh length field follows eight 4-byte fields (type, handler, flags,
            // priority with language, initial frames, scale, rate, start), so 32 bytes in.
            PutLittleEndian32(bytes, main + 8 + 16, std::uint32_t(frames));
            PutLittleEndian32(bytes, video + 8 + 32, std::uint32_t(frames));
            return bytes;
        },
        error);
}

// Replaces packet `packet`, counted in file order, of an MPEG-4 Part 2 AVI with a VOP whose
// vop_coded bit is 0. The VOP is padded with zero bytes to the old packet's size, so no later
// offset moves. Packet 0 is never replaced. ffprobe's exit code is ignored: with no output there
// are no packets, and the range check below fails.
std::string WithNotCodedVop(const std::string& clip, int packet, std::string* error)
{
    return CachedBytes(
        "not-coded-" + std::to_string(packet), "avi", clip,
        [&](std::string* why) {
            std::string output;
            RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size,pos", "-of",
                        "compact=p=0", clip},
                       &output);
            std::vector<std::pair<long long, long long>> packets;
            std::istringstream lines(output);
            std::string line;
            while (std::getline(lines, line)) {
                long long pos = 0, size = 0;
                // Lines that do not hold both a size and a position in that order are skipped.
                if (std::sscanf(line.c_str(), "size=%lld|pos=%lld", &size, &pos) == 2)
                    packets.emplace_back(pos, size);
            }
            std::sort(packets.begin(), packets.end());
            std::string bytes = ReadWhole(clip);
            // At least 8 bytes are needed, which is more than the 6-byte VOP built below.
            if (packet < 1 || size_t(packet) >= packets.size() || packets[size_t(packet)].second < 8) {
                if (why)
                    *why = "no packet " + std::to_string(packet) + " of 8 bytes or more in " + clip;
                return std::string();
            }
            // 00 00 01 B6, then the bits: coding type P (01), modulo time base 0, marker 1, the
            // time increment in 5 bits (a resolution of 25), marker 1, vop_coded 0, and
            // stuffing (0 then ones) up to the byte's end.
            std::string bits = "01"
                               "0"
                               "1";
            // The time increment is packet mod 25 in five bits. For packet 3 the bits so far are
            // "0101", then "00011". After "100" and stuffing they become 0101000111001111, that is
            // 0x51 0xCF.
            for (int b = 4; b >= 0; --b)
                bits += ((packet % 25) >> b) & 1 ? '1' : '0';
            bits += "1"
                    "0"
                    "0";
            while (bits.size() % 8 != 0)
                bits += '1';
            // Built with an explicit length because the literal starts with zero bytes, which
            // would end a plain C-string construction at once.
            std::string vop("\x00\x00\x01\xb6", 4);
            for (size_t i = 0; i < bits.size(); i += 8)
                vop += char(std::stoi(bits.substr(i, 8), nullptr, 2));
            const auto [pos, size] = packets[size_t(packet)];
            // Pads the VOP with zero bytes to the packet's size. Since the size is at least 8, the
            // VOP is never cut.
            vop.resize(size_t(size), '\0');
            bytes.replace(size_t(pos), size_t(size), vop);
            return bytes;
        },
        error);
}

// Re-encodes clip with libvpx in two passes with alternate reference frames enabled, audio
// dropped, at 500k. Pass 1 writes its statistics to <name>-0.log and discards the video. Pass 2
// reads the statistics and writes <name>.webm, which is read back, after which both files are
// deleted. The cache folder is checked here because name is built from it inside the lambda.
std::string TwoPassVp8(const std::string& clip, std::string* error)
{
    const std::string folder = CacheFolder();
    if (folder.empty()) {
        if (error)
            *error = "no cache folder for test media";
        return {};
    }
    return CachedBytes(
        "two-pass-vp8", "webm", clip,
        [&](std::string* why) {
            const std::string name = folder + "/.two-pass-" + std::to_string(::getpid());
            const std::vector<std::string> coding = {"-an", "-c:v", "libvpx", "-auto-alt-ref", "1", "-lag-in-frames",
                                                     "16",  "-b:v", "500k",   "-passlogfile",  name};
            std::vector<std::string> first = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel",
                                              "error",  "-y",           "-i",       clip};
            first.insert(first.end(), coding.begin(), coding.end());
            // Copied before the pass-1 options are appended, so both runs share input and coding
            // options and differ only in pass and output.
            std::vector<std::string> second = first;
            first.insert(first.end(), {"-pass", "1", "-f", "null", "/dev/null"});
            second.insert(second.end(), {"-pass", "2", name + ".webm"});
            std::string log;
            // Pass 2 runs only after pass 1 succeeds. log keeps the output of the last run, since
            // RunProgram replaces it each time.
            const bool made = RunProgram(first, &log) == 0 && RunProgram(second, &log) == 0;
            const std::string bytes = made ? ReadWhole(name + ".webm") : std::string();
            ::unlink((name + ".webm").c_str());
            ::unlink((name + "-0.log").c_str());
            if (bytes.empty() && why)
                *why = "ffmpeg could not code " + clip + " in two passes: " + log;
            return bytes;
        },
        error);
}

// Overwrites the offset field of every idx1 entry, at 8 bytes into its 16 bytes, with one fixed
// 4-byte value. The chunks themselves are unchanged. The last "idx1" in the file is used. The end
// is clamped to the file's size. Example: a declared size of 32 gives entries at index+8 and
// index+24, whose offsets are at index+16 and index+32.
std::string AviWithDamagedIndex(const std::string& clip, std::string* error)
{
    return CachedBytes(
        "damaged-index", "avi", clip,
        [&](std::string* why) {
            std::string bytes = ReadWhole(clip);
            // idx1: "idx1", its size, then 16 bytes an entry: chunk id, flags, offset, size.
            const size_t index = bytes.rfind("idx1");
            if (index == std::string::npos || index + 8 > bytes.size()) {
                if (why)
                    *why = "no index in " + clip;
                return std::string();
            }
            const size_t end = std::min(bytes.size(), index + 8 + size_t(LittleEndian32(bytes, index + 4)));
            for (size_t entry = index + 8; entry + 16 <= end; entry += 16)
                bytes.replace(entry + 8, 4, std::string("\xff\xff\xff\x7f", 4));
            return bytes;
        },
        error);
}

// Keeps only the first keep bytes. keep must be positive and smaller than the file. The "cut-"
// stem differs from WithBytesCutOut's "cut-out-".
std::string CutShort(const std::string& clip, long long keep, std::string* error)
{
    const std::string extension = clip.substr(clip.rfind('.') + 1);
    return CachedBytes(
        "cut-" + std::to_string(keep), extension, clip,
        [&](std::string* why) {
            std::string bytes = ReadWhole(clip);
            if (keep <= 0 || (long long)bytes.size() <= keep) {
                if (why)
                    *why = clip + " is not longer than " + std::to_string(keep) + " bytes";
                return std::string();
            }
            bytes.resize(size_t(keep));
            return bytes;
        },
        error);
}

// Reads clip and lets edit change the bytes in place. The result is cached under stem with clip's
// extension and the key clip|key, so different clips or different keys never share a file. An
// unreadable or empty clip fails. So does an edit that returns false, and that edit is expected to
// set *why.
std::string EditedCopy(const std::string& clip, const std::string& stem, const std::string& key,
                       const std::function<bool(std::string& bytes, std::string* why)>& edit, std::string* error)
{
    return CachedBytes(
        stem, clip.substr(clip.rfind('.') + 1), clip + "|" + key,
        [&](std::string* why) {
            std::string bytes = ReadWhole(clip);
            if (bytes.empty()) {
                if (why)
                    *why = "cannot read " + clip;
                return std::string();
            }
            return edit(bytes, why) ? bytes : std::string();
        },
        error);
}

// Writes text as the file's whole content. The text is also the key, so the same text, stem and
// extension reuse one file. Empty text fails, because CachedBytes treats empty bytes as failure.
std::string CachedText(const std::string& stem, const std::string& extension, const std::string& text,
                       std::string* error)
{
    return CachedBytes(
        stem, extension, text, [&](std::string*) { return text; }, error);
}

namespace {

// Big-endian numbers (MP4's boxes, Matroska's elements).
std::uint64_t BigEndian(const std::string& bytes, size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | std::uint8_t(bytes[at + size_t(i)]);
    return value;
}

// Fills from the last byte backwards, so any bits of value above size bytes are dropped.
void PutBigEndian(std::string& bytes, size_t at, int size, std::uint64_t value)
{
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[at + size_t(i)] = char(value & 0xFF);
}

// An MP4 box: where it starts, its header's length and its whole size.
struct Box {
    size_t at = 0;
    // 8 for the 32-bit size form, or 16 when the size field holds 1 and a 64-bit size follows the
    // type.
    size_t header = 8;
    // The whole box, header included, so at + size is where the next box starts.
    size_t size = 0;
    std::string type;
};

// The boxes between `from` and `to`, and inside those of the container types, depth first (a
// box before the boxes it holds). Stops at a box whose size does not fit.
void CollectBoxes(const std::string& bytes, size_t from, size_t to, std::vector<Box>* boxes)
{
    static const char* const containers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "moof", "traf", "mvex"};
    while (from + 8 <= to) {
        Box box;
        box.at = from;
        box.size = size_t(BigEndian(bytes, from, 4));
        box.type = bytes.substr(from + 4, 4);
        // When fewer than 16 bytes remain, the size stays 1, and the check below rejects it as
        // smaller than its header.
        if (box.size == 1 && from + 16 <= to) {
            box.size = size_t(BigEndian(bytes, from + 8, 8));
            box.header = 16;
        } else if (box.size == 0) {
            box.size = to - from;
        }
        // A size larger than the remaining range also rejects a child that would overrun its
        // parent.
        if (box.size < box.header || box.size > to - from)
            return;
        boxes->push_back(box);
        if (std::find(std::begin(containers), std::end(containers), box.type) != std::end(containers))
            CollectBoxes(bytes, from + box.header, from + box.size, boxes);
        from += box.size;
    }
}

std::vector<Box> BoxesOf(const std::string& bytes)
{
    std::vector<Box> boxes;
    CollectBoxes(bytes, 0, bytes.size(), &boxes);
    return boxes;
}

// An EBML variable-length number at `at` (an element's ID keeps its marker bit, a size does
// not); its length in bytes, 0 when it is not one.
int EbmlLength(const std::string& bytes, size_t at)
{
    if (at >= bytes.size())
        return 0;
    const std::uint8_t first = std::uint8_t(bytes[at]);
    for (int length = 1; length <= 8; ++length) {
        if (first & (0x80 >> (length - 1)))
            return at + size_t(length) <= bytes.size() ? length : 0;
    }
    return 0;
}

// 0xFF >> length clears the leading zeros and the marker bit. Example: 42 10 with length 2 gives
// 0x42 & 0x3F = 2, then (2 << 8) | 0x10 = 528. The caller must have got length from EbmlLength.
std::uint64_t EbmlSize(const std::string& bytes, size_t at, int length)
{
    std::uint64_t value = std::uint8_t(bytes[at]) & (0xFF >> length);
    for (int i = 1; i < length; ++i)
        value = (value << 8) | std::uint8_t(bytes[at + size_t(i)]);
    return value;
}

}  // namespace

// Removes the idx1 chunk, which must end exactly at the end of the file, then rewrites the RIFF
// size and clears the two index flags in avih. Example: a 10000-byte file whose idx1 starts at
// 9000 becomes 9000 bytes with a RIFF size of 8992.
std::string WithoutAviIndex(const std::string& clip, std::string* error)
{
    return EditedCopy(
        clip, "without-index", "idx1 taken out",
        [&](std::string& bytes, std::string* why) {
            const size_t index = bytes.rfind("idx1");
            const size_t main = bytes.find("avih");
            if (bytes.compare(0, 4, "RIFF") != 0 || index == std::string::npos || main == std::string::npos ||
                index + 8 + LittleEndian32(bytes, index + 4) != bytes.size()) {
                if (why)
                    *why = "no index at the end of " + clip;
                return false;
            }
            bytes.resize(index);
            // The RIFF size counts everything after its own 8-byte header.
            PutLittleEndian32(bytes, 4, std::uint32_t(bytes.size() - 8));
            // avih: microseconds a frame, bytes a second, padding, then the flags
            // (AVIF_HASINDEX 0x10, AVIF_MUSTUSEINDEX 0x20).
            PutLittleEndian32(bytes, main + 8 + 12, LittleEndian32(bytes, main + 8 + 12) & ~0x30u);
            return true;
        },
        error);
}

// Multiplies the mvhd duration, every tkhd duration and the segment duration of every elst entry
// by fraction, rounding to nearest; media times stay as they were. Example: fraction 0.5 turns a
// segment duration of 3000 into 1500. The version byte selects 4- or 8-byte fields. The copy fails
// when no elst entry is found.
std::string WithEditListsPlaying(const std::string& clip, double fraction, std::string* error)
{
    return EditedCopy(
        clip, "edit-list", "playing " + Number(fraction),
        [&](std::string& bytes, std::string* why) {
            int edits = 0;
            const auto scale = [&](size_t at, int size) {
                PutBigEndian(bytes, at, size,
                             std::uint64_t(std::llround(double(BigEndian(bytes, at, size)) * fraction)));
            };
            for (const Box& box : BoxesOf(bytes)) {
                const size_t body = box.at + box.header;
                const bool wide = bytes[body] == 1;  // version 1: 64-bit times
                if (box.type == "mvhd") {
                    // The duration follows version/flags and the creation, modification and
                    // timescale fields: 4+4+4+4 = 16 in version 0, or 4+8+8+4 = 24 in version 1.
                    scale(body + (wide ? 24 : 16), wide ? 8 : 4);
                } else if (box.type == "tkhd") {
                    // The duration follows version/flags, both times, the track id and a reserved
                    // word: 20 bytes in version 0, or 28 in version 1.
                    scale(body + (wide ? 28 : 20), wide ? 8 : 4);
                } else if (box.type == "elst") {
                    const std::uint64_t count = BigEndian(bytes, body + 4, 4);
                    const size_t entry = wide ? 20 : 12;
                    // The entries start after version/flags and the entry count. The box's own
                    // size bounds the loop, so a count larger than the entries present stops at
                    // the box's end.
                    for (std::uint64_t e = 0; e < count && body + 8 + (e + 1) * entry <= box.at + box.size; ++e) {
                        scale(body + 8 + size_t(e) * entry, wide ? 8 : 4);
                        ++edits;
                    }
                }
            }
            if (edits == 0 && why)
                *why = "no edit list in " + clip;
            return edits > 0;
        },
        error);
}

// Overwrites the text of the first TagString that directly follows a TagName of "DURATION". The
// text is padded with zero bytes to the old size, so no element size changes. Text longer than
// that size fails. Example: an old size of 20 and the text "00:00:05.0" leave ten zero bytes after
// the text.
std::string WithDurationTag(const std::string& clip, const std::string& text, std::string* error)
{
    return EditedCopy(
        clip, "duration-tag", text,
        [&](std::string& bytes, std::string* why) {
            // SimpleTag: TagName (45 A3) "DURATION", then TagString (44 87), its size and text.
            const size_t name = bytes.find(std::string("\x45\xa3\x88"
                                                       "DURATION\x44\x87",
                                                       13));
            const int length = name == std::string::npos ? 0 : EbmlLength(bytes, name + 13);
            const std::uint64_t size = length == 0 ? 0 : EbmlSize(bytes, name + 13, length);
            if (length == 0 || text.size() > size || name + 13 + size_t(length) + size > bytes.size()) {
                if (why)
                    *why = "no DURATION tag in " + clip + " that holds \"" + text + "\"";
                return false;
            }
            std::string written = text;
            written.resize(size_t(size), '\0');
            bytes.replace(name + 13 + size_t(length), size_t(size), written);
            return true;
        },
        error);
}

// Adds milliseconds to the raw Timestamp value of the last Cluster that starts before the file's
// midpoint and has Timestamp as its first child. The value keeps its byte count. Example: a 2-byte
// 1000 plus 500 becomes 1500, while a 1-byte 200 plus 100 gives 300, which does not fit and fails.
std::string WithMiddleClusterLater(const std::string& clip, int milliseconds, std::string* error)
{
    return EditedCopy(
        clip, "cluster-later", std::to_string(milliseconds) + " ms",
        [&](std::string& bytes, std::string* why) {
            // The cluster holding the middle byte: the last cluster (1F 43 B6 75, then its size
            // and a Timestamp, E7, as its first child) that starts before it.
            const std::string id("\x1f\x43\xb6\x75", 4);
            size_t timestamp = std::string::npos;
            // A match counts only when its size field is followed by the E7 byte. Later matches
            // before the midpoint replace earlier ones.
            for (size_t at = bytes.find(id); at != std::string::npos && at < bytes.size() / 2;
                 at = bytes.find(id, at + 1)) {
                const int length = EbmlLength(bytes, at + 4);
                if (length > 0 && at + 4 + size_t(length) < bytes.size() &&
                    std::uint8_t(bytes[at + 4 + size_t(length)]) == 0xE7)
                    timestamp = at + 4 + size_t(length);
            }
            const int length = timestamp == std::string::npos ? 0 : EbmlLength(bytes, timestamp + 1);
            const std::uint64_t size = length == 0 ? 0 : EbmlSize(bytes, timestamp + 1, length);
            if (size == 0 || size > 8 || timestamp + 1 + size_t(length) + size > bytes.size()) {
                if (why)
                    *why = "no cluster without CRC-32 before the middle of " + clip;
                return false;
            }
            const size_t value = timestamp + 1 + size_t(length);
            const std::uint64_t later = BigEndian(bytes, value, int(size)) + std::uint64_t(milliseconds);
            // An 8-byte value has no room check, which also avoids shifting a 64-bit number by 64.
            if (size < 8 && later >> (8 * size) != 0) {
                if (why)
                    *why = "the cluster's Timestamp in " + clip + " has no room for " + std::to_string(later);
                return false;
            }
            PutBigEndian(bytes, value, int(size), later);
            return true;
        },
        error);
}

// Writes size over the 32-bit size field of the middle moof box found by BoxesOf. The box's
// content is unchanged. At least three fragments are required, so the middle one is neither the
// first nor the last. With five fragments it is index 2.
std::string WithMiddleFragmentClaiming(const std::string& clip, std::uint32_t size, std::string* error)
{
    return EditedCopy(
        clip, "fragment-claiming", std::to_string(size) + " bytes",
        [&](std::string& bytes, std::string* why) {
            std::vector<size_t> fragments;
            for (const Box& box : BoxesOf(bytes)) {
                if (box.type == "moof")
                    fragments.push_back(box.at);
            }
            if (fragments.size() < 3) {
                if (why)
                    *why = "fewer than three movie fragments in " + clip;
                return false;
            }
            PutBigEndian(bytes, fragments[fragments.size() / 2], 4, size);
            return true;
        },
        error);
}

// Stream-copies clip with a rotate tag on its first video stream. The container is kept through
// clip's extension, and the cache name includes the degrees and a hash of clip's path.
std::string Rotated(const std::string& clip, int degrees, std::string* error)
{
    return FfmpegMedia("rotated-" + std::to_string(degrees) + "-" + Hex(Fnv1a64(clip)),
                       clip.substr(clip.rfind('.') + 1),
                       {"-i", clip, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(degrees)}, error);
}

// Writes nine signed 32-bit values, big-endian, over the matrix of the first "tkhd" found in the
// file. Negative values keep their two's-complement bits: -65536 is written as FF FF 00 00. The
// copy fails unless exactly nine values are given and a version-0 header with the whole matrix in
// the file is found.
std::string WithMatrix(const std::string& clip, const std::vector<std::int32_t>& matrix, std::string* error)
{
    std::string key = clip;
    for (const std::int32_t m : matrix)
        key += "|" + std::to_string(m);
    return CachedBytes(
        "matrix", clip.substr(clip.rfind('.') + 1), key,
        [&](std::string* why) {
            std::string bytes = ReadWhole(clip);
            // tkhd, version 0: size, "tkhd", version and flags, creation and modification
            // times, track id, a reserved word, duration, 8 reserved bytes, layer, group,
            // volume and 2 reserved bytes: the matrix starts 48 bytes into the box. The video
            // track is the only one.
            const size_t box = bytes.find("tkhd");
            // box < 4 rejects a match with no room for the box's size field before it. The matrix
            // spans box+44 to box+80, which the last test keeps inside the file.
            if (matrix.size() != 9 || box < 4 || box == std::string::npos || bytes[box + 4] != 0 ||
                box + 44 + 36 > bytes.size()) {
                if (why)
                    *why = "no version-0 track header in " + clip;
                return std::string();
            }
            for (size_t i = 0; i < 9; ++i) {
                const std::uint32_t v = static_cast<std::uint32_t>(matrix[i]);
                const char be[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
                bytes.replace(box + 44 + 4 * i, 4, std::string(be, 4));
            }
            return bytes;
        },
        error);
}

// Transposes the clip clockwise and re-encodes it with x264, then tags the result with rotate 90
// through Rotated. Both steps are cached separately.
std::string StoredOnItsSide(const std::string& clip, std::string* error)
{
    const std::string turned = FfmpegMedia("turned-" + Hex(Fnv1a64(clip)), "mp4",
                                           {"-i", clip, "-vf", "transpose=clock", "-c:v", "libx264", "-crf", "18",
                                            "-preset", "veryfast", "-pix_fmt", "yuv420p"},
                                           error);
    // ffmpeg writes the rotate tag only into a copied stream; one of 90 makes players turn the
    // picture a quarter counter-clockwise.
    return turned.empty() ? std::string() : Rotated(turned, 90, error);
}

// Decodes only the first video frame of clip into raw rgb24, three bytes a pixel, row by row. It
// goes through a temporary file and is returned as bytes. Args are split: -noautorotate goes
// before -i, and every other argument, such as a filter, goes after it as an output option. The
// result is empty, with *error set, when ffmpeg fails or writes nothing.
std::vector<std::uint8_t> FfmpegFirstFrameRgb(const std::string& clip, const std::vector<std::string>& args,
                                              std::string* error)
{
    char name[] = "/tmp/tessavant-frame-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        if (error)
            *error = "no temporary file";
        return {};
    }
    ::close(fd);
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    // -noautorotate is an input option.
    for (const std::string& a : args) {
        if (a == "-noautorotate")
            command.push_back(a);
    }
    // One decoding thread: what ffmpeg decodes does not depend on the machine's cores.
    command.insert(command.end(), {"-threads", "1", "-i", clip, "-frames:v", "1"});
    for (const std::string& a : args) {
        if (a != "-noautorotate")
            command.push_back(a);
    }
    // -f rawvideo is required because the temporary name has no extension for ffmpeg to choose a
    // format by.
    command.insert(command.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", name});
    std::string log;
    const int code = RunProgram(command, &log);
    const std::string bytes = ReadWhole(name);
    ::unlink(name);
    if (code != 0 || bytes.empty()) {
        if (error)
            *error = "ffmpeg failed (" + std::to_string(code) + "): " + log;
        return {};
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Re-encodes clip to VP8 WebM with its metadata and audio dropped, written through a pipe, so the
// output is never seekable while ffmpeg writes it. The shell redirects the pipe into a temporary
// file in the cache folder. Clip and output are passed as $1 and $2 rather than pasted into the
// script, so the shell never parses the paths. The "sh" after the script becomes $0.
std::string LiveWebm(const std::string& clip, std::string* error)
{
    const std::string folder = CacheFolder();
    if (folder.empty()) {
        if (error)
            *error = "no cache folder for test media";
        return {};
    }
    // ffmpeg writing into a pipe cannot go back to write the duration or the cues; without the
    // clip's tags it has no duration to copy either.
    return CachedBytes(
        "live", "webm", clip,
        [&](std::string* why) {
            const std::string piped = folder + "/.live-" + std::to_string(::getpid()) + ".webm";
            std::string log;
            // Only ffmpeg's stderr reaches log, since its stdout is redirected into the piped
            // file.
            const int code = RunProgram({"sh", "-c",
                                         "ffmpeg -hide_banner -nostdin -loglevel error -i \"$1\" -map_metadata -1 -an "
                                         "-c:v libvpx -deadline good -cpu-used 4 -b:v 2M -g 10 -auto-alt-ref 0 "
                                         "-f webm pipe:1 > \"$2\"",
                                         "sh", clip, piped},
                                        &log);
            std::string bytes = ReadWhole(piped);
            ::unlink(piped.c_str());
            if (code != 0 || bytes.empty()) {
                if (why)
                    *why = "ffmpeg could not write a live WebM of " + clip + ": " + log;
                return std::string();
            }
            return bytes;
        },
        error);
}

// Makes a 26-frame 96x64 VP8 clip with key frames forced at frame 0 and at frames 10 to 16
// inclusive, eight in all. -g 1000 keeps the encoder from adding others. It then finds every
// key-frame header with those dimensions and overwrites the dimensions of the second to seventh
// found, leaving the first and the last as they are. Anything other than exactly eight matches
// fails.
std::string LaterKeyFramesOverTheSizeLimit(std::string* error)
{
    const std::string clip = FfmpegMedia("vp8-keyframes", "webm",
                                         {"-f",
                                          "lavfi",
                                          "-i",
                                          "color=c=black:s=96x64:r=25,geq=r='mod(N,32)*8':g='floor(N/32)*64':b=40",
                                          "-frames:v",
                                          "26",
                                          "-c:v",
                                          "libvpx",
                                          "-deadline",
                                          "good",
                                          "-cpu-used",
                                          "4",
                                          "-b:v",
                                          "200k",
                                          "-g",
                                          "1000",
                                          "-auto-alt-ref",
                                          "0",
                                          "-force_key_frames",
                                          "expr:eq(n,0)+between(n,10,16)"},
                                         error);
    if (clip.empty())
        return {};
    return CachedBytes(
        "vp8-keyframes-over-limit", "webm", clip,
        [&](std::string* why) {
            std::string bytes = ReadWhole(clip);
            // A VP8 key frame: start code 9d 01 2a, then width and height as 16-bit little-endian
            // numbers (14 bits of size, 2 of scale): 96 x 64 here, 8208 x 4352 written over it.
            const std::string header("\x9d\x01\x2a\x60\x00\x40\x00", 7);
            std::vector<size_t> keyFrames;
            for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1))
                keyFrames.push_back(at);
            if (keyFrames.size() != 8) {
                if (why)
                    *why = "expected 8 key frames in " + clip + ", found " + std::to_string(keyFrames.size());
                return std::string();
            }
            for (size_t k = 1; k <= 6; ++k)
                bytes.replace(keyFrames[k] + 3, 4, std::string("\x10\x20\x00\x11", 4));
            return bytes;
        },
        error);
}

// One second of a 440 Hz sine wave in AAC at 64k, in MP4, with no video stream.
std::string MakeAudioOnly(std::string* error)
{
    return FfmpegMedia("audio-only", "mp4",
                       {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", "-b:a", "64k"}, error);
}

// Loops one still photograph into clip.frames frames with a slow zoom. t runs from 0 to 1
// (on/last), the zoom from 1 to 1.4, and the view's centre from (256,256) to the clip's centre.
// Example: with 26 frames, last is 25, and frame 25 has t = 1 and zoom 1.4, centred on the clip's
// centre. max(1, ...) keeps a one-frame clip from dividing by zero.
std::string MakePhotoClip(const PhotoClip& clip, std::string* error)
{
    const std::string last = std::to_string(std::max(1, clip.frames - 1));
    // The photograph is cut to a square from its top (portraits keep the face), scaled to
    // 512 x 512 so that the centre is in the units of a 512-pixel picture, then zoomed.
    const std::string t = "(on/" + last + ")";
    const std::string cx = Number(clip.centreX);
    const std::string cy = Number(clip.centreY);
    const std::string filter = "crop='min(iw,ih)':'min(iw,ih)':0:0,scale=512:512,zoompan=z='1+0.4*" + t +
                               "':x='(256+(" + cx + "-256)*" + t + ")-iw/zoom/2':y='(256+(" + cy + "-256)*" + t +
                               ")-ih/zoom/2':d=1:s=" + std::to_string(clip.side) + "x" + std::to_string(clip.side) +
                               ":fps=25,format=yuv420p";
    // -loop 1 repeats the single image without end, and -frames:v stops the output after
    // clip.frames frames.
    std::vector<std::string> args = {"-loop",    "1",       "-framerate", "25",        "-i",
                                     clip.photo, "-vf",     filter,       "-frames:v", std::to_string(clip.frames),
                                     "-c:v",     clip.codec};
    if (clip.codec == "libx264") {
        args.insert(args.end(), {"-crf", "18", "-preset", "veryfast", "-g", "12"});
    } else {
        args.insert(args.end(), {"-q:v", "3", "-g", "12"});
    }
    // The stem holds the photo's file stem and the codec. Side, centre, frame count and container
    // still separate the files, through the key's hash and the extension.
    const std::string name = std::filesystem::path(clip.photo).stem().string();
    return FfmpegMedia("photo-" + name + "-" + clip.codec, clip.container, args, error);
}

// Uses PhotoClip's defaults, except that mkv switches to mpeg4 in a Matroska container.
std::string AstronautClip(bool mkv, std::string* error)
{
    PhotoClip clip;
    if (mkv) {
        clip.codec = "mpeg4";
        clip.container = "mkv";
    }
    return MakePhotoClip(clip, error);
}

// kGraceHopperPhoto, with the zoom drawn toward (262, 230) in the units of the 512-pixel square.
std::string GraceHopperClip(std::string* error)
{
    PhotoClip clip;
    clip.photo = kGraceHopperPhoto;
    clip.centreX = 262.0;
    clip.centreY = 230.0;
    return MakePhotoClip(clip, error);
}

}  // namespace testmedia
