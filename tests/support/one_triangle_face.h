// The smallest face a save can write: one triangle in the one-based convention of a face made
// from a photograph, with texture coordinates, facing and hidden values.
#pragma once

#include "core/object_mesh.h"

namespace testsupport {

inline ObjectMesh OneTriangleFace()
{
    ObjectMesh face;
    face.x = {0, 1, 0};
    face.y = {0, 0, 1};
    face.z = {0, 0, 0};
    face.u = {0, 1, 0};
    face.v = {0, 0, 1};
    face.hidden = {0, 0, 0};
    face.facing = {1, 1, 1};
    face.cornerCount = {3};
    face.cornerVertex[0] = {1};
    face.cornerVertex[1] = {2};
    face.cornerVertex[2] = {3};
    face.cornerVertex[3] = {0};
    return face;
}

}  // namespace testsupport
