/*
 * Shared helpers for the video tests. A gtest global environment starts wxBase around the whole
 * run unless an application object already exists. The decoder's info-level log lines are parsed
 * into runs of lost frames. The mean colour at a frame's centre recovers the frame number painted
 * into an indexed clip. A VideoDecoder is walked from where it stands to the end, collecting what
 * it delivers. ffprobe is run to count frames and packets, find where reading ends, and read the
 * header's frame count.
 */
#include "tests/video/video_test_support.h"

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace videotest {
namespace {

// wxBase is initialised for the whole test program, so that log records from this thread
// reach the active target at once. A program that has started the toolkit itself (the GUI
// tests that share these helpers) keeps its own application object.
class WxBaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Remembers whether this environment did the initialising, so TearDown undoes only what
        // SetUp started.
        started_ = !wxAppConsole::GetInstance();
        if (started_)
            wxInitialize();
    }
    void TearDown() override
    {
        if (started_)
            wxUninitialize();
    }

private:
    bool started_ = false;
};

::testing::Environment* const wxBaseEnvironment = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

}  // namespace

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, since the iterators compare equal at
    // once.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // Creates or truncates the file; a failure to open or write is not reported.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::pair<std::int64_t, std::int64_t>> RunsNamedLost(const std::vector<LogCatcher::Record>& records)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const LogCatcher::Record& r : records) {
        // used stays 0 unless sscanf reaches %n, so a partial match is never taken for a whole
        // one.
        long long first = 0, last = 0;
        int used = 0;
        if (r.level != wxLOG_Info)
            continue;
        // %n is not counted in sscanf's return, and comparing it with the text's length rejects
        // lines with trailing text; e.g. "Frame 7 could not be decoded and is skipped." gives the
        // run (7, 7).
        if (std::sscanf(r.text.c_str(), "Frame %lld could not be decoded and is skipped.%n", &first, &used) == 1 &&
            used == int(r.text.size())) {
            runs.emplace_back(first, first);
        } else if (std::sscanf(r.text.c_str(), "Frames %lld to %lld could not be decoded and are skipped.%n", &first,
                               &last, &used) == 2 &&
                   used == int(r.text.size())) {
            runs.emplace_back(first, last);
        }
    }
    return runs;
}

std::vector<std::int64_t> FramesNamedLost(const std::vector<LogCatcher::Record>& records)
{
    std::vector<std::int64_t> named;
    // Expands each run in order: (3, 5) gives 3, 4, 5; a run with last below first adds nothing.
    for (const auto& [first, last] : RunsNamedLost(records)) {
        for (std::int64_t n = first; n <= last; ++n)
            named.push_back(n);
    }
    return named;
}

Rgb MeanRgb(const std::vector<std::uint8_t>& rgb, int width, int height, int x, int y, int radius)
{
    long sum[3] = {0, 0, 0};
    long n = 0;
    // The window is clipped to the picture: x = 1, radius 3, width 64 gives columns 0 to 4.
    for (int yy = std::max(0, y - radius); yy <= std::min(height - 1, y + radius); ++yy) {
        for (int xx = std::max(0, x - radius); xx <= std::min(width - 1, x + radius); ++xx) {
            // Rows are packed with no padding, three bytes per pixel.
            const size_t at = (size_t(yy) * size_t(width) + size_t(xx)) * 3;
            for (int c = 0; c < 3; ++c)
                sum[c] += rgb[at + size_t(c)];
            ++n;
        }
    }
    // n is 0 only when the whole window lies outside the picture; the result is then all zeros.
    if (n == 0)
        return {};
    // Rounds to the nearest value: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
    return {int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n)};
}

testmedia::IndexedClip IndexedClipOf(const char* codec, const char* container, const char* rate, int width, int height,
                                     int frames, const char* pixelFormat)
{
    testmedia::IndexedClip c;
    c.codec = codec;
    c.container = container;
    c.rate = rate;
    c.width = width;
    c.height = height;
    c.frames = frames;
    c.pixelFormat = pixelFormat;
    return c;
}

testmedia::IndexedClip KeyFrameEvery12Clip(int frames)
{
    testmedia::IndexedClip c = IndexedClipOf("libx264", "mp4", "25", 64, 48, frames);
    c.gop = 12;
    c.bFrames = 0;
    return c;
}

std::string MadeClip(const testmedia::IndexedClip& clip)
{
    std::string error;
    const std::string path = testmedia::MakeIndexedClip(clip, &error);
    // EXPECT rather than ASSERT records the failure but returns, so callers check for an empty
    // path.
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

int ShownIndex(const VideoDecoder& d)
{
    if (d.frameBuffer.empty())
        return -2;
    // A 7 x 7 window at the centre, e.g. (32, 24) for a 64 x 48 picture.
    const Rgb c = MeanRgb(d.frameBuffer, d.frameWidth, d.frameHeight, d.frameWidth / 2, d.frameHeight / 2, 3);
    return testmedia::IndexFromColour(c.r, c.g, c.b);
}

std::vector<int> ShownToTheEnd(VideoDecoder& d)
{
    std::vector<int> shown;
    // The frame already held, as after LoadVideo, comes first; then each DecodeOneFrame(false)
    // that succeeds adds one.
    if (!d.frameBuffer.empty())
        shown.push_back(ShownIndex(d));
    while (d.DecodeOneFrame(false))
        shown.push_back(ShownIndex(d));
    return shown;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

Delivered DeliveredToTheEnd(VideoDecoder& d)
{
    Delivered delivered;
    if (!d.frameBuffer.empty()) {
        // Both vectors grow together, so lostSoFar[i] is the lost count just after indices[i]
        // arrived.
        delivered.indices.push_back(d.currentFrame);
        delivered.lostSoFar.push_back(d.FramesLost());
    }
    while (d.DecodeOneFrame(false)) {
        delivered.indices.push_back(d.currentFrame);
        delivered.lostSoFar.push_back(d.FramesLost());
    }
    return delivered;
}

long long FramesFfprobeReads(const std::string& path)
{
    std::string probed;
    if (testmedia::RunProgram({"ffprobe", "-v", "quiet", "-threads", "1", "-count_frames", "-select_streams", "v:0",
                               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path},
                              &probed) != 0)
        return -1;
    // atoll gives 0 when the output is not a number, so 0 is not a distinct failure value.
    return std::atoll(probed.c_str());
}

long long PacketsFfprobeReads(const std::string& path)
{
    std::string probed;
    if (testmedia::RunProgram({"ffprobe", "-v", "quiet", "-count_packets", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_packets", "-of", "csv=p=0", path},
                              &probed) != 0)
        return -1;
    return std::atoll(probed.c_str());
}

long long ByteAfterPacketsFfprobeReads(const std::string& path)
{
    std::string probed;
    if (testmedia::RunProgram(
            {"ffprobe", "-v", "quiet", "-threads", "1", "-show_entries", "packet=pos,size", "-of", "csv=p=0", path},
            &probed) != 0)
        return -1;
    // Returns 0 when no line parses as "pos,size".
    long long end = 0;
    std::istringstream lines(probed);
    std::string line;
    while (std::getline(lines, line)) {
        long long pos = -1, size = 0;
        // Lines where sscanf does not read two numbers are skipped, as are negative positions;
        // e.g. "48,1200" and "1248,300" give 1548.
        if (std::sscanf(line.c_str(), "%lld,%lld", &pos, &size) == 2 && pos >= 0)
            end = std::max(end, pos + size);
    }
    return end;
}

long long FramesTheHeaderDeclares(const std::string& path)
{
    std::string probed;
    if (testmedia::RunProgram({"ffprobe", "-v", "quiet", "-threads", "1", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_frames", "-of", "csv=p=0", path},
                              &probed) != 0)
        return -1;
    char* end = nullptr;
    const long long frames = std::strtoll(probed.c_str(), &end, 10);
    // end stays at the start when no digits were read, and a count of 0 or less also gives -1.
    return end != probed.c_str() && frames > 0 ? frames : -1;
}

}  // namespace videotest
