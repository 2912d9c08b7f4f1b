/*
 * Paints bake weights by projecting each vertex to window pixels with the frame's saved matrices.
 * Each vertex is tested against the pointer circle and the depth under the pointer.
 * ClampBrushValue and BrushValue give the value that is written.
 */
#include "view3d/weight_brush.h"

#include <algorithm>

#include <GL/glu.h>

double ClampBrushValue(double value)
{
    // Written as !(value > 0) so that NaN, zero and negatives all give 0.
    if (!(value > 0.0))
        return 0.0;
    return std::min(value, 1.0);
}

double BrushValue(const BrushStroke& stroke)
{
    const double opacity = ClampBrushValue(stroke.opacity);
    return stroke.invert ? 1.0 - opacity : opacity;
}

int PaintWeights(ObjectMesh& face, float zoom, const BrushView& view, const BrushStroke& stroke)
{
    const double value = BrushValue(stroke);
    const double radius = std::max(stroke.radius, 0.0);
    const double radiusSquared = radius * radius;
    const double height = view.viewport[3];
    const size_t count =
        std::min({face.x.size(), face.y.size(), face.z.size(), face.hidden.size(), face.facing.size()});
    int painted = 0;
    for (size_t i = 0; i < count; ++i) {
        const ViewPoint p = ToViewSpace(face, i, zoom);
        double wx = 0, wy = 0, wz = 0;
        if (gluProject(p.x, p.y, p.z, view.modelView, view.projection, view.viewport, &wx, &wy, &wz) != GL_TRUE)
            continue;
        // gluProject's y counts upwards; height - wy turns it into client rows counting down. For
        // example, height 700 and wy 600 give row 100.
        const double dy = (height - wy) - stroke.y;
        const double dx = wx - stroke.x;
        if (dy * dy + dx * dx > radiusSquared)
            continue;
        if (wz > view.depthAtPointer + kBrushDepthTolerance)
            continue;
        face.facing[i] = value;
        if (value > 0)
            face.hidden[i] = 0;
        ++painted;
    }
    return painted;
}
