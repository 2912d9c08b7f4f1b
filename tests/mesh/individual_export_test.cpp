// The export of one photograph's face: the three file names, all three files written and read
// back, and failures that name every file not written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mesh/individual_export.h"
#include "mesh/obj_reader.h"
#include "tests/support/one_triangle_face.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path = fs::temp_directory_path() / ("tessavant-individual-" + std::to_string(::getpid()));
    Folder()
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

FIBITMAP* Texture()
{
    InitFreeImage();
    FIBITMAP* texture = FreeImage_Allocate(8, 8, 32);
    return texture;
}

TEST(IndividualExport, NamesTheThreeFilesFromTheFolderAndTheName)
{
    const IndividualExportPaths p = MakeIndividualExportPaths("/out/x", "head.final");
    EXPECT_EQ(p.texture, "/out/x/TEX_head.final.png");
    EXPECT_EQ(p.base, "/out/x/OBJ_head.final");
    EXPECT_EQ(p.obj, "/out/x/OBJ_head.final.obj");
    EXPECT_EQ(p.mat, "/out/x/OBJ_head.final.mat");
}

TEST(IndividualExport, WritesTheTextureTheFaceAndItsMaterial)
{
    Folder folder;
    const IndividualExportPaths p = MakeIndividualExportPaths(folder.path.string(), "face");
    for (const std::string& path : {p.texture, p.obj, p.mat})
        EXPECT_FALSE(fs::exists(path)) << path;
    FIBITMAP* texture = Texture();
    std::string error;
    ASSERT_TRUE(WriteIndividualObject(testsupport::OneTriangleFace(), texture, p, &error)) << error;
    FreeImage_Unload(texture);
    for (const std::string& path : {p.texture, p.obj, p.mat})
        EXPECT_TRUE(fs::exists(path)) << path;
    FIBITMAP* png = FreeImage_Load(FIF_PNG, p.texture.c_str(), 0);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(png), 8u);
    FreeImage_Unload(png);
    const ObjectMesh read = ReadObj(p.obj, &error);
    EXPECT_EQ(read.VertexCount(), 3u) << error;
}

TEST(IndividualExport, EveryFileNotWrittenIsNamed)
{
    Folder folder;
    // No texture: the face files are still written, the texture is named.
    const IndividualExportPaths p = MakeIndividualExportPaths(folder.path.string(), "face");
    std::string error;
    EXPECT_FALSE(WriteIndividualObject(testsupport::OneTriangleFace(), nullptr, p, &error));
    EXPECT_EQ(error, "TEX_face.png: there is no texture");
    EXPECT_TRUE(fs::exists(p.obj));
    EXPECT_FALSE(fs::exists(p.texture));

    // A folder that does not exist: all three named, nothing written.
    const IndividualExportPaths missing = MakeIndividualExportPaths((folder.path / "missing").string(), "face");
    FIBITMAP* texture = Texture();
    EXPECT_FALSE(WriteIndividualObject(testsupport::OneTriangleFace(), texture, missing, &error));
    FreeImage_Unload(texture);
    // One line per file, its name with its own cause.
    EXPECT_EQ(error, "TEX_face.png: the folder does not exist\nOBJ_face.obj: the folder does not exist\n"
                     "OBJ_face.mat: the folder does not exist");
    EXPECT_FALSE(fs::exists(folder.path / "missing"));
}

}  // namespace
