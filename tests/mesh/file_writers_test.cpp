// Every writer of the program goes through the one atomic writer: as an ordinary user, each
// refuses a read-only target and leaves it as it was, writes a target in a read-only folder in
// place, and replaces a linked file through its link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/image_io.h"
#include "face/texture_blend.h"
#include "mesh/face_obj_writer.h"
#include "mesh/fbx_scene_writer.h"
#include "mesh/mdd_writer.h"
#include "mesh/obj_writer.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/support/run_as_user.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Faults;

using testsupport::ReadWholeFile;
using testsupport::WriteFileWithMode;

// One row of the table below: write takes the target path, puts a message in error when it fails
// and returns whether it succeeded, so every format is driven the same way in the checks.
struct Writer {
    const char* name;
    const char* extension;
    std::function<bool(const std::string& path, std::string& error)> write;
    const char* companion = nullptr;  // the extension of a second file written beside the first
};

TEST(FileWriters, EveryWriterFollowsTheAtomicWritersRules)
{
    ObjectMesh cube = fbxtest::MakeCube();
    // Both flag arrays are sized to cube.x, giving each vertex one entry: 0 in hidden and 1 in
    // facing.
    cube.hidden.assign(cube.x.size(), 0);
    cube.facing.assign(cube.x.size(), 1);
    ObjectMesh reference;
    fbxtest::AddVertex(reference, 1.1, 1.0, 1.0);
    fbxtest::AddVertex(reference, -1.0, -1.0, -0.9);
    // FreeImage is set up before any bitmap is allocated; this 4x4 float RGBA texture is used by
    // the EXR writer and freed only after every writer has run.
    InitFreeImage();
    FIBITMAP* texture = FreeImage_AllocateT(FIT_RGBAF, 4, 4);
    ASSERT_NE(texture, nullptr);
    MddFrameStore frames;
    MddFrameInput frame;
    frame.x = {1, 2};
    frame.y = {3, 4};
    frame.z = {5, 6};
    // The store gets one frame of two points; the assert stops the test if AddFrame refuses it.
    ASSERT_TRUE(frames.AddFrame(frame));

    // The lambdas capture by reference, so cube, reference, texture and frames must stay alive
    // until RunAsOrdinaryUser returns.
    const Writer writers[] = {
        {"OBJ", ".obj",
         [&](const std::string& path, std::string& error) { return WriteObj(path, cube, "", "", &error); }, ".mtl"},
        {"MTL", ".mtl",
         [&](const std::string& path, std::string& error) { return WriteMtl(path, {"Body"}, "", "", &error); }},
        {"face OBJ", ".obj",
         [&](const std::string& path, std::string& error) {
             // basePath + ".obj" (and ".mat" beside it, a new file)
             return WriteFaceObj(path.substr(0, path.size() - 4), cube, "", &error);
         },
         ".mat"},
        {"FBX", ".fbx",
         [&](const std::string& path, std::string& error) {
             FbxSceneWriter writer;
             writer.outputPath = path;
             // Export runs only if AddObject succeeded; either way the writer's lastError is
             // copied out.
             const bool ok = writer.AddObject(cube, cube, "Tessavant", reference, "", "Face") && writer.Export();
             error = writer.lastError;
             return ok;
         }},
        {"MDD", ".mdd", [&](const std::string& path, std::string& error) { return frames.Write(path, &error); }},
        {"EXR", ".exr",
         [&](const std::string& path, std::string& error) { return SaveTextureExr(texture, path, &error); }},
        {"PNG", ".png",
         [&](const std::string& path, std::string& error) {
             // A fresh 24-bit bitmap is made on each call, encoded to PNG bytes in memory, passed
             // to ReplaceFileContents, and freed whether or not the write succeeded.
             FIBITMAP* rgb = FreeImage_Allocate(4, 4, 24);
             std::string bytes;
             const bool ok = EncodeImage(rgb, FIF_PNG, 0, bytes) && ReplaceFileContents(path, bytes, &error);
             FreeImage_Unload(rgb);
             return ok;
         }},
    };

    // The returned string gathers every failed Expect and is empty when all of them held.
    const std::string faults = testsupport::RunAsOrdinaryUser([&](const std::string& folder, Faults& f) {
        for (const Writer& w : writers) {
            // Each writer gets its own subfolder, so OBJ and face OBJ, which share .obj, never
            // touch each other's files.
            const std::string dir = folder + "/" + w.name;
            fs::create_directory(dir);
            std::string error;

            // (The companion of a read-only file is a new file: it is written.)
            const std::string readOnly = dir + "/read-only" + w.extension;
            WriteFileWithMode(readOnly, "old", 0444);
            f.Expect(!w.write(readOnly, error), std::string(w.name) + ": a read-only file was written");
            f.Expect(ReadWholeFile(readOnly) == "old", std::string(w.name) + ": the read-only file changed");

            fs::create_directory(dir + "/locked");
            const std::string locked = dir + "/locked/keep" + w.extension;
            // The target and its companion must exist before the folder becomes 0555, since no new
            // file can be made there; the writer has to overwrite them in place.
            WriteFileWithMode(locked, "old", 0644);
            if (w.companion != nullptr)
                WriteFileWithMode(dir + "/locked/keep" + w.companion, "old", 0644);
            ::chmod((dir + "/locked").c_str(), 0555);
            // Cleared so that the message from the expected refusal above does not show up in this
            // failure text.
            error.clear();
            f.Expect(w.write(locked, error), std::string(w.name) + ": in a read-only folder: " + error);
            f.Expect(ReadWholeFile(locked) != "old",
                     std::string(w.name) + ": the file in the read-only folder is unchanged");
            ::chmod((dir + "/locked").c_str(), 0755);

            WriteFileWithMode(dir + "/real" + w.extension, "old", 0600);
            const std::string link = dir + "/link" + w.extension;
            // The link target is relative, so it resolves to real beside the link in dir.
            fs::create_symlink("real" + std::string(w.extension), link);
            error.clear();
            f.Expect(w.write(link, error), std::string(w.name) + ": through a link: " + error);
            // The link must still be a link afterwards, and the change must show up in real.
            f.Expect(fs::is_symlink(link) && ReadWholeFile(dir + "/real" + w.extension) != "old",
                     std::string(w.name) + ": the link was not written through");

            // The scan runs after all three cases; any name containing .tmp counts as a leftover
            // temporary file.
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                f.Expect(name.find(".tmp") == std::string::npos, std::string(w.name) + ": left behind " + name);
            }
        }
    });
    // The texture is freed only here, because the EXR lambda used it inside the run.
    FreeImage_Unload(texture);
    EXPECT_EQ(faults, "");
}

}  // namespace
