// Multi-image face merge: the per-vertex weighted mean of the faces of several photographs
// (the command around it, Calculate Merge, is commands/calculate_merge.h).
//
// All faces have the same vertices in the same order (468, landmark order) and have been
// aligned to image 0's face, so the merge works vertex by vertex. The weight of face f at
// vertex m is its bake weight (1 - hidden_m) * facing_m; only weights > 0 count. Image 0
// supplies everything that is not averaged: triangles, texture coordinates, hidden flags, and
// the position and facing of a vertex no photograph saw.
//
// The program keeps the merged face in ObjectResult (app/program_state.h); MergeFaces takes it
// as an argument. GUI-free; GUI thread only.
#pragma once

#include <vector>

#include "core/object_mesh.h"
#include "core/source_image.h"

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
// Returns false with result untouched when images is empty or image 0's face has no vertex
// (no message: the command tells the user, commands/calculate_merge.h), or when image 0's own
// arrays are shorter than n (a diagnostic line).
bool MergeFaces(const std::vector<SourceImage*>& images, ObjectMesh& result);
