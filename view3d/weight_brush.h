// The weight brush: paints per-vertex bake weights ((1 - hidden) x facing) of a face made from
// a photograph, for the vertices under a circle around the pointer that are not hidden behind
// the surface drawn there.
//
// Spaces
//   face space    the mesh's own x, y (up), z (towards the viewer)
//   view space    (zoom x, -zoom z, zoom y): what the 3D view draws (ToViewSpace)
//   window pixels GL window coordinates of gluProject: x to the right, y upwards, origin at the
//                 viewport's lower left corner, depth 0 (near) .. 1 (far)
//   client pixels x to the right, y downwards from the canvas's top-left corner, physical pixels
//                 (the toolkit's logical pixels times the content scale factor)
//
// PaintWeights, for every vertex i (loops run to the shortest of x, y, z, hidden, facing):
//   1. project ToViewSpace(i) with gluProject; a failed projection leaves the vertex alone;
//   2. skip it when (height - wy - y)^2 + (wx - x)^2 > radius^2 (a vertex exactly on the circle
//      is painted);
//   3. skip it when wz > depthAtPointer + kBrushDepthTolerance (behind the drawn surface);
//   4. facing = value; hidden = 0 when value > 0.
// value = opacity clamped to [0, 1], or 1 - that when the stroke inverts (Alt held).
// GUI-free; no GL context is needed (gluProject is plain arithmetic).
#pragma once

#include "core/object_mesh.h"

// How far (in window depth) a vertex may lie behind the surface under the pointer and still be
// painted.
constexpr double kBrushDepthTolerance = 0.001;

// A point of a mesh in view space.
struct ViewPoint {
    double x, y, z;
};

// Vertex i of mesh in view space: (zoom x, -zoom z, zoom y), in double precision. Needs i below
// the sizes of x, y and z.
inline ViewPoint ToViewSpace(const ObjectMesh& mesh, size_t i, float zoom)
{
    const double s = zoom;
    return {s * mesh.x[i], -s * mesh.z[i], s * mesh.y[i]};
}

// The GL state of the frame the face was drawn in.
struct BrushView {
    double modelView[16] = {};  // column-major, as glGetDoublev returns it
    double projection[16] = {};
    int viewport[4] = {};         // x0, y0, width, height in physical pixels
    float depthAtPointer = 1.0f;  // depth buffer under the pointer (1 = nothing drawn there)
};

// One application of the brush, in client pixels.
struct BrushStroke {
    int x = 0;  // pointer, client pixels (physical)
    int y = 0;
    double radius = 50.0;  // physical pixels; a negative radius paints as 0
    double opacity = 1.0;  // clamped to [0, 1]
    bool invert = false;   // Alt held: writes 1 - opacity
};

// Opacity clamped to [0, 1]; NaN gives 0.
double ClampBrushValue(double value);

// The value a stroke writes into facing.
double BrushValue(const BrushStroke& stroke);

// Paints the weights of face as described above; returns the number of vertices painted.
int PaintWeights(ObjectMesh& face, float zoom, const BrushView& view, const BrushStroke& stroke);
