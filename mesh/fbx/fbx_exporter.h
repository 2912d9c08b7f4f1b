// Turns an fbx::Scene into the node records of a binary FBX 7400 document and writes it.
//
// The document: FBXHeaderExtension, FileId, CreationTime, Creator, GlobalSettings (Y up,
// Z front, X coord axis, unit scale factor), Documents, References, Definitions, Objects,
// Connections, Takes. Object ids are numbered in object order from a fixed base, and the
// creation time and file id are fixed, so the same scene always gives the same bytes.
//
// Connections, in this order per mesh node: Model -> root; Geometry -> Model; every
// Material -> Model in material order (importers number polygon materials by this order);
// for each textured material Texture -> Material ("OP", "DiffuseColor") and Video ->
// Texture; BlendShape -> Geometry; each channel -> BlendShape in order; each Shape -> its
// channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/fbx/fbx_binary_writer.h"
#include "mesh/fbx/fbx_scene.h"

namespace fbx {

struct ExportOptions {
    std::string creator = "Tessavant FBX writer";
    EncodeOptions encoding;
};

// Checks that the scene can be written: every polygon has at least 3 corners, every index
// lies in range, UV indices match the corners, material lists match the polygons, shapes
// have one point per control point. False with a message naming the mesh otherwise.
bool ValidateScene(const Scene& scene, std::string& error);

// The top-level node records of the document for scene. filePath is where the file will be
// written: texture paths are made relative to its folder for RelativeFilename (relative
// paths are taken from the working directory first). The scene must pass ValidateScene.
std::vector<Node> BuildDocument(const Scene& scene, const std::string& filePath,
                                const ExportOptions& options = ExportOptions());

// Validates, encodes and writes the scene to filePath (UTF-8) with the atomic writer
// (core/atomic_file.h); on failure the target is left as it was, no temporary file stays
// behind, and error holds the reason ("Cannot write 'PATH': CAUSE").
bool ExportScene(const Scene& scene, const std::string& filePath, std::string& error,
                 const ExportOptions& options = ExportOptions());

}  // namespace fbx
