/*
 * Turns an ObjectMesh into OBJ text and its material names into MTL text, each built whole in
 * memory and handed to ReplaceFileContents. WriteObj derives the library path with MtlPathForObj
 * and writes the library through WriteMtl before it builds any OBJ text, so a library failure
 * stops before the OBJ file is touched. WriteMtl takes its map_Kd path from MtlTextureReference,
 * which rewrites an absolute texture path relative to the library's folder using FolderOf,
 * WorkingFolder and NormalisedComponents. AppendCorner formats each face corner from the stored
 * zero-based indices. Running out of memory in either writer gives false and a message, not an
 * exception.
 */
#include "mesh/obj_writer.h"

#include <algorithm>
#include <climits>
#include <new>

#include <unistd.h>

#include "core/file_names.h"
#include "core/text_file.h"

namespace {

std::string FolderOf(const std::string& path)
{
    // The folder keeps its trailing slash so that a file name can be appended directly:
    // "out/head.obj" gives "out/", and "head.obj" gives "".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WorkingFolder()
{
    // If getcwd fails, for example because the path is longer than PATH_MAX, the result is empty,
    // and callers treat that as an unknown working folder.
    std::string buf(PATH_MAX, '\0');
    if (!::getcwd(buf.data(), buf.size()))
        return std::string();
    // Cuts the buffer at the first NUL, leaving exactly the folder text that getcwd wrote.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

// Components of an absolute path with "." and ".." resolved by name ("/a/./b/../c" -> a, c).
std::vector<std::string> NormalisedComponents(const std::string& absolute)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound is "<=" so that the segment after the last slash is also read; when no slash is
    // left, j becomes size and i moves past it, which ends the loop. "/a/./b/../c" gives the
    // segments "", a, ".", b, "..", c and keeps a, c; a ".." with nothing left to pop is dropped,
    // so "/../a" gives a.
    while (i <= absolute.size()) {
        std::size_t j = absolute.find('/', i);
        if (j == std::string::npos)
            j = absolute.size();
        const std::string part = absolute.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    return parts;
}

void AppendCorner(std::string& line, const ObjectMesh& mesh, int corner, std::size_t polygon)
{
    const std::vector<int>& vertices = mesh.cornerVertex[corner];
    const std::vector<int>& uvs = mesh.cornerUv[corner];
    // A corner array shorter than the polygon list counts as an absent corner (-1).
    const long long k = polygon < vertices.size() ? vertices[polygon] : -1;
    const long long t = polygon < uvs.size() ? uvs[polygon] : -1;
    // Without a vertex index the corner text stays empty, even when a texture index is present.
    if (k < 0)
        return;
    // Indices are stored zero-based and written one-based; widening to long long keeps k + 1 from
    // overflowing for INT_MAX.
    AppendInteger(line, k + 1);
    if (t >= 0) {
        line.push_back('/');
        AppendInteger(line, t + 1);
    }
}

}  // namespace

std::string MtlPathForObj(const std::string& objPath)
{
    // "dir/head.obj" gives "dir/head.mtl": the library sits beside the OBJ, which is what the bare
    // "mtllib" name in WriteObj relies on.
    return FolderOf(objPath) + FileNameWithoutExtension(objPath) + ".mtl";
}

std::string MtlTextureReference(const std::string& texturePath, const std::string& mtlPath)
{
    std::string reference = texturePath;
    // Only a path starting with '/' is rewritten; a relative path passes through apart from the
    // backslash replacement.
    if (!texturePath.empty() && texturePath.front() == '/') {
        std::string libraryFolder = FolderOf(mtlPath);
        bool known = true;
        // An empty or relative library folder is resolved against the working folder; if that is
        // unknown, known turns false and the texture path stays absolute.
        if (libraryFolder.empty() || libraryFolder.front() != '/') {
            const std::string cwd = WorkingFolder();
            known = !cwd.empty();
            libraryFolder = cwd + "/" + libraryFolder;
        }
        if (known) {
            const std::vector<std::string> lib = NormalisedComponents(libraryFolder);
            std::vector<std::string> tex = NormalisedComponents(texturePath);
            // The component list is empty for "/" or "/..", and then the reference stays
            // texturePath unchanged.
            if (!tex.empty()) {
                const std::string file = tex.back();
                tex.pop_back();
                std::size_t common = 0;
                // With library folder /home/u/out/ and texture /home/u/tex/skin.png, lib is
                // home,u,out and tex is home,u,tex with file skin.png; common is 2, which gives
                // "../" + "tex/" + "skin.png" = "../tex/skin.png".
                while (common < lib.size() && common < tex.size() && lib[common] == tex[common])
                    ++common;
                reference.clear();
                for (std::size_t k = common; k < lib.size(); ++k)
                    reference += "../";
                for (std::size_t k = common; k < tex.size(); ++k)
                    reference += tex[k] + "/";
                reference += file;
            }
        }
    }
    // This runs on both the kept and the rewritten reference.
    std::replace(reference.begin(), reference.end(), '\\', '/');
    return reference;
}

bool WriteMtl(const std::string& mtlPath, const std::vector<std::string>& materialNames,
              const std::string& texturedMaterial, const std::string& texturePath, std::string* error)
{
    try {
        // The reference is computed once, outside the loop over names; an empty texturePath gives
        // an empty reference and so no map_Kd line.
        const std::string reference = MtlTextureReference(texturePath, mtlPath);
        std::string text;
        for (const std::string& name : materialNames) {
            AppendLine(text, "newmtl " + name);
            AppendLine(text, "Ka 0.800000 0.800000 0.800000");
            AppendLine(text, "Kd 0.800000 0.800000 0.800000");
            AppendLine(text, "Ks 0.000000 0.000000 0.000000");
            AppendLine(text, "Ns 10.000000");
            AppendLine(text, "illum 2");
            if (name == texturedMaterial && !reference.empty())
                AppendLine(text, "map_Kd " + reference);
            AppendLine(text, "");
        }
        // An empty name list leaves text empty, and the library is then replaced by an empty file.
        return ReplaceFileContents(mtlPath, text, error);
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "Could not write \"" + mtlPath + "\": not enough memory.";
        return false;
    }
}

bool WriteObj(const std::string& objPath, const ObjectMesh& mesh, const std::string& texturedMaterial,
              const std::string& texturePath, std::string* error)
{
    const std::string name = FileNameWithoutExtension(objPath);
    // A path ending in a folder has no file name; this is rejected before any file, including the
    // library, is written.
    if (FileNameOf(objPath).empty()) {
        if (error)
            *error = WriteFailureMessage(objPath, "the path names a folder");
        return false;
    }
    try {
        if (!mesh.materialNames.empty()) {
            const std::string mtlPath = MtlPathForObj(objPath);
            std::string mtlError;
            // The library error goes into its own string so that it can be nested as the cause
            // inside the OBJ's message.
            if (!WriteMtl(mtlPath, mesh.materialNames, texturedMaterial, texturePath, &mtlError)) {
                if (error) {
                    *error = WriteFailureMessage(objPath, "its material file " + FileNameOf(mtlPath) +
                                                              " could not be written (" +
                                                              WriteFailureCause(mtlError, mtlPath) + ")");
                }
                return false;
            }
        }

        std::string text;
        // The reservation is a rough per-line byte estimate that spares most reallocations; the
        // text still grows past it when needed.
        text.reserve(mesh.x.size() * 64 + mesh.u.size() * 44 + mesh.cornerCount.size() * 40 + 64);
        if (!mesh.materialNames.empty()) {
            AppendLine(text, "mtllib " + name + ".mtl");
            AppendLine(text, "");
        }

        std::string line;
        for (std::size_t i = 0; i < mesh.x.size(); ++i) {
            line.assign("v ");
            AppendDoubleG17(line, mesh.x[i]);
            line.push_back(' ');
            // When y or z is shorter than x, the missing coordinates are written as 0.
            AppendDoubleG17(line, i < mesh.y.size() ? mesh.y[i] : 0.0);
            line.push_back(' ');
            AppendDoubleG17(line, i < mesh.z.size() ? mesh.z[i] : 0.0);
            AppendLine(text, line);
        }
        AppendLine(text, "");

        for (std::size_t i = 0; i < mesh.u.size(); ++i) {
            line.assign("vt ");
            AppendDoubleG17(line, mesh.u[i]);
            line.push_back(' ');
            AppendDoubleG17(line, i < mesh.v.size() ? mesh.v[i] : 0.0);
            AppendLine(text, line);
        }
        AppendLine(text, "");

        // -2 so that the first polygon always counts as a change of material.
        int previousMaterial = -2;
        for (std::size_t p = 0; p < mesh.cornerCount.size(); ++p) {
            // A change to -1 or to an index past the names updates previousMaterial but writes no
            // usemtl line, so materials 0, 0, -1, 0 write "usemtl" before polygon 0 and again
            // before polygon 3.
            const int m = p < mesh.material.size() ? mesh.material[p] : -1;
            if (m != previousMaterial) {
                if (m >= 0 && std::size_t(m) < mesh.materialNames.size()) {
                    AppendLine(text, "usemtl " + mesh.materialNames[std::size_t(m)]);
                    AppendLine(text, "");
                }
                previousMaterial = m;
            }
            // The material is handled before the corner count is checked, so a polygon that is
            // dropped can still emit a usemtl line.
            const int count = mesh.cornerCount[p];
            if (count != 3 && count != 4)
                continue;
            line.assign("f ");
            for (int c = 0; c < count; ++c) {
                if (c > 0)
                    line.push_back(' ');
                AppendCorner(line, mesh, c, p);
            }
            AppendLine(text, line);
        }
        return ReplaceFileContents(objPath, text, error);
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "Could not write \"" + objPath + "\": not enough memory.";
        return false;
    }
}
