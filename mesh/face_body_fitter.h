// Face-to-body fitting: places a body model so that its face region coincides with the merged
// face.
//
// The body carries the canonical face positions (posref) on the vertices of its face region,
// in posref's units and frame; the merged face ObjectResult has one vertex per posref vertex,
// in the same order. Four steps, in this order:
//   1. CorrelateFaceToBody  map every posref vertex to its own body vertex near it (greedy,
//                           posref order, with a tolerance derived from the distances)
//   2. CalculateTransform   similarity transform posref -> ObjectResult: least squares with an
//                           SVD (FitSimilarity of core/geometry/similarity.h, Umeyama: rotation from
//                           the SVD of the cross-covariance, reflection removed, then the best
//                           uniform scale, SimilarityScale::kProjection)
//   3. TransformBody        apply it to every body vertex
//   4. ApplyExactFace       put every mapped body vertex exactly on its ObjectResult position
// Every step returns a success flag and keeps its numbers in `stats`; its statistics lines
// (wxLOG_Info), warnings and the causes of failures go to the default log sink
// (core/log.h) as diagnostic lines, numbers formatted as a standard stream writes them.
// Distances and tolerances are in body units. GUI-free.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "core/geometry/similarity.h"
#include "core/object_mesh.h"
#include "core/order_statistics.h"

// A point array: 3-D points in double precision.
using PointArray = std::vector<cv::Point3d>;

// Initial value of both tolerances.
constexpr double kInitialCorrelationTolerance = 1e-4;
// Multiplier of the base tolerance.
constexpr double kCorrelationToleranceFactor = 2.1;
// Least base tolerance, as a fraction of the diagonal of posref's bounding box. Without it a
// body whose face matches posref almost exactly (nearly every nearest distance 0) gets a
// tolerance of 0 and is refused over the rounding of its last few vertices.
constexpr double kCorrelationToleranceFloorFraction = 1e-5;
// Largest median nearest distance of a body whose face region matches posref, as a fraction of
// the diagonal of posref's bounding box: a body above it has no face region the fitting can use.
// Measured against the canonical face: bodies made for the program (the sample body,
// tessavant-make-body on sources scaled by 100 or 0.01, or moved) 0, the sample re-saved in
// float precision 6e-9, the sample moved by 0.05 (canonical units), scaled by 1.01 or turned by
// 1 degree below 0.003, every face vertex still mapped onto its own. Bodies the correlation
// took with a map onto other vertices, so that the snap propagation tore them (hundreds to
// thousands of vertices moved): the sample's face moved by 3 0.050, the sample turned by 90 or
// 180 degrees 0.052 to 0.066, a sphere round the face 0.18, the sample without its face 0.24,
// the human base mesh the sample is made from 0.25. 0.03 lies between the spacing of
// neighbouring canonical vertices (median 0.021) and the first torn body; the bodies in between
// mostly fail the assignment anyway.
constexpr double kCorrelationMaxMedianFraction = 0.03;
// The exact face warns when a snapped vertex is at least this far from its target.
constexpr double kExactFaceMaxError = 1e-4;
// CalculateTransform refuses source points whose centred sum of squares is at or below this.
constexpr double kMinSourceSpread = 1e-15;
// The scale check warns when the fitted scale differs from the bounding-box ratio by more
// than this fraction of the latter.
constexpr double kScaleCheckMaxRelativeDifference = 0.2;

// What the steps measured: the numbers of their statistics lines, for callers that report or
// check them. Each step clears its own part when it starts and fills in what it measured
// before it returns; a step that fails early leaves the rest of its part cleared (zeros,
// worst -1).
struct FaceBodyFitStats {
    // CorrelateFaceToBody ("=== Correlation Stats ===", "Correlated:").
    size_t bodyVertices = 0, faceVertices = 0;
    double nearestMedian = 0, nearestP99 = 0;  // nearest body distance of the posref vertices
    double faceExtent = 0;                     // diagonal of posref's bounding box
    bool noFaceRegion = false;                 // refused: nearestMedian is over the face-region limit
    size_t correlated = 0;                     // posref vertices mapped (all of them on success)
    double correlationRms = 0, correlationMax = 0;
    // CalculateTransform ("=== Scale Check ===", "Computed scale:").
    double sourceExtent = 0, targetExtent = 0;  // largest box extent of source and target
    double expectedScale = 0;                   // targetExtent / sourceExtent (1 without spread)
    bool scaleOff = false;                      // the fitted scale is off the expected by > 20 %
    double transformRms = 0;                    // residual of the fitted transform
    // ApplyExactFace ("ApplyExactFace: verts=").
    size_t exactVertices = 0;
    double exactMaxError = 0;
    long long exactWorst = -1;  // posref vertex with the largest residual; -1 none
};

class FaceBodyFitter {
public:
    std::vector<int> faceToBody;                           // entry k: body vertex of posref vertex k
    Similarity transform;                                  // the fitted transform
    bool transformValid = false;                           // true after a successful CalculateTransform
    double baseTolerance = kInitialCorrelationTolerance;   // set by the correlation
    double toleranceFactor = kCorrelationToleranceFactor;  // never changed
    double tolerance = kInitialCorrelationTolerance;       // baseTolerance * toleranceFactor
    FaceBodyFitStats stats;                                // what the steps measured

    // Maps posref vertex k (k in order) to the nearest body vertex not yet taken (lowest index
    // among equals); fails when that vertex is farther than the tolerance. Tolerance: base =
    // max(2 * median, 1.25 * P99, floor) of the nearest distances (floor =
    // kCorrelationToleranceFloorFraction * posref's box diagonal); tolerance = base *
    // toleranceFactor. Statistics "=== Correlation Stats ===" and the summary "Correlated:"
    // as diagnostic lines. Failures (false, map empty): an empty mesh or y / z arrays of
    // another length than x ("CorrelateFaceToBody: invalid mesh counts."), a posref vertex
    // with no finite nearest distance ("No nearest body vertex for face k"), a body without a
    // face region: the median nearest distance above kCorrelationMaxMedianFraction * posref's
    // box diagonal (stats.noFaceRegion, and the statistics line "No face region matches the
    // canonical face: ..."; not judged for a body with fewer vertices than posref, which fails
    // the assignment at posref vertex n, nor for a posref without extent, which
    // CalculateTransform refuses), no free body vertex within the tolerance ("Face vertex k
    // failed correlation (dist=d)"). The nearest vertices are searched on the worker threads
    // (core/worker_threads.h); the map, the tolerance and the lines are the same for any
    // thread count.
    bool CorrelateFaceToBody(const ObjectMesh& body, const ObjectMesh& posref);

    // Fits transform so that transform.Apply(source[i]) ~ target[i]. Prints the scale check and
    // the fitted scale, translation and RMS as diagnostic lines; warns when
    // the scale is off the bounding-box ratio by more than 20% (and still succeeds). Fails
    // (false, transformValid false) for arrays of unequal length or fewer than 3 points,
    // non-finite points, or source points without spread (centred sum of squares at most kMinSourceSpread).
    bool CalculateTransform(const PointArray& source, const PointArray& target);

    // Applies transform to every vertex of mesh. False with the diagnostic line "No transform.",
    // mesh unchanged, when transformValid is false.
    bool TransformBody(ObjectMesh& mesh) const;

    // Sets body vertex faceToBody[k] to target[k] for every k, then reports the largest
    // residual ("ApplyExactFace: verts=..."), warning when it is at least kExactFaceMaxError.
    // False when the map and target differ in length (body unchanged) or a map entry is not a
    // body vertex (the vertices set before it stay set).
    bool ApplyExactFace(ObjectMesh& body, const PointArray& target);
};

// The vertex positions of mesh as a point array (vertex order; needs x, y, z of equal length,
// else the shortest length is used).
PointArray MeshPoints(const ObjectMesh& mesh);
