/*
 * Collects meshes and blend shapes into an fbx::Scene and writes it. AddObject converts the export
 * body into a mesh node, makes it the base for later shapes and maps each vertex of a reference
 * face to the nearest vertex of the mapping body. AddBlendShape then moves the mapped base points
 * towards a deformed face to form one channel target, and Export hands the scene to
 * fbx::ExportScene. Calls must come in that order, with AddObject before its shapes, and lastError
 * holds the reason whenever a call returns false.
 */
#include "mesh/fbx_scene_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh/fbx/fbx_exporter.h"

// Forwards to the free function so that conversion errors land in lastError.
bool FbxSceneWriter::BuildMeshData(const ObjectMesh& mesh, const std::string& meshName, const std::string& texturePath,
                                   const std::string& texturedMaterialName, FbxMeshData& out)
{
    return ::BuildMeshData(mesh, meshName, texturePath, texturedMaterialName, out, lastError);
}

bool FbxSceneWriter::AddObject(const ObjectMesh& exportBody, const ObjectMesh& mappingBody, const std::string& meshName,
                               const ObjectMesh& referenceFace, const std::string& texturePath,
                               const std::string& texturedMaterialName)
{
    lastError.clear();
    // Indices found on the mapping body are later used as control-point indices of the export
    // body, so both must have the same vertex count.
    if (mappingBody.x.size() != exportBody.x.size()) {
        lastError = "Mapping body has " + std::to_string(mappingBody.x.size()) + " vertices, but export body has " +
                    std::to_string(exportBody.x.size()) + ".";
        return false;
    }
    FbxMeshData data;
    if (!BuildMeshData(exportBody, meshName, texturePath, texturedMaterialName, data))
        return false;
    // Created on the first successful conversion; later objects join the same scene under its
    // name.
    if (!hasScene_) {
        scene_ = fbx::Scene();
        scene_.name = sceneName;
        scene_.unitScaleFactor = 1.0;  // centimetres
        hasScene_ = true;
    }
    // The node stays in the scene even if the mapping below fails; referenceToBody_ is then empty
    // and AddBlendShape refuses to run.
    CreateMeshNode(data);
    baseNode_ = static_cast<int>(scene_.nodes.size()) - 1;
    // Numbering of unnamed channels restarts for each object.
    blendShapeCount_ = 0;
    referenceFace_ = referenceFace;
    return MapReferenceToBody(referenceFace, mappingBody, referenceToBody_);
}

void FbxSceneWriter::CreateMeshNode(const FbxMeshData& data)
{
    fbx::MeshNode node;
    node.name = data.name;
    node.controlPoints = data.controlPoints;
    node.polygonSizes.assign(data.polygonSizes.begin(), data.polygonSizes.end());
    node.polygonVertexIndices.assign(data.polygonVertexIndices.begin(), data.polygonVertexIndices.end());
    node.uvSetName = "UVMap";
    // BuildMeshData leaves uvs empty for an unmapped mesh, so such a node gets no UV layer even
    // though its corner indices are all 0.
    if (!data.uvs.empty() && !data.polygonUvIndices.empty()) {
        node.uvs = data.uvs;
        node.uvIndices.assign(data.polygonUvIndices.begin(), data.polygonUvIndices.end());
    }
    for (const FbxMaterialSpec& spec : data.materials) {
        fbx::PhongMaterial material;
        material.name = spec.name;
        material.shadingModel = "Phong";
        material.diffuse = {kDiffuse, kDiffuse, kDiffuse};
        material.specular = {kSpecular, kSpecular, kSpecular};
        material.shininess = kShininess;
        if (spec.hasTexture) {
            material.hasTexture = true;
            material.diffuseTexture.name = spec.name + "_DiffuseMap";
            material.diffuseTexture.fileName = spec.texturePath;
            // An empty UV set makes the texture read the mesh's first set.
            material.diffuseTexture.uvSet = node.uvs.empty() ? std::string() : node.uvSetName;
        }
        node.materials.push_back(std::move(material));
    }
    const int materialCount = static_cast<int>(node.materials.size());
    node.polygonMaterials.reserve(data.polygonMaterials.size());
    for (int m : data.polygonMaterials)
        node.polygonMaterials.push_back(m < 0 || m >= materialCount ? 0 : m);
    scene_.nodes.push_back(std::move(node));
}

bool FbxSceneWriter::MapReferenceToBody(const ObjectMesh& reference, const ObjectMesh& body, std::vector<int>& map)
{
    map.clear();
    const size_t r = reference.x.size();
    const size_t b = body.x.size();
    if (r < 1 || b < 1) {
        lastError = "Cannot correlate empty meshes.";
        return false;
    }
    if (reference.y.size() != r || reference.z.size() != r || body.y.size() != b || body.z.size() != b) {
        lastError = "Cannot correlate meshes with inconsistent vertex arrays.";
        return false;
    }
    // Brute-force nearest neighbour with r times b tests; squared distances rank the same as true
    // distances, so no square root is needed.
    map.assign(r, 0);
    for (size_t i = 0; i < r; ++i) {
        double best = std::numeric_limits<double>::max();
        long winner = -1;
        for (size_t j = 0; j < b; ++j) {
            const double dx = body.x[j] - reference.x[i];
            const double dy = body.y[j] - reference.y[i];
            const double dz = body.z[j] - reference.z[i];
            const double d = dx * dx + dy * dy + dz * dz;
            if (d < best) {  // strictly smaller: the first of equal distances wins, NaN never
                best = d;
                winner = static_cast<long>(j);
            }
        }
        // There is no winner only when every distance is NaN or not below the largest double, as
        // happens with non-finite coordinates.
        if (winner < 0) {
            map.clear();
            lastError = "Could not correlate source vertex " + std::to_string(i) + ".";
            return false;
        }
        map[i] = static_cast<int>(winner);
    }
    return true;
}

bool FbxSceneWriter::AddBlendShape(const ObjectMesh& face, const std::string& shapeName)
{
    lastError.clear();
    if (baseNode_ < 0) {
        lastError = "AddObject() must be called before AddBlendShape().";
        return false;
    }
    if (referenceToBody_.empty()) {
        lastError = "No reference-to-body mapping is available.";
        return false;
    }
    const size_t n = face.x.size();
    if (n < 1 || face.y.size() != n || face.z.size() != n) {
        lastError = "Blend-shape subset has inconsistent vertex arrays.";
        return false;
    }
    // Shape vertices pair with reference vertices by index, so the counts must agree.
    if (n != referenceFace_.x.size()) {
        lastError = "Blend shape '" + shapeName + "' has " + std::to_string(n) + " vertices, but reference face has " +
                    std::to_string(referenceFace_.x.size()) + ".";
        return false;
    }
    fbx::MeshNode& node = scene_.nodes[static_cast<size_t>(baseNode_)];
    const size_t d = node.controlPoints.size();
    fbx::Shape shape;
    shape.name = shapeName;
    // Starting from a copy of the base points leaves every body vertex that the mapping does not
    // reach at rest and gives one point per control point. If two reference vertices map to the
    // same body vertex, the later one wins.
    shape.points = node.controlPoints;
    // referenceToBody_ has one entry per reference vertex, and n equals that count.
    for (size_t i = 0; i < n; ++i) {
        const int u = referenceToBody_[i];
        if (u < 0 || static_cast<size_t>(u) >= d) {
            lastError = "Blend shape '" + shapeName + "': reference vertex " + std::to_string(i) +
                        " maps to invalid body vertex " + std::to_string(u) + ".";
            return false;
        }
        const std::array<double, 4>& base = node.controlPoints[static_cast<size_t>(u)];
        const std::array<double, 4> target{face.x[i], face.y[i], face.z[i], 1.0};
        // A non-finite target leaves the point at its base.
        if (!std::isfinite(target[0]) || !std::isfinite(target[1]) || !std::isfinite(target[2])) {
            shape.points[static_cast<size_t>(u)] = base;
            continue;
        }
        // facing weights the move: 1 reaches the target and 0 stays at the base; a missing entry
        // counts as 1 and NaN as 0. Example: base x 2, target x 6 and facing 0.25 give 2 + 4 *
        // 0.25 = 3, while w stays 1.
        double w = i < face.facing.size() ? face.facing[i] : 1.0;
        w = std::isfinite(w) ? std::clamp(w, 0.0, 1.0) : 0.0;
        std::array<double, 4>& out = shape.points[static_cast<size_t>(u)];
        for (int c = 0; c < 4; ++c)
            out[static_cast<size_t>(c)] = base[c] + (target[c] - base[c]) * w;
    }
    // The deformer is created with the first shape of a node.
    if (!node.hasBlendShapes) {
        node.hasBlendShapes = true;
        node.blendShapes = fbx::BlendShapeDeformer();
        node.blendShapes.name = kBlendShapeDeformerName;
    }
    fbx::BlendShapeChannel channel;
    // An unnamed shape is named by its position among the channels added since AddObject; the
    // third such channel becomes "BlendShape2".
    channel.name = shapeName.empty() ? "BlendShape" + std::to_string(blendShapeCount_) : shapeName;
    channel.deformPercent = 0.0;
    channel.target = std::move(shape);
    node.blendShapes.channels.push_back(std::move(channel));
    blendShapeCount_ += 1;
    return true;
}

bool FbxSceneWriter::Export()
{
    lastError.clear();
    if (!hasScene_) {
        lastError = "No scene data to export.";
        return false;
    }
    if (outputPath.empty()) {
        lastError = "Output filename was not set.";
        return false;
    }
    // The scene is kept after writing, so later calls can add to it and export again.
    return fbx::ExportScene(scene_, outputPath, lastError);
}
