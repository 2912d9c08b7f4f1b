// The built-in canonical rest face ("posref"): the reference that ties a photographed face
// to a body model.
//
// The mesh is rebuilt from constants on every call (mesh/canonical_face_data.h); no file is
// read. Layout, zero-based convention of ObjectMesh:
//   x, y, z        468 entries; entry k is face landmark k in the canonical face's units
//                  (x across the face, y up, z out of the face; mirror-symmetric in x)
//   u, v, cornerUv empty (the canonical face has no texture coordinates of its own)
//   cornerCount    854 entries, all 3
//   cornerVertex   corners 0..2: 0-based vertex indices, ascending within a triangle, rows
//                  sorted; the corner order carries no winding. Corner 3: all -1
//   material       854 entries, all 0; materialNames = { "Face" }
//   hidden, facing empty
#pragma once

#include "core/object_mesh.h"

// Name of the canonical face's one material.
inline constexpr const char* kPosRefMaterialName = "Face";

// Returns a new ObjectMesh holding the canonical face as described above. Never fails other
// than by std::bad_alloc.
ObjectMesh BuildPosRef();
