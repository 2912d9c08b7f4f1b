// Multi-image face merge and the Calculate Merge command's sequence.
//
// Contents
//   ObjectResult     the merged face, one-based convention of ObjectMesh
//   MergeFaces       per-vertex weighted mean of the faces of several photographs
//   CalculateMerge   the whole command: align and merge twice, re-bake every image, blend
//
// All faces have the same vertices in the same order (468, landmark order) and have been
// aligned to image 0's face, so the merge works vertex by vertex. The weight of face f at
// vertex m is its bake weight (1 - hidden_m) * facing_m; only weights > 0 count. Image 0
// supplies everything that is not averaged: triangles, texture coordinates, hidden flags, and
// the position and facing of a vertex no photograph saw.
//
// GUI-free: a message for the user goes through a ShowMessageFn the main window supplies
// (it opens a message box); the match is injected the same way. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "face/face_match.h"
#include "face/object_mesh.h"
#include "face/source_image.h"

// Shows a message to the user: text and window caption ("Message"). May be empty (nothing is
// shown).
using ShowMessageFn = std::function<void(const std::string& text, const std::string& caption)>;

// The merged face. Empty at start-up; rebuilt by every successful merge, left as it was by a
// failed one.
extern ObjectMesh ObjectResult;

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
// face has no vertex (showMessage gets kMergeUnmatchedText / kMessageCaption), or when image
// 0's own arrays are shorter than n (a line on standard error).
bool MergeFaces(const std::vector<SourceImage*>& images, ObjectMesh& result, const ShowMessageFn& showMessage);

// MergeFaces(sourceImages, ObjectResult, showMessage).
bool MergeFaces(const ShowMessageFn& showMessage);

// What the merge command needs from the main window.
struct MergeCommandSteps {
    // MatchImage(index, mode) of the main window (kMatchRegenerate re-bakes with the face's
    // weights). Required.
    std::function<void(int index, MatchMode mode)> matchImage;
    // Moves mesh onto reference by centroid and uniform scale; empty: AlignToReference
    // (face/face_match.h).
    std::function<void(ObjectMesh& mesh, const ObjectMesh& reference)> alignToReference;
    // Where MergeFaces shows its message; may be empty.
    ShowMessageFn showMessage;
};

// The Calculate Merge command without its display: with at least one image, twice in a row
// aligns the face of every image i >= 1 onto image 0's face and merges into result; then
// calls matchImage(i, kMatchRegenerate) for every image in order; then releases *texture and
// stores the blend of the images' textures there (MergeTextures, face/texture_blend.h; null
// when image 0 has no texture). Returns false, changing nothing, when images is empty or matchImage is
// missing; true otherwise (the merge itself may still have refused, see MergeFaces).
// Exceptions of the injected steps pass through; the steps done before stay done.
bool CalculateMerge(const std::vector<SourceImage*>& images, const MergeCommandSteps& steps, ObjectMesh& result,
                    FIBITMAP*& texture);

// CalculateMerge on the globals sourceImages, ObjectResult and mergedTexture.
bool CalculateMerge(const MergeCommandSteps& steps);
