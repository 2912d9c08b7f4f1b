// The FBX scene our writer can express: one or more mesh nodes under the root, each with
// control points, polygons, one UV set, a per-polygon material layer, Phong materials that
// may reference a diffuse texture file, and a blend-shape deformer with channels and shapes.
//
// Contents
//   FileTexture         a diffuse texture referenced by path (never embedded)
//   PhongMaterial       one material of a mesh node
//   Shape               full target positions of one blend-shape channel
//   BlendShapeChannel   one channel (name, current weight, one target shape at 100)
//   BlendShapeDeformer  the channels of one mesh
//   MeshNode            a Model with its Mesh geometry, materials and blend shapes
//   Scene               the document: name, unit, axes and mesh nodes
//
// Coordinates: right-handed, Y up, Z front, X the third axis; one unit is one centimetre
// (unit scale factor 1), the vendor's defaults, written explicitly into GlobalSettings.
// All texts are UTF-8.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace fbx {

struct FileTexture {
    std::string name;      // object name, e.g. "Face_DiffuseMap"
    std::string fileName;  // path exactly as given; FileName of the file
    std::string uvSet;     // UV set the texture reads, empty = the mesh's first
    bool swapUV = false;
    std::array<double, 2> translation{0.0, 0.0};
    std::array<double, 2> scale{1.0, 1.0};
    std::array<double, 3> rotation{0.0, 0.0, 0.0};
};

struct PhongMaterial {
    std::string name;  // never empty in a valid scene
    std::string shadingModel = "Phong";
    std::array<double, 3> diffuse{0.8, 0.8, 0.8};
    std::array<double, 3> specular{0.2, 0.2, 0.2};
    std::array<double, 3> ambient{0.2, 0.2, 0.2};
    std::array<double, 3> emissive{0.0, 0.0, 0.0};
    double shininess = 20.0;  // specular exponent
    bool hasTexture = false;  // diffuseTexture drives the diffuse colour
    FileTexture diffuseTexture;
};

// Target positions of a blend shape: one point per control point of the mesh, in the same
// order. The file stores only the points that differ from the mesh, as deltas.
struct Shape {
    std::string name;                           // may be empty
    std::vector<std::array<double, 4>> points;  // (x, y, z, 1) per control point
};

struct BlendShapeChannel {
    std::string name;            // may be empty
    double deformPercent = 0.0;  // current weight in percent, 0 = rest
    Shape target;                // reached at full weight 100
};

struct BlendShapeDeformer {
    std::string name = "BlendShape";
    std::vector<BlendShapeChannel> channels;  // in file order
};

struct MeshNode {
    std::string name;                                  // name of both the Model and its Geometry
    std::vector<std::array<double, 4>> controlPoints;  // (x, y, z, w); w is not written
    std::vector<int> polygonSizes;                     // corners per polygon, each >= 3
    std::vector<int> polygonVertexIndices;             // sum(polygonSizes) 0-based control-point indices
    std::string uvSetName = "UVMap";
    std::vector<std::array<double, 2>> uvs;  // direct array; empty = no UV layer
    std::vector<int> uvIndices;              // one per polygon corner into uvs
    std::vector<int> polygonMaterials;       // one per polygon into materials
    std::vector<PhongMaterial> materials;    // connected to the Model in this order
    bool hasBlendShapes = false;
    BlendShapeDeformer blendShapes;
};

struct Scene {
    std::string name = "Scene";
    double unitScaleFactor = 1.0;  // centimetres per unit
    std::vector<MeshNode> nodes;
};

}  // namespace fbx
