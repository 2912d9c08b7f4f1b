// Multi-image face merge and the Calculate Merge command's sequence.
//
// Contents
//   MergeFaces       per-vertex weighted mean of the faces of several photographs
//   CalculateMerge   the whole command: align and merge twice, re-bake every image, blend
//
// All faces have the same vertices in the same order (468, landmark order) and have been
// aligned to image 0's face, so the merge works vertex by vertex. The weight of face f at
// vertex m is its bake weight (1 - hidden_m) * facing_m; only weights > 0 count. Image 0
// supplies everything that is not averaged: triangles, texture coordinates, hidden flags, and
// the position and facing of a vertex no photograph saw.
//
// The program keeps the merged face in ObjectResult and the merged texture in mergedTexture
// (app/program_state.h); the functions here take them as arguments.
// GUI-free: a message for the user and the progress go through the CommandUi the caller
// supplies (core/command_ui.h); the re-bake step is injected. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "face/face_match.h"
#include "core/command_ui.h"
#include "core/object_mesh.h"
#include "core/source_image.h"

// Text and caption shown when image 0 has no face.
inline constexpr const char* kMergeUnmatchedText = "first images has to be matched\n Its currently unmatched";
inline constexpr const char* kMessageCaption = "Message";

// Merges the faces of images into result. n = vertex count of image 0's face.
//   result.x/y/z   n entries: the weighted mean of vertex m over the contributing faces, image
//                  0's position where no weight was > 0
//   result.facing  n entries: the sum of the weights of vertex m (can exceed 1); image 0's
//                  facing where no weight was > 0
//   result.u/v, hidden, cornerCount, cornerVertex[0..3]: copies of image 0's;
//   cornerUv, material, materialNames: empty.
// A face contributes when its record's objState is 1 and it has a vertex; image 0 contributes
// under the same rule but always supplies the copied arrays. A contributing face with fewer
// than n entries in any of x, y, z, hidden, facing is skipped with a warning on standard
// error (nothing is read past its arrays).
// Returns false with result untouched when images is empty (no message), or when image 0's
// face has no vertex (ui.Tell(kMergeUnmatchedText, kMessageCaption, information)), or when
// image 0's own arrays are shorter than n (a diagnostic line).
bool MergeFaces(const std::vector<SourceImage*>& images, ObjectMesh& result, CommandUi& ui);

// The work steps of the merge command, injected by its caller.
struct MergeCommandSteps {
    // The re-bake of image `index` (kMatchRegenerate keeps the face's weights): the main
    // window's MatchImage, i.e. MatchImage (face/face_match.h) with its MatchSetup, whose ui
    // shows the matched image. Required.
    std::function<void(int index, MatchMode mode)> matchImage;
    // Moves mesh onto reference by centroid and uniform scale; empty: AlignToReference
    // (face/face_match.h).
    std::function<void(ObjectMesh& mesh, const ObjectMesh& reference)> alignToReference;
};

// Progress texts of Calculate Merge.
inline constexpr const char* kMergeProgressMerging = "Aligning and merging the faces";
inline constexpr const char* kMergeProgressBlending = "Blending the textures";
// "Re-baking image <index + 1> of <count>".
std::string MergeRebakeProgressText(int index, int count);

// The Calculate Merge command without its display, in count + 3 steps (count = images.size()),
// each announced by ui.Progress(step, count + 3, text):
//   steps 0 and 1  kMergeProgressMerging: align the face of every image i >= 1 onto image 0's
//                  face and merge into result (MergeFaces, which may tell that image 0 is
//                  unmatched);
//   steps 2 ..     MergeRebakeProgressText: matchImage(i, kMatchRegenerate) for every image;
//   last step      kMergeProgressBlending: release *texture and store the blend of the images'
//                  textures there (MergeTextures, face/texture_blend.h; null when image 0 has
//                  no texture); then ui.Progress(count + 3, count + 3, "").
// Returns false, changing nothing, when images is empty or matchImage is missing, and when the
// user stopped it (the steps done before stay done; *texture is then left as it was). A
// refused merge (see MergeFaces: image 0 unmatched) ends the command at once, after its one
// message: result and texture stay as they were (the faces of images >= 1 may have been
// aligned), nothing is re-baked, and the result is false. True otherwise.
// Exceptions of the injected steps pass through; the steps done before stay done.
bool CalculateMerge(const std::vector<SourceImage*>& images, const MergeCommandSteps& steps, CommandUi& ui,
                    ObjectMesh& result, FIBITMAP*& texture);
