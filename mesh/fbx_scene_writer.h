// FbxSceneWriter: builds one FBX scene (a body mesh with UVs, Phong materials, a diffuse
// texture referenced by path, and a blend-shape deformer with one channel per face) and
// writes it as binary FBX 7400 ("FBX201400") through our own encoder (mesh/fbx/).
//
// Use: set sceneName, AddObject once, AddBlendShape per face, set outputPath, Export.
// Every operation returns false on failure with the reason in lastError; nothing throws.
//
// Scene content per mesh node (named meshName): control points as given; polygons with no
// material, texture or group of their own; a "UVMap" UV layer by polygon vertex, index to
// direct (absent when the mesh has no texture coordinates); a material layer by polygon
// whose out-of-range indices (-1 included) become 0; one Phong material per
// FbxMaterialSpec (diffuse 0.8, specular 0.1, shininess 20), a textured one with a file
// texture "<material>_DiffuseMap" on its diffuse colour. After the first blend shape: a
// deformer "BodyBlendShapes" with one channel per shape at full weight 100, current weight
// 0. Units: centimetres, Y up.
#pragma once

#include <string>
#include <vector>

#include "core/object_mesh.h"
#include "mesh/fbx/fbx_scene.h"
#include "mesh/fbx_mesh_data.h"

class FbxSceneWriter {
public:
    std::string outputPath;                   // file to write; empty = not set
    std::string sceneName = "ExportedScene";  // taken by the scene when AddObject makes it
    std::string lastError;                    // reason of the last failure

    FbxSceneWriter() = default;

    // Adds exportBody (zero-based convention) as a mesh node named meshName, textured as
    // BuildMeshData describes, and maps every vertex of referenceFace to its nearest vertex of
    // mappingBody (same vertices as exportBody, in the frame where referenceFace lies on the
    // body; only x, y, z read). Fails when the two bodies differ in vertex count, the mesh
    // cannot be converted, or the mapping fails. Resets the blend shapes of the writer: later
    // shapes go on this node. A node added before a failing mapping stays in the scene.
    bool AddObject(const ObjectMesh& exportBody, const ObjectMesh& mappingBody, const std::string& meshName,
                   const ObjectMesh& referenceFace, const std::string& texturePath,
                   const std::string& texturedMaterialName);

    // Adds a blend shape moving the mapped body vertices towards face (vertex i matches
    // reference-face vertex i; x, y, z and facing read): body vertex referenceToBody[i] moves
    // by (face[i] - base) * w with w = facing[i] clamped to [0, 1] (1 without facing; a
    // non-finite facing counts 0, a non-finite face position leaves the vertex where it is).
    // Where several reference vertices share a body vertex the last one wins. The channel is
    // named shapeName or "BlendShape<k>" when that is empty; the shape keeps shapeName.
    bool AddBlendShape(const ObjectMesh& face, const std::string& shapeName);

    // Writes the scene to outputPath through a temporary file that replaces the target.
    bool Export();

    // Fills out from mesh (see BuildMeshData in fbx_mesh_data.h); failures set lastError.
    bool BuildMeshData(const ObjectMesh& mesh, const std::string& meshName, const std::string& texturePath,
                       const std::string& texturedMaterialName, FbxMeshData& out);

    // map[i] = index of the body vertex nearest to reference vertex i (squared distance, first
    // of equal distances, NaN never wins). Fails on empty or inconsistent vertex arrays or
    // when a reference vertex has no finite nearest vertex; failures set lastError.
    bool MapReferenceToBody(const ObjectMesh& reference, const ObjectMesh& body, std::vector<int>& map);

    // State, read by the owner and by tests.
    bool HasScene() const { return hasScene_; }
    const fbx::Scene& Scene() const { return scene_; }
    int BlendShapeCount() const { return blendShapeCount_; }
    const std::vector<int>& ReferenceToBody() const { return referenceToBody_; }
    const ObjectMesh& ReferenceFace() const { return referenceFace_; }

    // Name of the deformer that holds the blend shapes.
    static constexpr const char* kBlendShapeDeformerName = "BodyBlendShapes";
    // Material values of every mesh.
    static constexpr double kDiffuse = 0.8;
    static constexpr double kSpecular = 0.1;
    static constexpr double kShininess = 20.0;

private:
    void CreateMeshNode(const FbxMeshData& data);

    bool hasScene_ = false;
    fbx::Scene scene_;
    int baseNode_ = -1;  // index into scene_.nodes, -1 = none
    int blendShapeCount_ = 0;
    ObjectMesh referenceFace_;
    std::vector<int> referenceToBody_;
};
