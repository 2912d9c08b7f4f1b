// Helpers of the transformed-object export tests: a body model made from the canonical face
// and written as OBJ, a merged face under a known similarity, a small merged texture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/object_mesh.h"
#include "mesh/canonical_face.h"
#include "mesh/obj_writer.h"
#include "mesh/transformed_export.h"
#include "tests/mesh/fitting_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/outside_programs.h"

namespace exporttest {

// A body whose face region is the canonical face (shuffled vertex order, materials "Body" and
// "Face"), plus `near` vertices each a little off one canonical vertex (well inside the
// correlation's tolerance, so that the snap propagation moves them), with texture
// coordinates on its shell quads so that the UV transfer has a body with UVs of its own.
struct ExportBody {
    ObjectMesh mesh;
    std::vector<int> bodyOfPosref;  // body vertex of every canonical vertex
    std::vector<int> nearVertices;  // the near vertices' indices
    std::vector<int> nearOf;        // the canonical vertex each lies next to
};

// Offset of a near vertex from its canonical vertex, along x (canonical units).
constexpr double kNearOffset = 5e-5;

inline ExportBody MakeExportBody(int nearCount = 4, int shell = 64)
{
    fittest::PreparedBody prepared = fittest::MakeBody(7u, shell);
    ExportBody body;
    body.mesh = prepared.mesh;
    body.bodyOfPosref = prepared.bodyOfPosref;
    const ObjectMesh posref = BuildPosRef();
    for (int k = 0; k < nearCount; ++k) {
        const int c = 10 + 97 * k;  // spread over the face
        body.nearOf.push_back(c);
        body.nearVertices.push_back(static_cast<int>(body.mesh.x.size()));
        body.mesh.x.push_back(posref.x[size_t(c)] + kNearOffset);
        body.mesh.y.push_back(posref.y[size_t(c)]);
        body.mesh.z.push_back(posref.z[size_t(c)]);
    }
    // Shell quads get texture coordinates of their own.
    for (size_t p = 0; p < body.mesh.PolygonCount(); ++p) {
        if (body.mesh.cornerCount[p] != 4)
            continue;
        for (int c = 0; c < 4; ++c) {
            body.mesh.cornerUv[c][p] = static_cast<int>(body.mesh.u.size());
            body.mesh.u.push_back(0.25 * c);
            body.mesh.v.push_back(0.5);
        }
    }
    return body;
}

// Writes MakeExportBody() as OBJ to `path` with the line of vertex 500 (on the shell behind
// the face: the face alone would still be fitted) replaced by `vertexLine`. Returns that
// line's number (1-based).
inline size_t WriteBodyWithVertexLine(const std::string& path, const std::string& vertexLine)
{
    EXPECT_TRUE(WriteObj(path, MakeExportBody().mesh, "", ""));
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    for (int v = 0; v <= 500; ++v)
        at = text.find("\r\nv ", at) + 2;
    text.replace(at, text.find("\r\n", at) - at, vertexLine);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return size_t(std::count(text.begin(), text.begin() + long(at), '\n')) + 1;
}

// The human base mesh of Debian's assimp-testmodels (14,444 vertices: the sample body's
// source, before the canonical face is stitched in) as the package ships it, exported to OBJ at
// `path` by `assimp export`. False, with a test failure that says what to install, when the
// package or the program is missing.
inline bool ExportHumanBaseMesh(const std::string& path)
{
    const std::string source = "/usr/share/assimp/models/Collada/human.zae";
    if (!testsupport::RequireFile(source, "install assimp-testmodels (tools/setup.sh packages test does)") ||
        !testsupport::RequireProgram("assimp"))
        return false;
    std::string output;
    const int status = testsupport::RunShell(
        "assimp export " + testsupport::ShellQuote(source) + " " + testsupport::ShellQuote(path), output);
    EXPECT_EQ(status, 0) << output;
    return status == 0;
}

// The merged face: the canonical face under `similarity`, each vertex then moved by a small
// deterministic amount (so that the exact-face step has something to do), in the one-based
// convention with facing 1 and hidden 0.
inline ObjectMesh MakeMergedFace(const fittest::KnownSimilarity& similarity, double wobble = 0.002)
{
    const ObjectMesh posref = BuildPosRef();
    ObjectMesh face;
    for (size_t i = 0; i < posref.VertexCount(); ++i) {
        const cv::Point3d p = similarity.Apply({posref.x[i], posref.y[i], posref.z[i]});
        face.x.push_back(p.x + wobble * std::sin(double(i)));
        face.y.push_back(p.y + wobble * std::cos(double(i) * 1.3));
        face.z.push_back(p.z + wobble * std::sin(double(i) * 0.7));
        face.u.push_back(0.5);
        face.v.push_back(0.5);
        face.hidden.push_back(0.0);
        face.facing.push_back(1.0);
    }
    for (size_t t = 0; t < posref.PolygonCount(); ++t) {
        face.cornerCount.push_back(3);
        for (int c = 0; c < 3; ++c)
            face.cornerVertex[c].push_back(posref.cornerVertex[c][t] + 1);
        face.cornerVertex[3].push_back(0);
    }
    return face;
}

inline const fittest::KnownSimilarity& ExampleSimilarity()
{
    static const fittest::KnownSimilarity s{cv::Vec3d(0.1, -0.2, 0.05), 0.05, cv::Vec3d(0.3, -0.1, 0.2)};
    return s;
}

// A side x side FIT_RGBAF texture, half grey, for the caller to release.
inline FIBITMAP* MakeTexture(int side = 8)
{
    InitFreeImage();
    FIBITMAP* t = FreeImage_AllocateT(FIT_RGBAF, side, side);
    for (int r = 0; r < side; ++r) {
        FIRGBAF* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(t, r));
        for (int c = 0; c < side; ++c)
            line[c] = FIRGBAF{0.25f, 0.5f, 0.75f, 1.0f};
    }
    return t;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the files in folder, sorted.
inline std::vector<std::string> FolderListing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace exporttest
