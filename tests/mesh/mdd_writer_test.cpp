// MDD point cache: byte layout (big-endian, checked byte by byte), frame times at the video's
// rate, the frame store's rules for a store in memory and for one that writes the positions into
// its file as the frames come, writing through a temporary file (a full disk included), and
// Blender's own MDD importer reading a cache of the canonical face.
#include "mesh/mdd_writer.h"

#include "mesh/canonical_face.h"
#include "tests/core/image_test_support.h"
#include "tests/mesh/mesh_io_test_support.h"
#include "tests/bench_runner.h"
#include "tests/support/blender_mdd_import.h"
#include "tests/support/child_output.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_as_user.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using TempDir = testsupport::TempDir;

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::uint32_t BigEndianAt(const std::vector<unsigned char>& b, size_t offset)
{
    return (std::uint32_t(b[offset]) << 24) | (std::uint32_t(b[offset + 1]) << 16) |
           (std::uint32_t(b[offset + 2]) << 8) | std::uint32_t(b[offset + 3]);
}

float FloatAt(const std::vector<unsigned char>& b, size_t offset)
{
    const std::uint32_t bits = BigEndianAt(b, offset);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

MddFrameInput Frame(int number, std::vector<double> x, std::vector<double> y, std::vector<double> z)
{
    MddFrameInput f;
    f.frameNumber = number;
    f.x = std::move(x);
    f.y = std::move(y);
    f.z = std::move(z);
    return f;
}

MddFrameInput Points(int number, size_t count, double offset = 0.0)
{
    MddFrameInput f;
    f.frameNumber = number;
    for (size_t i = 0; i < count; ++i) {
        f.x.push_back(double(i) + offset);
        f.y.push_back(-double(i) * 0.5 + offset);
        f.z.push_back(0.25 * double(i) + offset);
    }
    return f;
}

// The two kinds of store: one that keeps its frames in memory, one made for its file that
// writes each frame's positions into the file's temporary file as the frame is stored.
enum class Kept { InMemory, InTheFile };

std::unique_ptr<MddFrameStore> Store(Kept kept, const std::string& path, double rate = kMddDefaultFramesPerSecond)
{
    return kept == Kept::InMemory ? std::make_unique<MddFrameStore>(rate) : std::make_unique<MddFrameStore>(rate, path);
}

const char* Name(Kept kept)
{
    return kept == Kept::InMemory ? "in memory" : "in the file";
}

// The temporary files of the atomic writer in folder.
std::vector<std::string> TemporaryFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : meshio_test::FolderEntries(folder)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            found.push_back(name);
    }
    return found;
}

// ---- Layout ------------------------------------------------------------------------------

// Two frames numbered 0 and 1 of three points: 8 + 8 + 72 = 88 bytes, every number
// big-endian; the expected bytes are written out by hand.
void ExpectTwoFrameLayout(const std::vector<unsigned char>& bytes)
{
    const std::vector<unsigned char> expected = {
        0x00,
        0x00,
        0x00,
        0x02,  // frames
        0x00,
        0x00,
        0x00,
        0x03,  // points
        0x00,
        0x00,
        0x00,
        0x00,  // time 0.0
        0x3D,
        0x23,
        0xD7,
        0x0A,  // time 0.04
        // frame 0: (1, 2, 3), (0.1, -2.5, 0.5), (100.25, 0.001, -1)
        0x3F,
        0x80,
        0x00,
        0x00,
        0x40,
        0x00,
        0x00,
        0x00,
        0x40,
        0x40,
        0x00,
        0x00,
        0x3D,
        0xCC,
        0xCC,
        0xCD,
        0xC0,
        0x20,
        0x00,
        0x00,
        0x3F,
        0x00,
        0x00,
        0x00,
        0x42,
        0xC8,
        0x80,
        0x00,
        0x3A,
        0x83,
        0x12,
        0x6F,
        0xBF,
        0x80,
        0x00,
        0x00,
        // frame 1: (-1, -2, -3), (0.1, -2.5, 0.5), (65536, 0.25, -0.75)
        0xBF,
        0x80,
        0x00,
        0x00,
        0xC0,
        0x00,
        0x00,
        0x00,
        0xC0,
        0x40,
        0x00,
        0x00,
        0x3D,
        0xCC,
        0xCC,
        0xCD,
        0xC0,
        0x20,
        0x00,
        0x00,
        0x3F,
        0x00,
        0x00,
        0x00,
        0x47,
        0x80,
        0x00,
        0x00,
        0x3E,
        0x80,
        0x00,
        0x00,
        0xBF,
        0x40,
        0x00,
        0x00,
    };
    ASSERT_EQ(bytes.size(), 88u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(int(bytes[i]), int(expected[i])) << "byte " << i;
    }
}

// The same bytes from a store that keeps the frames in memory and from one that writes them into
// its file as they come.
TEST(MddWriter, ByteLayoutIsBigEndianCountsTimesAndPositions)
{
    for (const Kept kept : {Kept::InMemory, Kept::InTheFile}) {
        SCOPED_TRACE(Name(kept));
        TempDir dir;
        const std::string path = dir.File("take.mdd");
        const std::unique_ptr<MddFrameStore> store = Store(kept, path);
        std::string error;
        ASSERT_TRUE(store->AddFrame(Frame(0, {1.0, 0.1, 100.25}, {2.0, -2.5, 0.001}, {3.0, 0.5, -1.0}), &error))
            << error;
        ASSERT_TRUE(store->AddFrame(Frame(1, {-1.0, 0.1, 65536.0}, {-2.0, -2.5, 0.25}, {-3.0, 0.5, -0.75}), &error))
            << error;
        const std::vector<float> positions = store->positions();
        ASSERT_TRUE(store->Write(path, &error)) << error;
        ExpectTwoFrameLayout(imagetest::ReadBytes(path));
        // A store in memory keeps exactly the floats the file holds (0.1 and 0.001 rounded), in
        // its order; one writing into its file keeps none.
        if (kept == Kept::InTheFile) {
            EXPECT_TRUE(positions.empty());
            continue;
        }
        const std::vector<unsigned char> bytes = imagetest::ReadBytes(path);
        ASSERT_EQ(positions.size(), 18u);
        for (size_t k = 0; k < 18; ++k)
            EXPECT_EQ(positions[k], FloatAt(bytes, 16 + 4 * k)) << "value " << k;
    }
}

// Times are frame number / the video's rate (25 only when the rate is unknown), rounded to
// float after a double division; frames keep the order they were added in.
TEST(MddWriter, FrameTimesFollowTheVideoRateInStoredOrder)
{
    struct Case {
        const char* name;
        double rate;
        std::vector<int> numbers;
        std::vector<float> times;
    } cases[] = {
        {"25 fps", 25.0, {50, 0, 1}, {2.0f, 0.0f, 0.04f}},
        {"30 fps", 30.0, {10, 11, 29}, {float(10.0 / 30.0), float(11.0 / 30.0), float(29.0 / 30.0)}},
        {"29.97 fps", 30000.0 / 1001.0, {1, 30}, {float(1.0 / (30000.0 / 1001.0)), float(30.0 / (30000.0 / 1001.0))}},
        {"unknown rate 0", 0.0, {10}, {0.4f}},
        {"unknown rate NaN", std::nan(""), {10}, {0.4f}},
        {"negative rate", -30.0, {5}, {0.2f}},
        {"infinite rate", std::numeric_limits<double>::infinity(), {5}, {0.2f}},
        {"equal and decreasing numbers", 25.0, {5, 5, 3, -5}, {0.2f, 0.2f, 0.12f, -0.2f}},
    };
    TempDir dir;
    for (const Kept kept : {Kept::InMemory, Kept::InTheFile}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(kept));
            const std::string path = dir.File("times.mdd");
            const std::unique_ptr<MddFrameStore> store = Store(kept, path, c.rate);
            for (int n : c.numbers)
                ASSERT_TRUE(store->AddFrame(Points(n, 2)));
            EXPECT_EQ(store->times(), c.times);
            ASSERT_TRUE(store->Write(path));
            const std::vector<unsigned char> bytes = imagetest::ReadBytes(path);
            ASSERT_EQ(bytes.size(), 8 + 4 * c.numbers.size() + 24 * c.numbers.size());
            EXPECT_EQ(BigEndianAt(bytes, 0), c.numbers.size());
            EXPECT_EQ(BigEndianAt(bytes, 4), 2u);
            for (size_t i = 0; i < c.times.size(); ++i) {
                EXPECT_EQ(FloatAt(bytes, 8 + 4 * i), c.times[i]) << "frame " << i;
            }
            // Positions follow in stored order (frame i's first x is its offset 0 -> point 0 = 0).
            const size_t positions = 8 + 4 * c.numbers.size();
            for (size_t i = 0; i < c.numbers.size(); ++i) {
                EXPECT_EQ(FloatAt(bytes, positions + 24 * i + 12), 1.0f);   // x of point 1
                EXPECT_EQ(FloatAt(bytes, positions + 24 * i + 16), -0.5f);  // y of point 1
                EXPECT_EQ(FloatAt(bytes, positions + 24 * i + 20), 0.25f);  // z of point 1
            }
        }
    }
}

// ---- The frame store -----------------------------------------------------------------------

// The size of the one temporary file in folder; -1 when there is not exactly one.
long long TemporaryFileSize(const fs::path& folder)
{
    const std::vector<std::string> found = TemporaryFiles(folder);
    return found.size() == 1 ? static_cast<long long>(fs::file_size(folder / found[0])) : -1;
}

TEST(MddWriter, StoreRefusesBadFramesAndLeavesItselfUnchanged)
{
    for (const Kept kept : {Kept::InMemory, Kept::InTheFile}) {
        SCOPED_TRACE(Name(kept));
        TempDir dir;
        const std::unique_ptr<MddFrameStore> store = Store(kept, dir.File("take.mdd"), 30.0);
        std::string error;
        // A frame without points (no face in that video frame) is left out and fixes nothing.
        EXPECT_FALSE(store->AddFrame(Points(3, 0), &error));
        EXPECT_EQ(error, "Frame 3 has no points.");
        EXPECT_EQ(store->frameCount(), 0u);
        EXPECT_EQ(store->pointCount(), 0u);
        EXPECT_TRUE(meshio_test::FolderEntries(dir.Path()).empty());
        // The first frame with points fixes the point count.
        ASSERT_TRUE(store->AddFrame(Points(4, 468), &error));
        EXPECT_EQ(store->pointCount(), 468u);
        const long long kept1 = kept == Kept::InTheFile ? 12 * 468 : -1;
        EXPECT_EQ(TemporaryFileSize(dir.Path()), kept1);

        struct Case {
            MddFrameInput frame;
            const char* message;
        } cases[] = {
            {Frame(7, {1, 2, 3}, {1, 2}, {1, 2, 3}), "Frame 7: x/y/z arrays have different sizes."},
            {Frame(8, {1, 2}, {1, 2}, {1, 2, 3}), "Frame 8: x/y/z arrays have different sizes."},
            {Points(9, 2), "Frame 9 has 2 points, but previous frames have 468 points."},
            {Points(-2, 469), "Frame -2 has 469 points, but previous frames have 468 points."},
            {Points(10, 0), "Frame 10 has no points."},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            error.clear();
            EXPECT_FALSE(store->AddFrame(c.frame, &error));
            EXPECT_EQ(error, c.message);
            EXPECT_FALSE(store->AddFrame(c.frame));  // without an error text: the result only
            EXPECT_EQ(store->frameCount(), 1u);
            EXPECT_EQ(store->pointCount(), 468u);
            EXPECT_EQ(TemporaryFileSize(dir.Path()), kept1);
        }
        EXPECT_TRUE(store->failure().empty());
        // Later frames with the right count go on being stored, as copies rounded to float.
        MddFrameInput next = Points(11, 468, 1.0);
        next.y[1] = 0.1;
        ASSERT_TRUE(store->AddFrame(next));
        next.x[0] = 99.0;
        ASSERT_EQ(store->frameCount(), 2u);
        EXPECT_EQ(store->times(), (std::vector<float>{float(4 / 30.0), float(11 / 30.0)}));
        if (kept == Kept::InTheFile) {
            EXPECT_TRUE(store->positions().empty());
            EXPECT_EQ(TemporaryFileSize(dir.Path()), 2 * 12 * 468);
            continue;
        }
        const std::vector<float>& second = store->positions();
        ASSERT_EQ(second.size(), 2u * 3 * 468);
        EXPECT_EQ(second[3 * 468], 1.0f);
        EXPECT_EQ(second[3 * 468 + 4], 0.1f);                          // y of point 1
        EXPECT_EQ(second[3 * 468 + 3 * 467 + 2], 0.25f * 467 + 1.0f);  // z of the last point
    }
}

// A tracking run whose first frame has no face still writes the frames that have one.
TEST(MddWriter, RunStartingWithoutAFaceKeepsTheLaterFrames)
{
    for (const Kept kept : {Kept::InMemory, Kept::InTheFile}) {
        SCOPED_TRACE(Name(kept));
        TempDir dir;
        const std::string path = dir.File("run.mdd");
        const std::unique_ptr<MddFrameStore> store = Store(kept, path, 30.0);
        store->AddFrame(Points(10, 0));
        store->AddFrame(Points(11, 0));
        for (int n = 12; n < 15; ++n)
            EXPECT_TRUE(store->AddFrame(Points(n, 468)));
        store->AddFrame(Points(15, 0));  // a frame in the middle without a face
        EXPECT_TRUE(store->AddFrame(Points(16, 468)));
        std::string error;
        ASSERT_TRUE(store->Write(path, &error)) << error;
        const std::vector<unsigned char> bytes = imagetest::ReadBytes(path);
        ASSERT_EQ(bytes.size(), 8u + 4u * 4 + 12u * 468 * 4);
        EXPECT_EQ(BigEndianAt(bytes, 0), 4u);
        EXPECT_EQ(BigEndianAt(bytes, 4), 468u);
        const float expected[] = {float(12 / 30.0), float(13 / 30.0), float(14 / 30.0), float(16 / 30.0)};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(FloatAt(bytes, 8 + 4 * i), expected[i]);
    }
}

// A store made for its file: each frame's positions are in the temporary file beside the file as
// soon as the frame is stored, none in memory, and the file stays as it was until Write. Write
// puts the counts and times before them (here 1000 frames of 468 points, 5.6 MB: the positions
// move in more than one block) and gives the same bytes as a store in memory; the file keeps its
// permission bits and nothing is left beside it. Written, the store starts anew; writing it to
// another file is refused without harm; dropped unwritten, it leaves the file as it was.
TEST(MddWriter, PositionsGoToTheFileAsTheFramesAreStored)
{
    TempDir dir;
    const std::string path = dir.File("take.mdd"), other = dir.File("other.mdd");
    WriteText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    MddFrameStore memory(30.0);
    MddFrameStore store(30.0, path);
    const size_t frames = 1000, frameBytes = 12 * 468;
    for (size_t n = 0; n < frames; ++n) {
        MddFrameInput frame = Points(int(n), 468, 0.001 * double(n));
        frame.time = n % 3 == 0 ? 0.5 * double(n) : std::nan("");
        ASSERT_TRUE(memory.AddFrame(frame));
        ASSERT_TRUE(store.AddFrame(frame));
        if (n % 97 == 0 || n + 1 == frames) {
            ASSERT_EQ(TemporaryFileSize(dir.Path()), static_cast<long long>((n + 1) * frameBytes)) << "frame " << n;
        }
    }
    EXPECT_TRUE(store.positions().empty());
    EXPECT_EQ(store.times(), memory.times());
    EXPECT_EQ(imagetest::ReadBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));

    std::string error;
    EXPECT_FALSE(store.Write(other, &error));
    EXPECT_EQ(error, "Could not create file: " + other + " (the frames are kept for " + path + ")");
    EXPECT_FALSE(fs::exists(other));
    ASSERT_TRUE(store.Write(path, &error)) << error;
    ASSERT_TRUE(memory.Write(other, &error)) << error;
    const std::vector<unsigned char> written = imagetest::ReadBytes(path);
    EXPECT_EQ(written.size(), 8 + frames * (4 + frameBytes));
    EXPECT_TRUE(written == imagetest::ReadBytes(other)) << "not the bytes of the store in memory";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(meshio_test::FolderEntries(dir.Path()), (std::vector<std::string>{"other.mdd", "take.mdd"}));

    // Written, the store is empty and takes the frames of a new file.
    EXPECT_EQ(store.frameCount(), 0u);
    EXPECT_FALSE(store.Write(path, &error));
    EXPECT_EQ(error, "No frames have been added.");
    ASSERT_TRUE(store.AddFrame(Points(7, 2)));
    ASSERT_TRUE(store.Write(path, &error)) << error;
    EXPECT_EQ(fs::file_size(path), 8u + 4u + 24u);

    // Dropped before Write: its temporary file goes, the file stays.
    {
        MddFrameStore dropped(30.0, path);
        ASSERT_TRUE(dropped.AddFrame(Points(1, 468)));
        EXPECT_EQ(TemporaryFileSize(dir.Path()), static_cast<long long>(frameBytes));
    }
    EXPECT_EQ(fs::file_size(path), 8u + 4u + 24u);
    EXPECT_EQ(meshio_test::FolderEntries(dir.Path()), (std::vector<std::string>{"other.mdd", "take.mdd"}));
}

// ---- Writing ------------------------------------------------------------------------------

TEST(MddWriter, NothingToWriteCreatesNothing)
{
    for (const Kept kept : {Kept::InMemory, Kept::InTheFile}) {
        SCOPED_TRACE(Name(kept));
        TempDir dir;
        const std::string path = dir.File("sub/empty.mdd");
        std::string error;
        const std::unique_ptr<MddFrameStore> empty = Store(kept, path);
        EXPECT_FALSE(empty->Write(path, &error));
        EXPECT_EQ(error, "No frames have been added.");
        const std::unique_ptr<MddFrameStore> noFace = Store(kept, path);
        noFace->AddFrame(Points(0, 0));
        EXPECT_FALSE(noFace->Write(path, &error));
        EXPECT_EQ(error, "No frames have been added.");
        EXPECT_FALSE(noFace->Write(path));
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
}

TEST(MddWriter, CreatesMissingFoldersAndReplacesExistingFilesWhole)
{
    for (const Kept kept : {Kept::InMemory, Kept::InTheFile}) {
        SCOPED_TRACE(Name(kept));
        TempDir dir;
        const auto write = [&](const std::string& path) {
            const std::unique_ptr<MddFrameStore> store = Store(kept, path);
            EXPECT_TRUE(store->AddFrame(Points(0, 3)));
            std::string error;
            EXPECT_TRUE(store->Write(path, &error)) << error;
        };
        const std::string deep = dir.File("a/b c/ü/take.mdd");
        write(deep);
        EXPECT_EQ(fs::file_size(deep), 8u + 4u + 36u);

        // A longer file in the way is replaced completely; its permission bits stay.
        const std::string existing = dir.File("existing.mdd");
        WriteText(existing, std::string(5000, 'x'));
        ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
        write(existing);
        EXPECT_EQ(fs::file_size(existing), 48u);
        struct stat st {};
        ASSERT_EQ(::stat(existing.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);

        // Through a symbolic link the file it names is replaced and the link stays a link.
        const std::string real = dir.File("real.mdd");
        WriteText(real, "old");
        const std::string link = dir.File("link.mdd");
        ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
        write(link);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::file_size(real), 48u);

        // No temporary files are left behind.
        EXPECT_TRUE(TemporaryFiles(dir.Path()).empty());
    }
}

// A store in memory fails at Write, one made for its file at its first frame, with the same
// message, which it gives from then on (AddFrame, Write, failure()).
TEST(MddWriter, UnwritablePlacesFailWithTheirMessage)
{
    TempDir dir;
    const std::string file = dir.File("file.txt");
    WriteText(file, "not a folder");
    const std::string folder = dir.File("folder.mdd");
    fs::create_directory(folder);
    const std::string underFile = file + "/take.mdd";
    const std::string paths[] = {underFile, folder, folder + "/", ""};
    for (const Kept kept : {Kept::InMemory, Kept::InTheFile}) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(path + ", " + Name(kept));
            const std::unique_ptr<MddFrameStore> store = Store(kept, path);
            std::string error;
            EXPECT_EQ(store->AddFrame(Points(0, 3), &error), kept == Kept::InMemory);
            if (kept == Kept::InTheFile) {
                EXPECT_EQ(store->failure(), error);
                EXPECT_FALSE(store->AddFrame(Points(1, 3)));
                EXPECT_EQ(store->frameCount(), 0u);
            }
            EXPECT_FALSE(store->Write(path, &error));
            const std::string opening = "Could not create file: " + path + " (";
            EXPECT_EQ(error.substr(0, opening.size()), opening);
            EXPECT_GT(error.size(), opening.size() + 1) << "a cause";
            EXPECT_EQ(error.back(), ')');
            EXPECT_FALSE(store->Write(path));
        }
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(imagetest::ReadBytes(file).size(), 12u);
    EXPECT_EQ(meshio_test::FolderEntries(dir.Path()), (std::vector<std::string>{"file.txt", "folder.mdd"}));
}

// Runs body in a child process and returns what it returned.
std::string InChild(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string message = body();
        (void)!::write(pipeFds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    return testsupport::ReadToEndAndWait(pipeFds[0], child, &status);
}

// Adds frames of 468 points numbered 0 to frames - 1 until one is refused, then writes the file
// unless a frame was refused. Returns "<frames stored>: <message of the failure>" (frames stored
// negative when Write failed; the message empty when the file was written), followed by " (kept)"
// when the store keeps the failure and gives it on every later AddFrame and Write.
std::string StoreAndWrite(MddFrameStore& store, const std::string& path, int frames)
{
    std::string error;
    int stored = 0;
    while (stored < frames && store.AddFrame(Points(stored, 468), &error))
        ++stored;
    if (stored == frames && !store.Write(path, &error))
        stored = -stored;
    std::string result = std::to_string(stored) + ": " + error;
    std::string later, written;
    if (!error.empty() && store.failure() == error && !store.AddFrame(Points(0, 468), &later) && later == error &&
        !store.Write(path, &written) && written == error)
        result += " (kept)";
    return result;
}

// A write that fails part-way (here: at the file size limit, as on a full disk) reports the
// error and leaves the file that was there before exactly as it was, with no temporary file
// beside it: a store in memory at Write, one made for its file while its frames are stored or
// when the times go in at Write.
TEST(MddWriter, FailedWriteLeavesTheOldFileAlone)
{
    const rlim_t frameBytes = 12 * 468;
    struct Case {
        const char* name;
        Kept kept;
        rlim_t limit;
        std::string expected;  // frames stored (negative: all of them, Write refused), the message
    };
    TempDir dir;
    const std::string path = dir.File("keep.mdd");
    const std::string tooLarge = "Error while writing MDD data: " + path + " (File too large)";
    const Case cases[] = {
        {"in memory", Kept::InMemory, 4096, "-20: " + tooLarge},
        {"in the file, full while frames are stored", Kept::InTheFile, 3 * frameBytes + 100,
         "3: " + tooLarge + " (kept)"},
        {"in the file, full when the times go in", Kept::InTheFile, 20 * frameBytes + 8 + 4 * 19,
         "-20: " + tooLarge + " (kept)"},
        {"in the file, room enough", Kept::InTheFile, 20 * frameBytes + 8 + 4 * 20, "20: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, "previous contents");
        const std::string message = InChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = c.limit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const std::unique_ptr<MddFrameStore> store = Store(c.kept, path);
            return StoreAndWrite(*store, path, 20);
        });
        EXPECT_EQ(message, c.expected);
        if (c.expected == "20: ")
            EXPECT_EQ(fs::file_size(path), 20 * (frameBytes + 4) + 8);
        else
            EXPECT_EQ(testsupport::ReadWholeFile(path), "previous contents");
        EXPECT_EQ(meshio_test::FolderEntries(dir.Path()), std::vector<std::string>{"keep.mdd"});
    }
}

// A disk that fills up (a file system of 1 MB, tmpfs, mounted in a mount namespace of the
// child's own, so that it goes with the child) while a store made for its file stores frames,
// and one that is full when the times go in at Write: the message gives the system's cause,
// the old file stays as it was and no temporary file is left. Needs the right to mount (root).
TEST(MddWriter, AFullDiskLeavesTheOldFileAndNoTemporaryFile)
{
    TempDir mountPoint("tessavant-full-disk");
    const std::string disk = mountPoint.Path().string();
    std::string mountFailure;
    const std::string faults = testsupport::RunAsOrdinaryUser(
        [&](const std::string&, testsupport::Faults& f) {
            if (!mountFailure.empty()) {
                f.Add("skip: cannot mount a small file system here (" + mountFailure + ")");
                return;
            }
            const std::string path = disk + "/take.mdd", filler = disk + "/filler";
            const std::string old(100000, 'o');
            const std::string full = "Error while writing MDD data: " + path + " (No space left on device)";
            for (const bool fillAtWrite : {false, true}) {
                testsupport::Faults mine;
                testsupport::WriteFileWithMode(path, old, 0644);
                MddFrameStore store(25.0, path);
                std::string result;
                if (fillAtWrite) {
                    // The frames fit (1024 points: 3 pages each, so the times need a page more);
                    // then the rest of the disk is taken.
                    for (int n = 0; n < 20; ++n)
                        mine.Expect(store.AddFrame(Points(n, 1024)), "a frame was refused");
                    std::ofstream fill(filler, std::ios::binary);
                    const std::string block(4096, 'f');
                    while (fill.write(block.data(), block.size()))
                        fill.flush();
                    result = StoreAndWrite(store, path, 0);
                    mine.Expect(result == "0: " + full + " (kept)", "Write: " + result);
                } else {
                    result = StoreAndWrite(store, path, 1000);
                    mine.Expect(result.find(": " + full + " (kept)") != std::string::npos && result[0] != '-',
                                "while storing: " + result);
                }
                mine.Expect(testsupport::ReadWholeFile(path) == old, "the old file changed");
                for (const auto& entry : fs::directory_iterator(disk)) {
                    const std::string name = entry.path().filename().string();
                    mine.Expect(name == "take.mdd" || name == "filler", "left behind: " + name);
                }
                fs::remove(filler);
                if (!mine.text().empty())
                    f.Add(std::string(fillAtWrite ? "full at Write" : "full while storing") + ":\n" + mine.text());
            }
        },
        [&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0)
                mountFailure = std::strerror(errno);
        });
    if (faults.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << faults;
    EXPECT_EQ(faults, "");
}

// ---- Blender -------------------------------------------------------------------------------

// Blender's MDD importer puts one shape key per stored frame onto the 468-vertex canonical
// face, in stored order, with the positions of that frame.
TEST(MddWriter, BlenderImportsTheCacheOntoTheCanonicalFace)
{
    if (!testsupport::RequireProgram("blender"))
        return;
    const ObjectMesh face = BuildPosRef();
    ASSERT_EQ(face.VertexCount(), 468u);
    // Three tracked frames (the face nods and moves), numbered 10, 11 and 13 at 30 fps.
    MddFrameStore store(30.0);
    std::vector<std::vector<double>> expected;
    const int numbers[] = {10, 11, 13};
    for (int k = 0; k < 3; ++k) {
        const double angle = 0.1 * (k + 1);
        MddFrameInput f;
        f.frameNumber = numbers[k];
        std::vector<double> flat;
        for (size_t i = 0; i < face.VertexCount(); ++i) {
            const double y = face.y[i] * std::cos(angle) - face.z[i] * std::sin(angle);
            const double z = face.y[i] * std::sin(angle) + face.z[i] * std::cos(angle);
            f.x.push_back(face.x[i] + 0.5 * k);
            f.y.push_back(y);
            f.z.push_back(z);
            flat.insert(flat.end(), {f.x.back(), y, z});
        }
        ASSERT_TRUE(store.AddFrame(f));
        expected.push_back(flat);
    }
    TempDir dir;
    const std::string mdd = dir.File("face take.mdd");
    std::string error;
    ASSERT_TRUE(store.Write(mdd, &error)) << error;

    std::vector<double> vertices;
    for (size_t i = 0; i < face.VertexCount(); ++i)
        vertices.insert(vertices.end(), {face.x[i], face.y[i], face.z[i]});
    std::string report, log;
    ASSERT_TRUE(testsupport::BlenderMddImport(mdd, vertices, face, expected, dir.File("face.json"), report, log))
        << log;
    EXPECT_EQ(report.find("\"error\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"vertices\": 468"), std::string::npos) << report;
    EXPECT_NE(report.find("\"keys\": [\"frame_0000\", \"frame_0001\", \"frame_0002\"]"), std::string::npos) << report;
    EXPECT_NE(report.find("\"full_frames\": [[1.0], [2.0], [3.0]]"), std::string::npos) << report;
    EXPECT_LT(benchrun::JsonNumber(report, "largest_error"), 1e-5) << report;
}

}  // namespace
