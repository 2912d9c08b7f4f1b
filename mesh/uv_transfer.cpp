/*
 * Transfers the canonical texture layout in two passes: a parallel pass matches each body vertex
 * to its nearest posref vertex within kUvTransferMaxSquaredDistance, then a serial pass over the
 * polygons appends table coordinates for each fully matched triangle or quad. The match vector is
 * the only state the passes share, and each worker range writes only its own entries of it.
 */
#include "mesh/uv_transfer.h"

#include "core/geometry/nearest_vertex.h"
#include "core/worker_threads.h"
#include "face/face_uvs.h"

namespace {

// Body vertices per range of the parallel matching.
constexpr size_t kMatchRangeVertices = 256;

}  // namespace

bool TransferFaceUvs(ObjectMesh& body, const ObjectMesh& posref, const std::vector<double>& tableU,
                     const std::vector<double>& tableV)
{
    const size_t m = posref.VertexCount();
    const size_t n = body.VertexCount();
    if (m == 0 || n == 0 || tableU.size() != m || tableV.size() != m)
        return false;
    if (posref.y.size() != m || posref.z.size() != m || body.y.size() != n || body.z.size() != n)
        return false;
    if (body.u.size() != body.v.size())
        return false;

    const size_t P = body.PolygonCount();
    // Only corners 0 to 2 must cover every polygon here; corner 3 is checked per polygon below,
    // since only quads read it.
    const auto vertexArrayOk = [&](int c) { return body.cornerVertex[c].size() >= P; };
    if (!vertexArrayOk(0) || !vertexArrayOk(1) || !vertexArrayOk(2))
        return false;

    // The padding keeps the cornerUv writes below in range and stays even when the function
    // returns false.
    for (auto& uvIndex : body.cornerUv) {
        if (uvIndex.size() < P)
            uvIndex.resize(P, -1);
    }

    std::vector<int> match(n, -1);
    ParallelRanges(n, kMatchRangeVertices, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            match[i] =
                NearestVertex(posref, {body.x[i], body.y[i], body.z[i]}, nullptr, kUvTransferMaxSquaredDistance).index;
    });

    size_t assigned = 0;
    for (size_t p = 0; p < P; ++p) {
        const int corners = body.cornerCount[p];
        if (corners != 3 && corners != 4)
            continue;
        if (corners == 4 && body.cornerVertex[3].size() <= p)
            continue;
        bool allMatched = true;
        for (int c = 0; c < corners && allMatched; ++c) {
            const int vertex = body.cornerVertex[c][p];
            // A negative or out-of-range vertex counts as unmatched, so the match lookup never
            // leaves the vector.
            allMatched = vertex >= 0 && size_t(vertex) < n && match[size_t(vertex)] >= 0;
        }
        if (!allMatched)
            continue;
        for (int c = 0; c < corners; ++c) {
            const int j = match[size_t(body.cornerVertex[c][p])];
            // The index is taken before the push, so it names the entry appended next.
            body.cornerUv[c][p] = int(body.u.size());
            body.u.push_back(tableU[size_t(j)]);
            body.v.push_back(tableV[size_t(j)]);
        }
        assigned += size_t(corners);
    }
    return assigned > 0;
}
