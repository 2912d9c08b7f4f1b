// SaveFBX: the FBX file of the transformed-object export: the fitted body with its materials,
// the merged texture referenced by path, and one blend shape per source image whose "BLEND"
// switch is on.
//
// Each blend shape moves the face region of the body towards that image's own face, each
// vertex as far as its face vertex faced the camera (FbxSceneWriter::AddBlendShape). The faces
// are those the match and merge left: aligned to image 0, in the coordinates of the merged
// face and so of the fitted body.
//
// Steps:
//   1. An FbxSceneWriter with scene name kFbxSceneName and outputPath = fbxPath (an empty path
//      stays unset and the export fails with "Output filename was not set.").
//   2. AddObject(exportBody, mappingBody, kFbxMeshName, referenceFace, texturePath,
//      texturedMaterialName); failure: error "FBX export failed: <lastError>".
//   3. Per image in list order with blendState != 0: an image whose face has no vertex (never
//      matched, or its match failed) is left out with a warning
//      "Image <i> (<file>) has no face: its blend shape is left out."; for the others
//      AddBlendShape(face, BlendShapeName(path)); failure: error
//      "Blend shape failed: <lastError>" and no file.
//   4. Export; failure: error "The FBX export failed: <lastError>".
// Messages go to the log sink (the default sink when empty; function "SaveFBX"): warnings at
// wxLOG_Warning, and the error at wxLOG_Error unless the caller takes a SaveFbxReport: a
// caller that reports the failure in its own message gets the error there only, so that the
// user does not read it twice. A runtime failure (memory) is caught and reported as
// "The FBX export failed: <cause>". The file is written through a temporary file, so a failure
// leaves an existing file as it was. GUI-free; any thread (the log sink is called on the
// calling thread), several at once for different files.
#pragma once

#include <string>
#include <vector>

#include "core/file_names.h"
#include "core/log.h"
#include "core/object_mesh.h"
#include "core/source_image.h"

// Scene name and mesh / node name of the export's FBX file.
inline constexpr const char* kFbxSceneName = "Head";
inline constexpr const char* kFbxMeshName = "Tessavant";

// What one SaveFBX call did, for callers that report it themselves.
struct SaveFbxReport {
    std::string error;                    // the error (not logged), empty on success
    std::vector<std::string> warnings;    // the logged warnings (images left out)
    std::vector<std::string> shapeNames;  // names of the blend shapes written, in order
};

// Blend-shape name of a source image: FileNameWithoutExtension(path) (core/file_names.h), so
// that front.jpg and front.smile.png stay apart; empty for a video snapshot (empty path),
// whose channel the writer then names "BlendShape<k>".
inline std::string BlendShapeName(const std::string& path)
{
    return FileNameWithoutExtension(path);
}

// Writes the FBX file as above. exportBody: the fitted body (zero-based convention);
// mappingBody: the same body model untouched (same vertices, at the body model's own
// positions, where referenceFace lies on its face region); referenceFace: the canonical face
// (468 vertices); images: the source images (null entries are skipped). Returns true when the
// file was written.
bool SaveFBX(const std::string& fbxPath, const ObjectMesh& exportBody, const ObjectMesh& mappingBody,
             const ObjectMesh& referenceFace, const std::string& texturedMaterialName, const std::string& texturePath,
             const std::vector<SourceImage*>& images, const LogSink& log = {}, SaveFbxReport* report = nullptr);
