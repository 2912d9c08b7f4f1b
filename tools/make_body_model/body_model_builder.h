// Sample body model: a human body mesh placed in the canonical face's frame, with its face
// region replaced by the canonical face itself.
//
// The result carries the 468 canonical face positions (mesh/canonical_face_data.h) exactly, as
// its vertices 0..467, so that the canonical UV transfer and the face-to-body correlation find
// every one of them at distance 0. Steps:
//   1. Body: the largest connected component of the source mesh (the skin; separate ones such as
//      eyeballs are dropped). It must be a closed surface with consistently outward-wound
//      polygons (each directed edge once, with its reverse in the neighbour).
//   2. Fit: the canonical face is fitted onto the head surface by iterative closest points with
//      a similarity transform (Besl & McKay 1992 for the iteration, Umeyama 1991 for each
//      least-squares step), starting from the tip of the nose (the frontmost head vertex) and
//      a scale guessed from the body's height. The body is then carried into the canonical
//      frame with the inverse transform: canonical units, y up, z out of the face.
//   3. Blend: each vertex of the face's outer rim pulls the nearest point of the head's surface
//      onto itself; body vertices near the rim follow the pulls (inverse squared-distance
//      weights) with a smooth fall-off, so the head meets the face without a step.
//   4. Face region: the rim, seen from a centre inside the head, bounds a cone; every body
//      polygon with a corner inside it, or within a small margin of it (near the head), is
//      removed. Where the boundary of the hole touches itself or turns back (seen from the
//      centre), the polygons there go too, until the hole is one simple loop around the rim.
//   5. Seam: the canonical face's triangles go in, and the band between its rim and the hole
//      is bridged with triangles chosen by dynamic programming for the least total length of
//      their new edges, each turning the same way as the surface on both sides.
//   6. Texture coordinates: body polygons keep their own; the face triangles take the
//      canonical table; the rim corners of the seam triangles take the body's coordinates
//      interpolated at the nearest point of the removed surface.
// Materials: 0 "Body" (body polygons and seam), 1 "Face" (the canonical triangles).
// Deterministic: the same inputs give the same mesh, bit for bit.
#pragma once

#include <string>
#include <vector>

#include "core/object_mesh.h"
#include "face/face_triangulation.h"

// Settings of the build; the defaults suit a standing human model, Y up, face towards +Z.
struct BodyModelOptions {
    double headSearchFraction = 0.2;       // top part of the body's height that holds the head
    double noseSearchFraction = 0.1;       // top part in which the frontmost vertex is the nose tip
    double faceHeightGuessFraction = 0.1;  // first guess of the face height, as part of body height
    int maxFitIterations = 200;            // iterative-closest-point rounds at most
    double maxFitRmsFraction = 0.05;       // fit RMS limit, as part of the canonical face height
    double coneReachFactor = 2.0;          // only body vertices within this many face widths of the
                                           // cone's centre are taken as face region
    double coverMargin = 0.03;             // body vertices this close to the face's rim (radians,
                                           // seen from the head's centre) go with the face too
    double blendRadiusFraction = 0.3;      // the head is blended into the rim within this part of
                                           // the face's width
    int maxHoleRounds = 20;                // rounds of widening the hole until it is one simple loop
                                           // that goes round the rim in order
    double minClearance = 0.05;            // least distance (canonical units) of any kept body vertex
                                           // from any canonical vertex: the transfer and the
                                           // correlation must not mistake one for the other
};

// What the build found, for the tool's summary and for checks.
struct BodyModelReport {
    size_t sourceVertices = 0;
    size_t sourcePolygons = 0;
    size_t bodyPolygons = 0;               // polygons of the chosen part of the source
    double bodyUnitsPerCanonicalUnit = 0;  // fitted scale of the canonical face in the source
    double fitRms = 0;                     // canonical face to head surface, canonical units
    double fitMax = 0;
    int fitIterations = 0;
    size_t removedPolygons = 0;  // body polygons replaced by the face
    size_t rimVertices = 0;      // outer rim of the canonical face
    size_t holeVertices = 0;     // boundary of the hole cut into the head
    int holeRounds = 0;          // rounds of widening the hole
    size_t seamTriangles = 0;
    double largestPull = 0;        // largest move of the head's surface onto the rim
    size_t seamUvBreaks = 0;       // hole vertices whose two body polygons disagree on (u, v)
    double closestBodyVertex = 0;  // smallest distance of a kept body vertex to a canonical vertex
};

// Builds the model. source: any mesh in the zero-based convention (as ReadObj gives it);
// faceTriangles: triangles over the 468 canonical vertices, counter-clockwise seen from +z,
// forming a disc with one outer rim (the 898-triangle table "face_mesh_triangles.txt");
// faceU / faceV: the canonical texture coordinates, 468 each ("face_mesh_uvs.txt").
// Returns true and fills model and report; on any input the method cannot handle (no closed
// body, a face that does not fit the head, a rim or hole that is not one simple loop, a seam
// triangle facing inwards, a body vertex too close to a canonical one) returns false with a
// message in error and model untouched.
bool BuildBodyModel(const ObjectMesh& source, const TriangleList& faceTriangles, const std::vector<double>& faceU,
                    const std::vector<double>& faceV, const BodyModelOptions& options, ObjectMesh& model,
                    BodyModelReport& report, std::string& error);
