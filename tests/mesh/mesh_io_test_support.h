// Helpers shared by the tests of the mesh text files: a temporary folder, whole-file bytes,
// checks of the written text form, mesh comparison, the decimal-comma locale
// (tests/support/decimal_comma_locale.h) and a file-size limit that makes writes fail.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/object_mesh.h"
#include "tests/support/decimal_comma_locale.h"
#include "tests/support/outside_programs.h"
#include "tests/support/temp_dir.h"

namespace meshio_test {

namespace fs = std::filesystem;

using TempDir = testsupport::TempDir;

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("could not write " + path);
}

inline std::string FixturePath(const std::string& name)
{
    return std::string(TESSAVANT_SOURCE_DIR) + "/tests/data/" + name;
}

// Files in a folder (names only), to see that no temporary file was left behind.
inline std::vector<std::string> FolderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The form every written mesh text file has: no byte-order mark, every line ended by CR LF
// (the last one too), no lone CR or LF.
inline void ExpectCrLfTextWithoutBom(const std::string& bytes, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_FALSE(bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) << "byte-order mark written";
    if (bytes.empty())
        return;
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "last line not ended by CR LF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "LF without CR at byte " << i;
        } else if (bytes[i] == '\r') {
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "CR without LF at byte " << i;
        }
    }
}

// The lines as a CR LF text file holds them, each ended by CR LF.
inline std::string Join(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

// Lines of a CR LF text without their endings.
inline std::vector<std::string> CrLfLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == '\r' && bytes[i + 1] == '\n') {
            lines.push_back(bytes.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    return lines;
}

// All eighteen arrays equal (doubles compared exactly, bit patterns of -0 aside).
inline void ExpectMeshesEqual(const ObjectMesh& actual, const ObjectMesh& expected)
{
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
    EXPECT_EQ(actual.u, expected.u);
    EXPECT_EQ(actual.v, expected.v);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(actual.cornerUv[c], expected.cornerUv[c]) << "cornerUv " << c;
        EXPECT_EQ(actual.cornerVertex[c], expected.cornerVertex[c]) << "cornerVertex " << c;
    }
    EXPECT_EQ(actual.cornerCount, expected.cornerCount);
    EXPECT_EQ(actual.material, expected.material);
    EXPECT_EQ(actual.materialNames, expected.materialNames);
    EXPECT_EQ(actual.hidden, expected.hidden);
    EXPECT_EQ(actual.facing, expected.facing);
}

// The invariants every read mesh keeps whatever its input.
inline void ExpectReadMeshInvariants(const ObjectMesh& m)
{
    ASSERT_EQ(m.y.size(), m.x.size());
    ASSERT_EQ(m.z.size(), m.x.size());
    ASSERT_EQ(m.v.size(), m.u.size());
    const std::size_t n = m.cornerCount.size();
    for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(m.cornerVertex[c].size(), n);
        ASSERT_EQ(m.cornerUv[c].size(), n);
    }
    ASSERT_EQ(m.material.size(), n);
    for (std::size_t p = 0; p < n; ++p) {
        ASSERT_TRUE(m.cornerCount[p] == 3 || m.cornerCount[p] == 4);
        if (m.cornerCount[p] == 3) {
            ASSERT_EQ(m.cornerVertex[3][p], -1);
            ASSERT_EQ(m.cornerUv[3][p], -1);
        }
        ASSERT_GE(m.material[p], -1);
        ASSERT_LT(m.material[p], int(m.materialNames.size()));
    }
    for (const auto& name : m.materialNames)
        ASSERT_FALSE(name.empty());
    ASSERT_TRUE(m.hidden.empty());
    ASSERT_TRUE(m.facing.empty());
}

// What `assimp info` prints after a field's name ("Faces:     854"), up to the end of that line;
// "" when the field is not there.
inline std::string AssimpInfoField(const std::string& info, const std::string& field)
{
    for (std::size_t at = info.find(field); at != std::string::npos; at = info.find(field, at + 1)) {
        std::size_t p = at + field.size();
        if (p < info.size() && info[p] == ':')
            ++p;
        const std::size_t value = info.find_first_not_of(" \t\r\n", p);
        if (value == p || value == std::string::npos)
            continue;
        return info.substr(value, info.find('\n', value) - value);
    }
    return {};
}

// Builds expected meshes of the zero-based convention in a line.
struct MeshBuilder {
    ObjectMesh mesh;
    MeshBuilder& V(double x, double y, double z)
    {
        mesh.x.push_back(x);
        mesh.y.push_back(y);
        mesh.z.push_back(z);
        return *this;
    }
    MeshBuilder& T(double u, double v)
    {
        mesh.u.push_back(u);
        mesh.v.push_back(v);
        return *this;
    }
    // A triangle or quad: vertex and uv indices as stored (0-based, -1 none), its material.
    MeshBuilder& F(std::vector<int> vertices, std::vector<int> uvs, int material = -1)
    {
        const int count = int(vertices.size());
        if (uvs.empty())
            uvs.assign(vertices.size(), -1);
        mesh.cornerCount.push_back(count);
        for (int c = 0; c < 4; ++c) {
            mesh.cornerVertex[c].push_back(c < count ? vertices[c] : -1);
            mesh.cornerUv[c].push_back(c < count ? uvs[c] : -1);
        }
        mesh.material.push_back(material);
        return *this;
    }
    MeshBuilder& Names(std::vector<std::string> names)
    {
        mesh.materialNames = std::move(names);
        return *this;
    }
};

using testsupport::RunShell;
using testsupport::ShellQuote;

using testsupport::DecimalCommaLocale;

// Files written by this process may grow to at most `bytes` while it lives (RLIMIT_FSIZE), as
// on a full disk; SIGXFSZ is ignored so that the write fails with EFBIG instead of ending the
// test program. Works for root too, unlike permission bits.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace meshio_test
