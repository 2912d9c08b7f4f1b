// MDD point cache: byte layout (big-endian, checked byte by byte), frame times at the video's
// rate, the frame store's rules, writing through a temporary file, and Blender's own MDD
// importer reading a cache of the canonical face.
#include "mesh/mdd_writer.h"

#include "mesh/canonical_face.h"
#include "tests/core/image_test_support.h"
#include "tests/mesh/mesh_io_test_support.h"
#include "tests/bench_runner.h"
#include "tests/support/blender_mdd_import.h"
#include "tests/support/child_output.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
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

// Files in a folder (temporary files left behind show up here).
// ---- Layout ------------------------------------------------------------------------------

// Two frames numbered 0 and 1 of three points: 8 + 8 + 72 = 88 bytes, every number
// big-endian; the expected bytes are written out by hand.
TEST(MddWriter, ByteLayoutIsBigEndianCountsTimesAndPositions)
{
    MddFrameStore store;
    std::string error;
    ASSERT_TRUE(store.AddFrame(Frame(0, {1.0, 0.1, 100.25}, {2.0, -2.5, 0.001}, {3.0, 0.5, -1.0}), &error)) << error;
    ASSERT_TRUE(store.AddFrame(Frame(1, {-1.0, 0.1, 65536.0}, {-2.0, -2.5, 0.25}, {-3.0, 0.5, -0.75}), &error))
        << error;
    TempDir dir;
    const std::string path = dir.File("take.mdd");
    ASSERT_TRUE(store.Write(path, &error)) << error;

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
    const std::vector<unsigned char> bytes = imagetest::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 88u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(int(bytes[i]), int(expected[i])) << "byte " << i;
    }
    // The store keeps exactly the floats the file holds (0.1 and 0.001 rounded), in its order.
    ASSERT_EQ(store.frames.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
        ASSERT_EQ(store.frames[f].xyz.size(), 9u);
        for (size_t k = 0; k < 9; ++k)
            EXPECT_EQ(store.frames[f].xyz[k], FloatAt(bytes, 16 + 36 * f + 4 * k)) << "frame " << f << ", value " << k;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MddFrameStore store(c.rate);
        for (int n : c.numbers)
            ASSERT_TRUE(store.AddFrame(Points(n, 2)));
        const std::string path = dir.File("times.mdd");
        ASSERT_TRUE(store.Write(path));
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

// ---- The frame store -----------------------------------------------------------------------

TEST(MddWriter, StoreRefusesBadFramesAndLeavesItselfUnchanged)
{
    MddFrameStore store(30.0);
    std::string error;
    // A frame without points (no face in that video frame) is left out and fixes nothing.
    EXPECT_FALSE(store.AddFrame(Points(3, 0), &error));
    EXPECT_EQ(error, "Frame 3 has no points.");
    EXPECT_TRUE(store.frames.empty());
    EXPECT_EQ(store.pointCount, 0u);
    // The first frame with points fixes the point count.
    ASSERT_TRUE(store.AddFrame(Points(4, 468), &error));
    EXPECT_EQ(store.pointCount, 468u);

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
        EXPECT_FALSE(store.AddFrame(c.frame, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(store.AddFrame(c.frame));  // without an error text: the result only
        EXPECT_EQ(store.frames.size(), 1u);
        EXPECT_EQ(store.pointCount, 468u);
    }
    // Later frames with the right count go on being stored, as copies rounded to float.
    MddFrameInput next = Points(11, 468, 1.0);
    next.y[1] = 0.1;
    ASSERT_TRUE(store.AddFrame(next));
    next.x[0] = 99.0;
    ASSERT_EQ(store.frames.size(), 2u);
    EXPECT_EQ(store.frames[1].frameNumber, 11);
    ASSERT_EQ(store.frames[1].xyz.size(), 3u * 468);
    EXPECT_EQ(store.frames[1].xyz[0], 1.0f);
    EXPECT_EQ(store.frames[1].xyz[4], 0.1f);                          // y of point 1
    EXPECT_EQ(store.frames[1].xyz[3 * 467 + 2], 0.25f * 467 + 1.0f);  // z of the last point
}

// A tracking run whose first frame has no face still writes the frames that have one.
TEST(MddWriter, RunStartingWithoutAFaceKeepsTheLaterFrames)
{
    MddFrameStore store(30.0);
    store.AddFrame(Points(10, 0));
    store.AddFrame(Points(11, 0));
    for (int n = 12; n < 15; ++n)
        EXPECT_TRUE(store.AddFrame(Points(n, 468)));
    store.AddFrame(Points(15, 0));  // a frame in the middle without a face
    EXPECT_TRUE(store.AddFrame(Points(16, 468)));
    TempDir dir;
    const std::string path = dir.File("run.mdd");
    std::string error;
    ASSERT_TRUE(store.Write(path, &error)) << error;
    const std::vector<unsigned char> bytes = imagetest::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 8u + 4u * 4 + 12u * 468 * 4);
    EXPECT_EQ(BigEndianAt(bytes, 0), 4u);
    EXPECT_EQ(BigEndianAt(bytes, 4), 468u);
    const float expected[] = {float(12 / 30.0), float(13 / 30.0), float(14 / 30.0), float(16 / 30.0)};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(FloatAt(bytes, 8 + 4 * i), expected[i]);
}

// ---- Writing ------------------------------------------------------------------------------

TEST(MddWriter, NothingToWriteCreatesNothing)
{
    TempDir dir;
    const std::string path = dir.File("sub/empty.mdd");
    std::string error;
    MddFrameStore empty;
    EXPECT_FALSE(empty.Write(path, &error));
    EXPECT_EQ(error, "No frames have been added.");
    MddFrameStore noFace;
    noFace.AddFrame(Points(0, 0));
    EXPECT_FALSE(noFace.Write(path, &error));
    EXPECT_EQ(error, "No frames have been added.");
    EXPECT_FALSE(noFace.Write(path));
    EXPECT_FALSE(fs::exists(dir.Path() / "sub"));
    // Frames put in by hand without points (the members are public) are refused too.
    MddFrameStore hand;
    hand.frames.push_back(MddFrame{});
    EXPECT_FALSE(hand.Write(path, &error));
    EXPECT_EQ(error, "The stored frames contain no points.");
    hand.pointCount = 3;  // more points than the frame has: never read past its arrays
    EXPECT_FALSE(hand.Write(path, &error));
    EXPECT_FALSE(fs::exists(dir.Path() / "sub"));
}

TEST(MddWriter, CreatesMissingFoldersAndReplacesExistingFilesWhole)
{
    TempDir dir;
    MddFrameStore store;
    ASSERT_TRUE(store.AddFrame(Points(0, 3)));
    std::string error;
    const std::string deep = dir.File("a/b c/ü/take.mdd");
    ASSERT_TRUE(store.Write(deep, &error)) << error;
    EXPECT_EQ(fs::file_size(deep), 8u + 4u + 36u);

    // A longer file in the way is replaced completely; its permission bits stay.
    const std::string existing = dir.File("existing.mdd");
    WriteText(existing, std::string(5000, 'x'));
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    ASSERT_TRUE(store.Write(existing, &error)) << error;
    EXPECT_EQ(fs::file_size(existing), 48u);
    struct stat st {};
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a symbolic link the file it names is replaced and the link stays a link.
    const std::string real = dir.File("real.mdd");
    WriteText(real, "old");
    const std::string link = dir.File("link.mdd");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(store.Write(link, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(real), 48u);

    // No temporary files are left behind.
    for (const std::string& name : meshio_test::FolderEntries(dir.Path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(MddWriter, UnwritablePlacesFailWithTheirMessage)
{
    TempDir dir;
    MddFrameStore store;
    ASSERT_TRUE(store.AddFrame(Points(0, 3)));
    const std::string file = dir.File("file.txt");
    WriteText(file, "not a folder");
    const std::string folder = dir.File("folder.mdd");
    fs::create_directory(folder);
    const std::string underFile = file + "/take.mdd";
    struct Case {
        std::string path;
    } cases[] = {{underFile}, {folder}, {folder + "/"}, {""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(store.Write(c.path, &error));
        const std::string opening = "Could not create file: " + c.path + " (";
        EXPECT_EQ(error.substr(0, opening.size()), opening);
        EXPECT_GT(error.size(), opening.size() + 1) << "a cause";
        EXPECT_EQ(error.back(), ')');
        EXPECT_FALSE(store.Write(c.path));
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(imagetest::ReadBytes(file).size(), 12u);
}

// A write that fails part-way (here: the file size limit) reports the error and leaves the
// file that was there before exactly as it was, with no temporary file beside it.
TEST(MddWriter, FailedWriteLeavesTheOldFileAlone)
{
    TempDir dir;
    const std::string path = dir.File("keep.mdd");
    WriteText(path, "previous contents");
    MddFrameStore store;
    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(store.AddFrame(Points(n, 468)));

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool ok = store.Write(path, &error);
        const std::string message = (ok ? "ok" : "failed:") + error;
        (void)!::write(pipeFds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    const std::string message = testsupport::ReadToEndAndWait(pipeFds[0], child, &status);
    EXPECT_EQ(message, "failed:Error while writing MDD data: " + path + " (File too large)");
    const std::vector<unsigned char> bytes = imagetest::ReadBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous contents");
    EXPECT_EQ(meshio_test::FolderEntries(dir.Path()).size(), 1u);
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
