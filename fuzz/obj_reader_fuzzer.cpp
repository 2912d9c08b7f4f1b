// Body model files: the OBJ reader alone on the raw bytes, thousands of inputs a second, with
// the promises of mesh/obj_reader.h checked on every mesh it gives:
//   - the parallel arrays agree in length, corner counts are 3 or 4, a triangle's fourth
//     corner is -1, material indices are -1 or name a material, names are distinct UTF-8
//     tokens, hidden and facing stay empty;
//   - a failure (the bytes do not decode) leaves the mesh empty and says why;
//   - parsing the text again into the same mesh appends the same statements and no new name.
// The bytes stay in memory (ParseObjBytes): writing each input to a file for ReadObj cost two
// thirds of the time, and the file reading is text_tables_fuzzer's. The whole "Save
// Transformed Obj" export on such bodies is obj_export_fuzzer's.
#include <climits>
#include <cstdint>
#include <string>

#include <wx/log.h>

#include "core/object_mesh.h"
#include "core/text_file.h"
#include "fuzz/fuzz_support.h"
#include "mesh/obj_reader.h"

namespace {

bool SameMesh(const ObjectMesh& a, const ObjectMesh& b)
{
    for (int k = 0; k < 4; ++k)
        if (a.cornerVertex[k] != b.cornerVertex[k] || a.cornerUv[k] != b.cornerUv[k])
            return false;
    return a.x == b.x && a.y == b.y && a.z == b.z && a.u == b.u && a.v == b.v && a.cornerCount == b.cornerCount &&
           a.material == b.material && a.materialNames == b.materialNames && a.hidden == b.hidden &&
           a.facing == b.facing;
}

bool IsEmpty(const ObjectMesh& mesh)
{
    return SameMesh(mesh, ObjectMesh());
}

// True for valid UTF-8: the decoder keeps valid UTF-8 as it is and reads anything else as
// ISO-8859-1, which changes it. (The leading 'a' keeps a U+FEFF at the start of the name
// from being taken for a byte-order mark.)
bool IsUtf8(const std::string& text)
{
    std::string decoded;
    return DecodeTextToUtf8("a" + text, decoded) && decoded == "a" + text;
}

void CheckShape(const ObjectMesh& mesh)
{
    if (mesh.y.size() != mesh.x.size() || mesh.z.size() != mesh.x.size())
        __builtin_trap();
    if (mesh.v.size() != mesh.u.size())
        __builtin_trap();
    if (!mesh.hidden.empty() || !mesh.facing.empty())
        __builtin_trap();
    const std::size_t polygons = mesh.cornerCount.size();
    if (mesh.material.size() != polygons)
        __builtin_trap();
    for (int k = 0; k < 4; ++k)
        if (mesh.cornerVertex[k].size() != polygons || mesh.cornerUv[k].size() != polygons)
            __builtin_trap();
    for (std::size_t p = 0; p < polygons; ++p) {
        const int count = mesh.cornerCount[p];
        if (count != 3 && count != 4)
            __builtin_trap();
        if (count == 3 && (mesh.cornerVertex[3][p] != -1 || mesh.cornerUv[3][p] != -1))
            __builtin_trap();
        for (int k = 0; k < count; ++k)  // a file index of INT_MAX is stored as INT_MAX - 1
            if (mesh.cornerVertex[k][p] == INT_MAX || mesh.cornerUv[k][p] == INT_MAX)
                __builtin_trap();
        if (mesh.material[p] < -1 || mesh.material[p] >= static_cast<int>(mesh.materialNames.size()))
            __builtin_trap();
    }
    for (std::size_t i = 0; i < mesh.materialNames.size(); ++i) {
        const std::string& name = mesh.materialNames[i];
        if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos || !IsUtf8(name))
            __builtin_trap();
        for (std::size_t j = 0; j < i; ++j)
            if (mesh.materialNames[j] == name)
                __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static wxLogNull quiet;
    const std::string_view bytes = fuzz::AsText(data, size);

    std::string error;
    const ObjectMesh mesh = ParseObjBytes(bytes, &error);
    CheckShape(mesh);
    std::string text;
    const bool decodes = DecodeTextToUtf8(bytes, text);
    if (decodes != error.empty())
        __builtin_trap();
    if (!decodes && !IsEmpty(mesh))
        __builtin_trap();

    if (decodes) {
        ObjectMesh twice = mesh;
        ParseObjText(text, twice);
        CheckShape(twice);
        const std::size_t n = mesh.cornerCount.size();
        if (twice.x.size() != 2 * mesh.x.size() || twice.u.size() != 2 * mesh.u.size() ||
            twice.cornerCount.size() != 2 * n || twice.materialNames != mesh.materialNames)
            __builtin_trap();
        for (std::size_t p = 0; p < n; ++p)
            if (twice.material[n + p] != mesh.material[p] || twice.cornerVertex[0][n + p] != mesh.cornerVertex[0][p])
                __builtin_trap();
    }
    return 0;
}
