/*
 * Turns a Scene of meshes into the node tree of a binary FBX document and writes it to disk.
 * ExportScene runs in a fixed order. ValidateScene checks the indices and sizes that the builders
 * later read without bounds checks; BuildDocument assigns object ids and builds the Objects node
 * and a connection list together; EncodeBinary turns the tree into bytes that an AtomicFileWriter
 * commits. Each mesh yields a geometry and a model, then its materials, a texture with a video for
 * each textured material and, when present, a blend-shape deformer with one channel and one shape
 * geometry per channel. The Connections node links these by id.
 */
#include "mesh/fbx/fbx_exporter.h"

#include "core/atomic_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace fbx {

namespace {

// First object id; ids are handed out in object order from here.
constexpr int64_t kFirstObjectId = 1000000001;

// Example: "Face" with "Model" becomes the 11-byte string "Face", NUL, 0x01, "Model"; it is stored
// as an S property, whose length prefix lets it hold the NUL.
std::string ObjectName(const std::string& name, const char* fbxClass)
{
    std::string s = name;
    s.push_back('\0');
    s.push_back('\x01');
    s += fbxClass;
    return s;
}

// A "P" entry of a Properties70 block; the caller appends the values.
Node& P(Node& properties70, const char* name, const char* type, const char* label, const char* flags)
{
    // Each AddString returns the same P node, so the chain adds four properties to one child; the
    // returned reference stays valid only until the next entry is added to properties70.
    return properties70.AddChild("P").AddString(name).AddString(type).AddString(label).AddString(flags);
}

void PInt(Node& p70, const char* name, int32_t value)
{
    P(p70, name, "int", "Integer", "").AddInt32(value);
}
void PDouble(Node& p70, const char* name, double value)
{
    P(p70, name, "double", "Number", "").AddDouble(value);
}
void PNumber(Node& p70, const char* name, double value)
{
    P(p70, name, "Number", "", "A").AddDouble(value);
}
void PBool(Node& p70, const char* name, bool value)
{
    // Written as an Int32 of 0 or 1, not as a C bool property.
    P(p70, name, "bool", "", "").AddInt32(value ? 1 : 0);
}
void PEnum(Node& p70, const char* name, int32_t value)
{
    P(p70, name, "enum", "", "").AddInt32(value);
}
void PString(Node& p70, const char* name, const std::string& value)
{
    P(p70, name, "KString", "", "").AddString(value);
}
void PColor(Node& p70, const char* name, const std::array<double, 3>& c)
{
    P(p70, name, "Color", "", "A").AddDouble(c[0]).AddDouble(c[1]).AddDouble(c[2]);
}
void PVector(Node& p70, const char* name, const std::array<double, 3>& v)
{
    P(p70, name, "Vector3D", "Vector", "").AddDouble(v[0]).AddDouble(v[1]).AddDouble(v[2]);
}

// RelativeFilename of a texture: the path relative to the folder of the FBX file, with '/'
// separators; the path itself when no relative form exists.
std::string RelativeTexturePath(const std::string& texturePath, const std::string& fbxPath)
{
    namespace fs = std::filesystem;
    // Empty input returns at once, and any filesystem error falls back to the path as given.
    // Example: texture /a/b/tex.png with FBX /a/out/face.fbx gives ../b/tex.png.
    if (texturePath.empty())
        return texturePath;
    std::error_code ec;
    fs::path texture = fs::absolute(fs::path(texturePath), ec);
    if (ec)
        return texturePath;
    fs::path folder = fs::absolute(fs::path(fbxPath), ec).parent_path();
    if (ec)
        return texturePath;
    // Both sides are normalised first so that dot segments do not distort the result;
    // lexically_relative yields an empty path when no relative form exists, such as paths on
    // different root names, and the original path is returned then.
    fs::path relative = texture.lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty())
        return texturePath;
    return relative.generic_string();
}

// Edges: one entry per distinct undirected edge in order of first appearance, holding the
// polygon-vertex index of the corner that starts it (the edge runs to the next corner of
// the same polygon, the last corner wrapping to the first).
std::vector<int32_t> MeshEdges(const MeshNode& mesh)
{
    std::vector<int32_t> edges;
    std::unordered_set<uint64_t> seen;
    seen.reserve(mesh.polygonVertexIndices.size());
    size_t start = 0;
    // Relies on ValidateScene: the sizes sum to the corner count and each is at least 3, so start
    // + k and the wrap (k + 1) % size stay inside the polygon.
    for (int size : mesh.polygonSizes) {
        for (int k = 0; k < size; ++k) {
            uint32_t a = static_cast<uint32_t>(mesh.polygonVertexIndices[start + k]);
            uint32_t b = static_cast<uint32_t>(mesh.polygonVertexIndices[start + (k + 1) % size]);
            if (a > b)
                std::swap(a, b);
            // The smaller index goes in the high 32 bits, so edge 2-1 and edge 1-2 share one key.
            // Example: triangles (0,1,2) and (2,1,3) keep corners 0, 1 and 2, then skip corner 3
            // (edge 2-1 already seen) and keep 4 and 5, so edges is {0, 1, 2, 4, 5}.
            const uint64_t key = (static_cast<uint64_t>(a) << 32) | b;
            if (seen.insert(key).second)
                edges.push_back(static_cast<int32_t>(start + k));
        }
        start += static_cast<size_t>(size);
    }
    return edges;
}

// Hands out consecutive ids, so the order of Take calls in BuildDocument alone decides every id.
struct Ids {
    int64_t next = kFirstObjectId;
    int64_t Take() { return next++; }
};

// One entry of the Connections node: kind, child id, parent id and, for the OP entries built here,
// the name of the parent property the child attaches to.
struct Connection {
    const char* kind;
    int64_t child;
    int64_t parent;
    const char* property;  // nullptr when none
};

// Per-type object totals for AddDefinitions; they are complete only after every object is built,
// which is why Definitions is added after the mesh loop.
struct Counts {
    int models = 0, geometries = 0, materials = 0, textures = 0, videos = 0, deformers = 0;
};

void AddHeaderExtension(std::vector<Node>& doc, const ExportOptions& options)
{
    // header must not be used after the next doc.emplace_back, which can reallocate doc; it is
    // finished before FileId is added.
    Node& header = doc.emplace_back("FBXHeaderExtension");
    header.AddChild("FBXHeaderVersion").AddInt32(1003);
    header.AddChild("FBXVersion").AddInt32(static_cast<int32_t>(kBinaryVersion));
    header.AddChild("EncryptionType").AddInt32(0);
    Node& stamp = header.AddChild("CreationTimeStamp");
    // Fixed stamp, matching CreationTime, so that output is reproducible.
    const int32_t stampValues[] = {1000, 1970, 1, 1, 10, 0, 0, 0};
    const char* stampNames[] = {"Version", "Year", "Month", "Day", "Hour", "Minute", "Second", "Millisecond"};
    for (int i = 0; i < 8; ++i)
        stamp.AddChild(stampNames[i]).AddInt32(stampValues[i]);
    // Creator appears both inside the header extension and as its own top-level node.
    header.AddChild("Creator").AddString(options.creator);

    doc.emplace_back("FileId").Add(Property::Raw(std::string(reinterpret_cast<const char*>(kFileId), sizeof kFileId)));
    doc.emplace_back("CreationTime").AddString(kCreationTime);
    doc.emplace_back("Creator").AddString(options.creator);
}

void AddGlobalSettings(std::vector<Node>& doc, const Scene& scene)
{
    Node& settings = doc.emplace_back("GlobalSettings");
    settings.AddChild("Version").AddInt32(1000);
    Node& p70 = settings.AddChild("Properties70");
    PInt(p70, "UpAxis", 1);
    PInt(p70, "UpAxisSign", 1);
    PInt(p70, "FrontAxis", 2);
    PInt(p70, "FrontAxisSign", 1);
    PInt(p70, "CoordAxis", 0);
    PInt(p70, "CoordAxisSign", 1);
    PInt(p70, "OriginalUpAxis", 1);
    PInt(p70, "OriginalUpAxisSign", 1);
    PDouble(p70, "UnitScaleFactor", scene.unitScaleFactor);
    PDouble(p70, "OriginalUnitScaleFactor", scene.unitScaleFactor);
    P(p70, "AmbientColor", "ColorRGB", "Color", "").AddDouble(0.0).AddDouble(0.0).AddDouble(0.0);
    P(p70, "DefaultCamera", "KString", "", "").AddString("Producer Perspective");
    PEnum(p70, "TimeMode", 11);
    PEnum(p70, "TimeProtocol", 2);
    PEnum(p70, "SnapOnFrameMode", 0);
    P(p70, "TimeSpanStart", "KTime", "Time", "").AddInt64(0);
    P(p70, "TimeSpanStop", "KTime", "Time", "").AddInt64(46186158000);  // one second
    PDouble(p70, "CustomFrameRate", -1.0);
    P(p70, "TimeMarker", "Compound", "", "");
    PInt(p70, "CurrentTimeMarker", -1);
}

void AddDocuments(std::vector<Node>& doc, const Scene& scene, int64_t documentId)
{
    Node& documents = doc.emplace_back("Documents");
    documents.AddChild("Count").AddInt32(1);
    Node& document = documents.AddChild("Document");
    // The document's id is the first one taken, before any mesh object.
    document.AddInt64(documentId).AddString(scene.name).AddString("Scene");
    Node& p70 = document.AddChild("Properties70");
    P(p70, "SourceObject", "object", "", "");
    PString(p70, "ActiveAnimStackName", "");
    document.AddChild("RootNode").AddInt64(0);
    // Having neither properties nor children, this node is closed by the encoder with a null
    // record.
    doc.emplace_back("References");
}

// Example: one mesh with one textured material and no shapes gives models 1, geometries 1,
// materials 1, textures 1 and videos 1, plus the fixed GlobalSettings 1, so Count is 6. Deformer
// has a count of 0 and gets no ObjectType.
void AddDefinitions(std::vector<Node>& doc, const Counts& counts)
{
    const std::pair<const char*, int> types[] = {{"GlobalSettings", 1},           {"Model", counts.models},
                                                 {"Geometry", counts.geometries}, {"Material", counts.materials},
                                                 {"Texture", counts.textures},    {"Video", counts.videos},
                                                 {"Deformer", counts.deformers}};
    int total = 0;
    for (const auto& t : types)
        total += t.second;
    Node& definitions = doc.emplace_back("Definitions");
    definitions.AddChild("Version").AddInt32(100);
    definitions.AddChild("Count").AddInt32(total);
    for (const auto& t : types) {
        if (t.second == 0)
            continue;
        Node& type = definitions.AddChild("ObjectType").AddString(t.first);
        type.AddChild("Count").AddInt32(t.second);
    }
}

void AddMaterial(Node& objects, const PhongMaterial& m, int64_t id)
{
    Node& node = objects.AddChild("Material").AddInt64(id).AddString(ObjectName(m.name, "Material")).AddString("");
    node.AddChild("Version").AddInt32(102);
    node.AddChild("ShadingModel").AddString(m.shadingModel);
    node.AddChild("MultiLayer").AddInt32(0);
    Node& p70 = node.AddChild("Properties70");
    PString(p70, "ShadingModel", m.shadingModel);
    PColor(p70, "EmissiveColor", m.emissive);
    PNumber(p70, "EmissiveFactor", 1.0);
    PColor(p70, "AmbientColor", m.ambient);
    PNumber(p70, "AmbientFactor", 1.0);
    PColor(p70, "DiffuseColor", m.diffuse);
    PNumber(p70, "DiffuseFactor", 1.0);
    PColor(p70, "TransparentColor", {0.0, 0.0, 0.0});
    PNumber(p70, "TransparencyFactor", 0.0);
    PColor(p70, "SpecularColor", m.specular);
    PNumber(p70, "SpecularFactor", 1.0);
    PNumber(p70, "ShininessExponent", m.shininess);
    // Legacy values (colour times factor), which some importers read instead.
    PVector(p70, "Emissive", m.emissive);
    PVector(p70, "Ambient", m.ambient);
    PVector(p70, "Diffuse", m.diffuse);
    PVector(p70, "Specular", m.specular);
    PDouble(p70, "Shininess", m.shininess);
    PDouble(p70, "Opacity", 1.0);
}

void AddTexture(Node& objects, const FileTexture& t, const std::string& relative, int64_t id)
{
    Node& node = objects.AddChild("Texture").AddInt64(id).AddString(ObjectName(t.name, "Texture")).AddString("");
    node.AddChild("Type").AddString("TextureVideoClip");
    node.AddChild("Version").AddInt32(202);
    node.AddChild("TextureName").AddString(ObjectName(t.name, "Texture"));
    Node& p70 = node.AddChild("Properties70");
    PEnum(p70, "CurrentTextureBlendMode", 0);
    if (!t.uvSet.empty())
        PString(p70, "UVSet", t.uvSet);
    PBool(p70, "UVSwap", t.swapUV);
    // Translation and scaling take only the first two components; the third is fixed at 0 and 1.
    P(p70, "Translation", "Vector", "", "A").AddDouble(t.translation[0]).AddDouble(t.translation[1]).AddDouble(0.0);
    P(p70, "Rotation", "Vector", "", "A").AddDouble(t.rotation[0]).AddDouble(t.rotation[1]).AddDouble(t.rotation[2]);
    P(p70, "Scaling", "Vector", "", "A").AddDouble(t.scale[0]).AddDouble(t.scale[1]).AddDouble(1.0);
    PEnum(p70, "TextureTypeUse", 0);      // standard
    PEnum(p70, "CurrentMappingType", 6);  // UV
    PBool(p70, "UseMaterial", true);      // the model's material
    // Media holds the same object name that AddVideo gives the matching Video record.
    node.AddChild("Media").AddString(ObjectName(t.name, "Video"));
    node.AddChild("FileName").AddString(t.fileName);
    node.AddChild("RelativeFilename").AddString(relative);
    node.AddChild("ModelUVTranslation").AddDouble(t.translation[0]).AddDouble(t.translation[1]);
    node.AddChild("ModelUVScaling").AddDouble(t.scale[0]).AddDouble(t.scale[1]);
    node.AddChild("Texture_Alpha_Source").AddString("None");
    node.AddChild("Cropping").AddInt32(0).AddInt32(0).AddInt32(0).AddInt32(0);
}

void AddVideo(Node& objects, const FileTexture& t, const std::string& relative, int64_t id)
{
    Node& node = objects.AddChild("Video").AddInt64(id).AddString(ObjectName(t.name, "Video")).AddString("Clip");
    node.AddChild("Type").AddString("Clip");
    Node& p70 = node.AddChild("Properties70");
    P(p70, "Path", "KString", "XRefUrl", "").AddString(t.fileName);
    node.AddChild("UseMipMap").AddInt32(0);
    node.AddChild("Filename").AddString(t.fileName);
    node.AddChild("RelativeFilename").AddString(relative);
}

void AddGeometry(Node& objects, const MeshNode& mesh, int64_t id)
{
    Node& node =
        objects.AddChild("Geometry").AddInt64(id).AddString(ObjectName(mesh.name, "Geometry")).AddString("Mesh");
    node.AddChild("Properties70");
    node.AddChild("GeometryVersion").AddInt32(124);

    // Control points are flattened to x, y, z triples: two points give a six-element array.
    std::vector<double> vertices;
    vertices.reserve(mesh.controlPoints.size() * 3);
    for (const auto& p : mesh.controlPoints)
        vertices.insert(vertices.end(), {p[0], p[1], p[2]});
    node.AddChild("Vertices").Add(Property::DoubleArray(std::move(vertices)));

    // Each polygon's last corner is stored as -(index + 1), which closes the polygon.
    std::vector<int32_t> polygonVertexIndex(mesh.polygonVertexIndices.begin(), mesh.polygonVertexIndices.end());
    // Example: sizes {3, 4} end at corners 2 and 6; if corner 6 holds vertex 5, it is stored as
    // -6. Validation keeps indices non-negative, so each negative value marks exactly one polygon
    // end.
    size_t end = 0;
    for (int size : mesh.polygonSizes) {
        end += static_cast<size_t>(size);
        polygonVertexIndex[end - 1] = -polygonVertexIndex[end - 1] - 1;
    }
    node.AddChild("PolygonVertexIndex").Add(Property::Int32Array(std::move(polygonVertexIndex)));
    // MeshEdges reads the unmodified mesh indices, not the negated copy.
    node.AddChild("Edges").Add(Property::Int32Array(MeshEdges(mesh)));

    // Same two-sided test that ValidateScene applies before checking the UV indices.
    const bool hasUvs = !mesh.uvs.empty() && !mesh.uvIndices.empty();
    if (hasUvs) {
        Node& uv = node.AddChild("LayerElementUV").AddInt32(0);
        uv.AddChild("Version").AddInt32(101);
        uv.AddChild("Name").AddString(mesh.uvSetName);
        uv.AddChild("MappingInformationType").AddString("ByPolygonVertex");
        uv.AddChild("ReferenceInformationType").AddString("IndexToDirect");
        std::vector<double> direct;
        direct.reserve(mesh.uvs.size() * 2);
        for (const auto& t : mesh.uvs)
            direct.insert(direct.end(), {t[0], t[1]});
        uv.AddChild("UV").Add(Property::DoubleArray(std::move(direct)));
        uv.AddChild("UVIndex").Add(
            Property::Int32Array(std::vector<int32_t>(mesh.uvIndices.begin(), mesh.uvIndices.end())));
    }

    // One material index per polygon; always written, since validation demands at least one
    // material and one index per polygon.
    Node& material = node.AddChild("LayerElementMaterial").AddInt32(0);
    material.AddChild("Version").AddInt32(101);
    material.AddChild("Name").AddString("");
    material.AddChild("MappingInformationType").AddString("ByPolygon");
    material.AddChild("ReferenceInformationType").AddString("IndexToDirect");
    material.AddChild("Materials")
        .Add(Property::Int32Array(std::vector<int32_t>(mesh.polygonMaterials.begin(), mesh.polygonMaterials.end())));

    // Importers find the elements only through layer 0.
    Node& layer = node.AddChild("Layer").AddInt32(0);
    layer.AddChild("Version").AddInt32(100);
    // materialRef and uvRef are separate LayerElement children of layer; each is filled before the
    // next AddChild on layer.
    Node& materialRef = layer.AddChild("LayerElement");
    materialRef.AddChild("Type").AddString("LayerElementMaterial");
    materialRef.AddChild("TypedIndex").AddInt32(0);
    if (hasUvs) {
        Node& uvRef = layer.AddChild("LayerElement");
        uvRef.AddChild("Type").AddString("LayerElementUV");
        uvRef.AddChild("TypedIndex").AddInt32(0);
    }
}

void AddModel(Node& objects, const MeshNode& mesh, int64_t id)
{
    Node& node = objects.AddChild("Model").AddInt64(id).AddString(ObjectName(mesh.name, "Model")).AddString("Mesh");
    node.AddChild("Version").AddInt32(232);
    Node& p70 = node.AddChild("Properties70");
    PEnum(p70, "InheritType", 1);
    PInt(p70, "DefaultAttributeIndex", 0);
    // The Lcl entries fix an identity transform, so positions come only from the geometry's
    // control points.
    P(p70, "Lcl Translation", "Lcl Translation", "", "A").AddDouble(0.0).AddDouble(0.0).AddDouble(0.0);
    P(p70, "Lcl Rotation", "Lcl Rotation", "", "A").AddDouble(0.0).AddDouble(0.0).AddDouble(0.0);
    P(p70, "Lcl Scaling", "Lcl Scaling", "", "A").AddDouble(1.0).AddDouble(1.0).AddDouble(1.0);
    if (!mesh.uvs.empty())
        P(p70, "currentUVSet", "KString", "", "U").AddString(mesh.uvSetName);
    node.AddChild("Shading").AddBool(true);
    node.AddChild("Culling").AddString("CullingOff");
}

void AddShape(Node& objects, const MeshNode& mesh, const Shape& shape, int64_t id)
{
    Node& node =
        objects.AddChild("Geometry").AddInt64(id).AddString(ObjectName(shape.name, "Geometry")).AddString("Shape");
    node.AddChild("Version").AddInt32(100);
    std::vector<int32_t> indexes;
    std::vector<double> deltas;
    // Only points that move are listed, as deltas from the base: a shape that differs at point 7
    // by (0, 0.5, 0) gives Indexes {7} and Vertices {0, 0.5, 0}. Relies on ValidateScene for
    // shape.points having one entry per control point.
    for (size_t i = 0; i < mesh.controlPoints.size(); ++i) {
        const double dx = shape.points[i][0] - mesh.controlPoints[i][0];
        const double dy = shape.points[i][1] - mesh.controlPoints[i][1];
        const double dz = shape.points[i][2] - mesh.controlPoints[i][2];
        if (dx == 0.0 && dy == 0.0 && dz == 0.0)
            continue;
        indexes.push_back(static_cast<int32_t>(i));
        deltas.insert(deltas.end(), {dx, dy, dz});
    }
    // A shape that moves nothing still lists one point: Blender's importer rejects a shape
    // without indices.
    if (indexes.empty()) {
        indexes.push_back(0);
        deltas.insert(deltas.end(), {0.0, 0.0, 0.0});
    }
    // Normal deltas are zero: the base mesh carries no normals and importers recompute them.
    std::vector<double> normals(deltas.size(), 0.0);
    node.AddChild("Indexes").Add(Property::Int32Array(std::move(indexes)));
    node.AddChild("Vertices").Add(Property::DoubleArray(std::move(deltas)));
    node.AddChild("Normals").Add(Property::DoubleArray(std::move(normals)));
}

}  // namespace

// Checks meshes in order and stops at the first problem, writing error only then; an empty node
// list passes. Each check guards an index or size that the builders use without bounds checks,
// such as polygon sizes summing to the corner list that MeshEdges and the index negation walk.
bool ValidateScene(const Scene& scene, std::string& error)
{
    for (const MeshNode& mesh : scene.nodes) {
        const std::string where = "FBX mesh '" + mesh.name + "': ";
        const size_t n = mesh.controlPoints.size();
        if (n == 0) {
            error = where + "no control points.";
            return false;
        }
        if (mesh.polygonSizes.empty()) {
            error = where + "no polygons.";
            return false;
        }
        size_t corners = 0;
        for (int size : mesh.polygonSizes) {
            if (size < 3) {
                error = where + "a polygon has fewer than 3 corners.";
                return false;
            }
            corners += static_cast<size_t>(size);
        }
        if (corners != mesh.polygonVertexIndices.size()) {
            error = where + "polygon sizes do not match the corner list.";
            return false;
        }
        // Corners and control points must fit in int32 because they are written as Int32 array
        // entries and edge indices.
        if (corners > static_cast<size_t>(INT32_MAX) || n > static_cast<size_t>(INT32_MAX)) {
            error = where + "too large.";
            return false;
        }
        for (int v : mesh.polygonVertexIndices)
            if (v < 0 || static_cast<size_t>(v) >= n) {
                error = where + "corner index " + std::to_string(v) + " out of range.";
                return false;
            }
        // One UV index per corner, each inside uvs, checked only when AddGeometry would write the
        // UV layer.
        if (!mesh.uvs.empty() && !mesh.uvIndices.empty()) {
            if (mesh.uvIndices.size() != corners) {
                error = where + "UV indices do not match the corners.";
                return false;
            }
            for (int t : mesh.uvIndices)
                if (t < 0 || static_cast<size_t>(t) >= mesh.uvs.size()) {
                    error = where + "UV index " + std::to_string(t) + " out of range.";
                    return false;
                }
        }
        if (mesh.materials.empty()) {
            error = where + "no material.";
            return false;
        }
        if (mesh.polygonMaterials.size() != mesh.polygonSizes.size()) {
            error = where + "one material index per polygon is needed.";
            return false;
        }
        for (int m : mesh.polygonMaterials)
            if (m < 0 || static_cast<size_t>(m) >= mesh.materials.size()) {
                error = where + "material index " + std::to_string(m) + " out of range.";
                return false;
            }
        // Checked only under hasBlendShapes, the same flag BuildDocument tests before AddShape
        // indexes target points by control point.
        if (mesh.hasBlendShapes)
            for (const BlendShapeChannel& channel : mesh.blendShapes.channels)
                if (channel.target.points.size() != n) {
                    error = where + "shape '" + channel.target.name + "' does not have one point per control point.";
                    return false;
                }
    }
    return true;
}

std::vector<Node> BuildDocument(const Scene& scene, const std::string& filePath, const ExportOptions& options)
{
    // Ids are taken in a fixed order: the document first, then per mesh the geometry, model, each
    // material, the texture and video of each textured material, the deformer, its channels and
    // finally its shapes. Example: one mesh with one textured material gives document 1000000001,
    // geometry 1000000002, model 1000000003, material 1000000004, texture 1000000005 and video
    // 1000000006.
    Ids ids;
    const int64_t documentId = ids.Take();
    Counts counts;
    Node objects("Objects");
    std::vector<Connection> connections;

    for (const MeshNode& mesh : scene.nodes) {
        const int64_t geometryId = ids.Take();
        const int64_t modelId = ids.Take();
        AddGeometry(objects, mesh, geometryId);
        AddModel(objects, mesh, modelId);
        counts.geometries += 1;
        counts.models += 1;
        // The model connects to parent 0, the id written as RootNode, and the geometry connects to
        // the model.
        connections.push_back({"OO", modelId, 0, nullptr});
        connections.push_back({"OO", geometryId, modelId, nullptr});

        std::vector<int64_t> materialIds;
        for (const PhongMaterial& m : mesh.materials) {
            materialIds.push_back(ids.Take());
            AddMaterial(objects, m, materialIds.back());
            counts.materials += 1;
            connections.push_back({"OO", materialIds.back(), modelId, nullptr});
        }
        // Runs after every material of the mesh has its id, so materialIds[k] is the id of
        // materials[k] and texture ids follow all material ids.
        for (size_t k = 0; k < mesh.materials.size(); ++k) {
            const PhongMaterial& m = mesh.materials[k];
            if (!m.hasTexture)
                continue;
            const std::string relative = RelativeTexturePath(m.diffuseTexture.fileName, filePath);
            const int64_t textureId = ids.Take();
            const int64_t videoId = ids.Take();
            AddTexture(objects, m.diffuseTexture, relative, textureId);
            AddVideo(objects, m.diffuseTexture, relative, videoId);
            counts.textures += 1;
            counts.videos += 1;
            // The texture attaches to the material's DiffuseColor property, not to the material
            // object as a whole; its video then hangs under the texture.
            connections.push_back({"OP", textureId, materialIds[k], "DiffuseColor"});
            connections.push_back({"OO", videoId, textureId, nullptr});
        }

        if (mesh.hasBlendShapes && !mesh.blendShapes.channels.empty()) {
            const int64_t deformerId = ids.Take();
            // deformer is not touched once channels are added, since each objects.AddChild can
            // reallocate and leave it dangling.
            Node& deformer = objects.AddChild("Deformer")
                                 .AddInt64(deformerId)
                                 .AddString(ObjectName(mesh.blendShapes.name, "Deformer"))
                                 .AddString("BlendShape");
            deformer.AddChild("Version").AddInt32(100);
            counts.deformers += 1;
            connections.push_back({"OO", deformerId, geometryId, nullptr});
            std::vector<std::pair<int64_t, int64_t>> channelShapeIds;
            for (const BlendShapeChannel& channel : mesh.blendShapes.channels) {
                const int64_t channelId = ids.Take();
                Node& node = objects.AddChild("Deformer")
                                 .AddInt64(channelId)
                                 .AddString(ObjectName(channel.name, "SubDeformer"))
                                 .AddString("BlendShapeChannel");
                node.AddChild("Version").AddInt32(100);
                node.AddChild("DeformPercent").AddDouble(channel.deformPercent);
                // Each channel has a single full-weight entry of 100, matching its single target
                // shape.
                node.AddChild("FullWeights").Add(Property::DoubleArray({100.0}));
                counts.deformers += 1;
                // The shape id is filled in by the next loop, so every channel id precedes every
                // shape id. Example with two channels after deformer id d: channels get d+1 and
                // d+2, shapes d+3 and d+4.
                channelShapeIds.emplace_back(channelId, 0);
            }
            for (size_t c = 0; c < mesh.blendShapes.channels.size(); ++c) {
                const int64_t shapeId = ids.Take();
                AddShape(objects, mesh, mesh.blendShapes.channels[c].target, shapeId);
                counts.geometries += 1;
                channelShapeIds[c].second = shapeId;
            }
            // All channel-to-deformer links come before all shape-to-channel links.
            for (const auto& cs : channelShapeIds)
                connections.push_back({"OO", cs.first, deformerId, nullptr});
            for (const auto& cs : channelShapeIds)
                connections.push_back({"OO", cs.second, cs.first, nullptr});
        }
    }

    std::vector<Node> doc;
    AddHeaderExtension(doc, options);
    AddGlobalSettings(doc, scene);
    AddDocuments(doc, scene, documentId);
    AddDefinitions(doc, counts);
    doc.push_back(std::move(objects));
    // Each C node carries kind, child and parent and, when set, the property name as a fourth
    // string.
    Node& connectionNode = doc.emplace_back("Connections");
    for (const Connection& c : connections) {
        Node& node = connectionNode.AddChild("C").AddString(c.kind).AddInt64(c.child).AddInt64(c.parent);
        if (c.property)
            node.AddString(c.property);
    }
    doc.emplace_back("Takes").AddChild("Current").AddString("");
    return doc;
}

bool ExportScene(const Scene& scene, const std::string& filePath, std::string& error, const ExportOptions& options)
{
    if (!ValidateScene(scene, error))
        return false;
    std::vector<uint8_t> bytes;
    if (!EncodeBinary(BuildDocument(scene, filePath, options), options.encoding, bytes, error))
        return false;
    if (filePath.empty()) {
        error = "No file name given.";
        return false;
    }
    AtomicFileWriter file;
    // The three steps short-circuit in order, so the first failure skips the rest, and
    // WriteFailureMessage builds the error from file.cause().
    if (!file.Open(filePath) ||
        !file.Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) || !file.Commit()) {
        error = WriteFailureMessage(filePath, file.cause());
        return false;
    }
    return true;
}

}  // namespace fbx
