// Canonical UV transfer: gives a body model the canonical face texture layout on its face
// region.
//
// A body model carries the canonical face positions (posref, mesh/canonical_face.h) on the
// vertices of its face region, in the canonical face's units and frame. The transfer finds
// those vertices by position and gives every polygon built only from them new texture
// coordinates from the canonical table (face/face_uvs.h), so that a baked
// or merged face texture lands on the body's face. It runs on the body as read from its OBJ
// file, before any fitting.
#pragma once

#include <vector>

#include "core/object_mesh.h"

// A body vertex matches a canonical vertex only when their squared distance is below this
// (distance below 0.02 in the canonical face's units).
constexpr double kUvTransferMaxSquaredDistance = 4e-4;

// Steps:
//   1. Preconditions: posref and body each have a vertex, tableU and tableV each hold exactly
//      posref's vertex count of entries, and every vertex array of both meshes is as long as
//      its x. Otherwise returns false with the body untouched.
//   2. Each cornerUv[c] shorter than the polygon count P is extended to P with -1 ("none").
//   3. Every body vertex i matches the posref vertex j of smallest squared distance below
//      kUvTransferMaxSquaredDistance (lowest j on ties), or none; the body vertices are
//      searched on the worker threads (core/worker_threads.h), each as on one thread.
//   4. Every polygon with 3 or 4 corners whose corners (3 or 4) all name a body vertex in range
//      that matched gets, corner by corner, a new (u, v) = (tableU[j], tableV[j]) appended
//      behind the body's u / v, and cornerUv[c][p] = the new entry's index. Corner 3 of a
//      triangle keeps its value. Other polygons keep their coordinates.
// Body: zero-based convention (as ReadObj gives it), changed in place; positions, corner
// vertices, counts, materials, existing u / v entries stay as they were. New entries are not
// shared: a vertex used by k changed polygons gets k equal entries.
// Returns true when at least one polygon received new texture coordinates. Writes nothing.
bool TransferFaceUvs(ObjectMesh& body, const ObjectMesh& posref, const std::vector<double>& tableU,
                     const std::vector<double>& tableV);
