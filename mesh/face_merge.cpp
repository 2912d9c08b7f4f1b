/*
 * Combines the faces of several images into one mesh by taking, vertex by vertex, the weighted
 * mean of the positions of the usable faces. The first image is both gate and template: its vertex
 * count n fixes the output size, its arrays must be complete, and it supplies the non-averaged
 * arrays and the fallback for vertices with no positive weight. The other faces are filtered once
 * into a contributor list. The mean is then built in a local mesh that replaces result only at the
 * end.
 */
#include "mesh/face_merge.h"

#include "core/log.h"

namespace {

// True when face has at least n entries in every per-vertex array the mean reads.
bool HasVertexArrays(const ObjectMesh& face, size_t n)
{
    return face.x.size() >= n && face.y.size() >= n && face.z.size() >= n && face.hidden.size() >= n &&
           face.facing.size() >= n;
}

}  // namespace

bool MergeFaces(const std::vector<SourceImage*>& images, ObjectMesh& result)
{
    if (images.empty() || images[0] == nullptr)
        return false;
    const ObjectMesh& reference = images[0]->face;
    const size_t n = reference.VertexCount();
    if (n == 0)
        return false;
    // u and v are demanded of image 0 only, because only its texture coordinates are copied into
    // the output.
    if (!HasVertexArrays(reference, n) || reference.u.size() < n || reference.v.size() < n) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "MergeFaces", "MergeFaces: the face of image 0 is incomplete.");
        return false;
    }

    // The faces that take part, in list order (image 0 included under the same rule).
    std::vector<const ObjectMesh*> contributors;
    for (size_t i = 0; i < images.size(); ++i) {
        const SourceImage* image = images[i];
        // Image 0 goes through the same filter, so it may be left out of the mean (objState not 1)
        // while still serving as the reference below.
        if (image == nullptr || image->objState != 1 || image->face.VertexCount() == 0)
            continue;
        if (!HasVertexArrays(image->face, n)) {
            TESSAVANT_DIAGNOSTIC(
                wxLOG_Warning, "MergeFaces",
                DiagnosticText("MergeFaces: face of image ", i, " has fewer vertices than image 0; skipped."));
            continue;
        }
        contributors.push_back(&image->face);
    }

    // Built aside, so that result can be one of the inputs and stays whole on bad_alloc.
    ObjectMesh merged;
    merged.x.assign(n, 0.0);
    merged.y.assign(n, 0.0);
    merged.z.assign(n, 0.0);
    merged.facing.assign(n, 0.0);
    for (size_t m = 0; m < n; ++m) {
        double W = 0.0, Sx = 0.0, Sy = 0.0, Sz = 0.0;
        for (const ObjectMesh* face : contributors) {
            const double w = face->BakeWeight(m);
            // Weights of zero or below add nothing to either sum.
            if (w > 0.0) {
                Sx += w * face->x[m];
                Sy += w * face->y[m];
                Sz += w * face->z[m];
                W += w;
            }
        }
        // Example: weights 0.5 and 1.0 with x values 2 and 5 give Sx 6 and W 1.5, so x becomes 4
        // and facing 1.5.
        if (W > 0.0) {
            merged.x[m] = Sx / W;
            merged.y[m] = Sy / W;
            merged.z[m] = Sz / W;
            merged.facing[m] = W;
        } else {
            merged.x[m] = reference.x[m];
            merged.y[m] = reference.y[m];
            merged.z[m] = reference.z[m];
            merged.facing[m] = reference.facing[m];
        }
    }
    merged.u.assign(reference.u.begin(), reference.u.begin() + static_cast<std::ptrdiff_t>(n));
    merged.v.assign(reference.v.begin(), reference.v.begin() + static_cast<std::ptrdiff_t>(n));
    merged.hidden.assign(reference.hidden.begin(), reference.hidden.begin() + static_cast<std::ptrdiff_t>(n));
    merged.cornerCount = reference.cornerCount;
    for (int c = 0; c < 4; ++c)
        merged.cornerVertex[c] = reference.cornerVertex[c];

    result = std::move(merged);
    return true;
}
