/*
 * Converts an ObjectMesh into an FbxMeshData for the scene writer. BuildMeshData copies the vertex
 * arrays into homogeneous control points. It then walks the polygons through the per-slot corner
 * arrays, keeps only complete triangles and quads, and gives each corner a UV index, adding one
 * shared (0, 0) pair for corners without coordinates. Materials are built last, and the texture is
 * attached by comparing names without regard to case through SameNameIgnoringCase and FoldCase.
 * Every failure fills error through MeshMessage, so the message starts with the mesh name.
 */
#include "mesh/fbx_mesh_data.h"

#include <locale.h>
#include <wctype.h>
#include <wx/string.h>

namespace {

// Lower-case mapping that does not depend on the process locale: the C.UTF-8 locale's
// Unicode tables (glibc builds it in), ASCII only should that locale be missing.
wint_t FoldCase(wint_t c)
{
    // Created once on the first call and kept for the process; a null result makes every later
    // call take the ASCII fallback.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8)
        return towlower_l(c, utf8);
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Compares two UTF-8 names ignoring letter case.
bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    // Decoding to wide characters lets case folding work per character rather than per byte, so
    // "Ärmel" and "ärmel" compare equal where a byte comparison would not; differing lengths
    // return false before any folding.
    const wxString wa = wxString::FromUTF8(a.data(), a.size());
    const wxString wb = wxString::FromUTF8(b.data(), b.size());
    if (wa.length() != wb.length())
        return false;
    for (size_t i = 0; i < wa.length(); ++i)
        if (FoldCase(static_cast<wint_t>(wa[i].GetValue())) != FoldCase(static_cast<wint_t>(wb[i].GetValue())))
            return false;
    return true;
}

// Example: MeshMessage("Head", "no valid triangles or quads found.") gives "Mesh 'Head': no valid
// triangles or quads found."
std::string MeshMessage(const std::string& meshName, const std::string& rest)
{
    return "Mesh '" + meshName + "': " + rest;
}

}  // namespace

bool BuildMeshData(const ObjectMesh& mesh, const std::string& meshName, const std::string& texturePath,
                   const std::string& texturedMaterialName, FbxMeshData& out, std::string& error)
{
    // The reset means a failed call keeps no data from an earlier mesh; only the name is set
    // before the first check.
    out = FbxMeshData();
    out.name = meshName;

    const size_t n = mesh.x.size();
    if (n < 1 || mesh.y.size() != n || mesh.z.size() != n) {
        error = MeshMessage(meshName, "inconsistent vertex arrays.");
        return false;
    }
    out.controlPoints.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.controlPoints.push_back({mesh.x[i], mesh.y[i], mesh.z[i], 1.0});

    const size_t m = mesh.u.size();
    // Both coordinate arrays must be non-empty and equal in length; otherwise the mesh counts as
    // unmapped, the table stays empty and every corner gets UV index 0.
    const bool hasUvs = m >= 1 && mesh.v.size() == m;
    if (hasUvs) {
        // The extra slot is room for the shared (0, 0) pair that may be appended below.
        out.uvs.reserve(m + 1);
        for (size_t j = 0; j < m; ++j)
            out.uvs.push_back({mesh.u[j], mesh.v[j]});
    }
    // Index of the (0, 0) pair that corners without texture coordinates share; added on
    // first need so that a fully mapped mesh keeps its table unchanged.
    int32_t missingUv = -1;

    const size_t polygons = mesh.cornerCount.size();
    for (size_t p = 0; p < polygons; ++p) {
        const int c = mesh.cornerCount[p];
        if (c != 3 && c != 4)
            continue;
        int vertexList[4];
        int uvList[4];
        int vertexCount = 0, uvCount = 0;
        // cornerVertex[k] and cornerUv[k] hold corner slot k for every polygon; a slot array that
        // ends before p is skipped and later entries move down, so the counts give the slots that
        // reach this polygon.
        for (int k = 0; k < 4; ++k) {
            if (mesh.cornerVertex[k].size() > p)
                vertexList[vertexCount++] = mesh.cornerVertex[k][p];
            if (mesh.cornerUv[k].size() > p)
                uvList[uvCount++] = mesh.cornerUv[k][p];
        }
        // A quad whose fourth slot array ends before p yields vertexCount 3 < 4 and is dropped,
        // not turned into a triangle.
        if (vertexCount < c)
            continue;
        for (int k = 0; k < c; ++k) {
            const int vi = vertexList[k];
            if (vi < 0 || static_cast<size_t>(vi) >= n) {
                error = MeshMessage(meshName, "face " + std::to_string(p) + " references invalid vertex " +
                                                  std::to_string(vi) + ".");
                return false;
            }
            out.polygonVertexIndices.push_back(vi);
            if (!hasUvs) {
                out.polygonUvIndices.push_back(0);
                continue;
            }
            // A UV slot that does not reach this polygon is treated like -1. Example: with 5 UV
            // pairs, the first corner at -1 appends the pair at index 5, and every later corner at
            // -1 reuses index 5.
            const int ui = uvCount > k ? uvList[k] : -1;
            if (ui == -1) {
                if (missingUv < 0) {
                    missingUv = static_cast<int32_t>(out.uvs.size());
                    out.uvs.push_back({0.0, 0.0});
                }
                out.polygonUvIndices.push_back(missingUv);
            } else if (ui < 0 || static_cast<size_t>(ui) >= m) {
                error = MeshMessage(meshName,
                                    "face " + std::to_string(p) + " references invalid UV " + std::to_string(ui) + ".");
                return false;
            } else {
                out.polygonUvIndices.push_back(ui);
            }
        }
        out.polygonSizes.push_back(c);
        // Material indices pass unchecked, negatives included; CreateMeshNode in the writer maps
        // those outside the material list to 0.
        out.polygonMaterials.push_back(mesh.material.size() > p ? mesh.material[p] : 0);
    }
    if (out.polygonSizes.empty()) {
        error = MeshMessage(meshName, "no valid triangles or quads found.");
        return false;
    }

    // Example: names {"", "Skin"} for mesh "Head" with texturedMaterialName "SKIN" give an
    // untextured "Head_Material0" and a textured "Skin".
    if (!mesh.materialNames.empty()) {
        for (size_t j = 0; j < mesh.materialNames.size(); ++j) {
            FbxMaterialSpec spec;
            spec.name =
                mesh.materialNames[j].empty() ? meshName + "_Material" + std::to_string(j) : mesh.materialNames[j];
            if (!texturedMaterialName.empty() && SameNameIgnoringCase(spec.name, texturedMaterialName)) {
                spec.texturePath = texturePath;
                spec.hasTexture = !texturePath.empty();
            }
            out.materials.push_back(std::move(spec));
        }
    } else {
        // The single material carries the texture whether or not texturedMaterialName is given.
        FbxMaterialSpec spec;
        spec.name = texturedMaterialName.empty() ? meshName + "_Material" : texturedMaterialName;
        spec.texturePath = texturePath;
        spec.hasTexture = !texturePath.empty();
        out.materials.push_back(std::move(spec));
    }
    return true;
}
