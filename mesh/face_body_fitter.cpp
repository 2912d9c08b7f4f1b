/*
 * Fits a body mesh onto a face in steps that share the fitter's members. The correlation writes
 * faceToBody, which ApplyExactFace later reads to snap body vertices onto target positions.
 * CalculateTransform sets transform and transformValid, and TransformBody needs both before it
 * will run. Each step resets its own fields of stats on entry and logs its statistics, warnings
 * and failure causes as diagnostic lines.
 */
#include "mesh/face_body_fitter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/geometry/mesh_measures.h"
#include "core/geometry/nearest_vertex.h"
#include "core/log.h"
#include "core/worker_threads.h"

namespace {

// Posref vertices per range of the parallel nearest-vertex search.
constexpr size_t kCorrelationRangeVertices = 16;

// Gives the squared Euclidean distance between vertex i of a and vertex j of b; callers take the
// square root only where a true distance is reported.
double SquaredDistance(const ObjectMesh& a, size_t i, const ObjectMesh& b, size_t j)
{
    const double dx = a.x[i] - b.x[j];
    const double dy = a.y[i] - b.y[j];
    const double dz = a.z[i] - b.z[j];
    return dx * dx + dy * dy + dz * dz;
}

// The largest of the three extents (max - min along x, y, z) of points; 0 for none.
double LargestExtent(const PointArray& points)
{
    if (points.empty())
        return 0.0;
    // Both bounds start at the first point, so a single point yields 0. Example: points (0,0,0)
    // and (2,1,5) give extents 2, 1 and 5, and a result of 5.
    cv::Point3d lo = points[0], hi = points[0];
    for (const auto& p : points) {
        lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
        hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
    }
    return std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
}

cv::Vec3d PosrefVertex(const ObjectMesh& posref, size_t k)
{
    return {posref.x[k], posref.y[k], posref.z[k]};
}

bool IsFinite(const cv::Point3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

PointArray MeshPoints(const ObjectMesh& mesh)
{
    const size_t n = VertexCountOf(mesh);
    PointArray points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i)
        points.emplace_back(mesh.x[i], mesh.y[i], mesh.z[i]);
    return points;
}

bool FaceBodyFitter::CorrelateFaceToBody(const ObjectMesh& body, const ObjectMesh& posref)
{
    // This step's map and stats are cleared first, so every early return below leaves them empty
    // and zero.
    faceToBody.clear();
    stats.bodyVertices = stats.faceVertices = stats.correlated = 0;
    stats.nearestMedian = stats.nearestP99 = stats.correlationRms = stats.correlationMax = 0;
    stats.faceExtent = 0;
    stats.noFaceRegion = false;
    const size_t n = body.VertexCount();
    const size_t m = posref.VertexCount();
    // Each of x, y and z must have its mesh's vertex count, because vertices are read by index
    // from all three.
    if (n < 1 || m < 1 || body.y.size() != n || body.z.size() != n || posref.y.size() != m || posref.z.size() != m) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "CorrelateFaceToBody", "CorrelateFaceToBody: invalid mesh counts.");
        return false;
    }

    // Nearest body vertices, for the statistics and the tolerance; one search per posref vertex,
    // on the worker threads.
    const double kFar = std::numeric_limits<double>::max();
    // Each range writes only its own slots of nearestVertex, so the search needs no locking and
    // its results do not depend on the thread count.
    std::vector<NearestVertexResult> nearestVertex(m);
    ParallelRanges(m, kCorrelationRangeVertices, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k)
            nearestVertex[k] = NearestVertex(body, PosrefVertex(posref, k));
    });
    std::vector<double> nearest;
    nearest.reserve(m);
    for (size_t k = 0; k < m; ++k) {
        const double best = nearestVertex[k].squaredDistance;
        // The test is a negated less-than, so a NaN distance fails along with the maximum double
        // that marks a search that found nothing.
        if (!(best < kFar)) {
            TESSAVANT_DIAGNOSTIC(wxLOG_Error, "CorrelateFaceToBody",
                                 DiagnosticText("No nearest body vertex for face ", k));
            return false;
        }
        nearest.push_back(std::sqrt(best));
    }
    const double median = Quantile(nearest, 0.5);
    const double p99 = Quantile(nearest, 0.99);
    const double faceExtent = MeshExtent(posref);
    const double floor = kCorrelationToleranceFloorFraction * faceExtent;
    // Example: a median of 0.001, a P99 of 0.002 and a floor of 0.00002 give a base of max(0.002,
    // 0.0025, 0.00002) = 0.0025, and a factor of 2.1 then gives a tolerance of 0.00525.
    baseTolerance = std::max({2.0 * median, 1.25 * p99, floor});
    tolerance = baseTolerance * toleranceFactor;
    stats.bodyVertices = n;
    stats.faceVertices = m;
    stats.nearestMedian = median;
    stats.nearestP99 = p99;
    stats.faceExtent = faceExtent;

    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "CorrelateFaceToBody",
                         DiagnosticText("\n=== Correlation Stats ===\n", "Body verts: ", n, "  Face verts: ", m, "\n",
                                        "Median: ", median, "  P99: ", p99, "\n", "Tolerance: base=", baseTolerance,
                                        " final=", tolerance));

    // A body without a face region on posref: any data-derived tolerance would take it, and the
    // map would snap arbitrary body vertices onto the face. (A body with fewer vertices than
    // posref cannot give every posref vertex its own and fails in the assignment below.) The
    // line is a statistics line: the caller's message tells the user why, from the stats.
    const double maxMedian = kCorrelationMaxMedianFraction * faceExtent;
    // This refusal returns false with an empty map, and stats.noFaceRegion lets the caller tell it
    // apart from the other failures.
    if (n >= m && faceExtent > 0 && median > maxMedian) {
        stats.noFaceRegion = true;
        TESSAVANT_DIAGNOSTIC(wxLOG_Info, "CorrelateFaceToBody",
                             DiagnosticText("No face region matches the canonical face: median nearest distance ",
                                            median, " > ", maxMedian, " (", kCorrelationMaxMedianFraction,
                                            " x face extent ", faceExtent, ")"));
        return false;
    }

    // Greedy assignment in posref order; each body vertex is taken at most once. The nearest
    // vertex is the first of the least distance in index order, so while it is free it is
    // also the nearest free one: only a vertex whose nearest is taken is searched again.
    const double tolerance2 = tolerance * tolerance;
    std::vector<bool> used(n, false);
    for (size_t k = 0; k < m; ++k) {
        const NearestVertexResult nearestFree = used[size_t(nearestVertex[k].index)]
                                                    ? NearestVertex(body, PosrefVertex(posref, k), &used)
                                                    : nearestVertex[k];
        const double best = nearestFree.squaredDistance;
        // A negative index means no free vertex was found; it becomes n, which the next test
        // treats as failure.
        const size_t bestIndex = nearestFree.index < 0 ? n : size_t(nearestFree.index);
        // Squares are compared to avoid a square root per vertex, and the tolerance from the
        // statistics step is reused here.
        if (bestIndex == n || best > tolerance2) {
            TESSAVANT_DIAGNOSTIC(wxLOG_Error, "CorrelateFaceToBody",
                                 DiagnosticText("Face vertex ", k, " failed correlation (dist=", std::sqrt(best), ")"));
            // The map is cleared so that a failed correlation never leaves a partial map for
            // ApplyExactFace.
            faceToBody.clear();
            return false;
        }
        faceToBody.push_back(int(bestIndex));
        used[bestIndex] = true;
    }

    // RMS and maximum are measured on the final map, which can differ from the first-pass nearest
    // distances wherever a nearest vertex was already taken.
    double sum2 = 0.0, maxDistance = 0.0;
    for (size_t k = 0; k < m; ++k) {
        const double d = std::sqrt(SquaredDistance(body, size_t(faceToBody[k]), posref, k));
        sum2 += d * d;
        maxDistance = std::max(maxDistance, d);
    }
    stats.correlated = faceToBody.size();
    stats.correlationRms = std::sqrt(sum2 / double(m));
    stats.correlationMax = maxDistance;
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "CorrelateFaceToBody",
                         DiagnosticText("Correlated: ", stats.correlated, "  RMS: ", stats.correlationRms,
                                        "  Max: ", stats.correlationMax, "\n==="));
    return true;
}

bool FaceBodyFitter::CalculateTransform(const PointArray& source, const PointArray& target)
{
    // The fit is invalidated first, so that after any failure TransformBody refuses to run instead
    // of using an earlier fit.
    transformValid = false;
    stats.sourceExtent = stats.targetExtent = stats.expectedScale = stats.transformRms = 0;
    stats.scaleOff = false;
    const size_t n = source.size();
    if (n != target.size() || n < 3) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "CalculateTransform", "CalculateTransform: count mismatch or <3 points.");
        return false;
    }
    if (!std::all_of(source.begin(), source.end(), IsFinite) || !std::all_of(target.begin(), target.end(), IsFinite)) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "CalculateTransform", "CalculateTransform: points are not finite.");
        return false;
    }

    const double S = LargestExtent(source);
    const double T = LargestExtent(target);
    // The expected scale is the ratio of the largest extents; a source extent at or below 1e-9
    // gives 1.0 to avoid dividing by almost zero. Example: extents of 0.2 and 20 give 100.
    const double K = S > 1e-9 ? T / S : 1.0;
    stats.sourceExtent = S;
    stats.targetExtent = T;
    stats.expectedScale = K;
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "CalculateTransform",
                         DiagnosticText("\n=== Scale Check ===\n", "Canonical bbox size: ", S, "\n",
                                        "ONNX bbox size:      ", T, "\n", "Expected scale:      ", K));

    std::vector<cv::Vec3d> from(n), to(n);
    for (size_t i = 0; i < n; ++i) {
        from[i] = cv::Vec3d(source[i].x, source[i].y, source[i].z);
        to[i] = cv::Vec3d(target[i].x, target[i].y, target[i].z);
    }
    SimilarityFitOptions options;
    options.scale = SimilarityScale::kProjection;
    options.minSpread = kMinSourceSpread;
    // With a minimum of minus infinity, no finite scale lies below it.
    options.minScale = -std::numeric_limits<double>::infinity();
    const SimilarityFit fit = FitSimilarity(from, to, options);
    if (!fit.ok) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "CalculateTransform", "Degenerate source points.");
        return false;
    }
    const double s = fit.transform.scale;
    // This is only a warning: with K = 2 and a fitted scale of 2.5, the difference 0.5 exceeds
    // 0.4, so scaleOff is set but the fit is kept.
    stats.scaleOff = std::abs(s - K) > kScaleCheckMaxRelativeDifference * std::abs(K);
    if (stats.scaleOff) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Warning, "CalculateTransform",
                             DiagnosticText("WARNING: computed scale (", s, ") differs greatly from expected (", K,
                                            ").\nVertex ordering between posref and ObjectResult is likely WRONG."));
    }
    const cv::Vec3d t = fit.transform.translation;
    // The transform is stored before the residual loop, which calls Apply on the member.
    transform = fit.transform;
    transformValid = true;

    double sum2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const cv::Point3d d = transform.Apply(source[i]) - target[i];
        sum2 += d.dot(d);
    }
    // This is the root mean square residual over all n pairs. Example: residuals of 0, 0 and 0.3
    // give sqrt(0.09 / 3) ≈ 0.173.
    stats.transformRms = std::sqrt(sum2 / double(n));
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "CalculateTransform",
                         DiagnosticText("Computed scale: ", s, "\n", "Translation:    ", t[0], " ", t[1], " ", t[2],
                                        "\n", "RMS:            ", stats.transformRms, "\n==="));
    return true;
}

bool FaceBodyFitter::TransformBody(ObjectMesh& mesh) const
{
    if (!transformValid) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "TransformBody", "No transform.");
        return false;
    }
    // Each vertex is transformed in place and on its own; the polygon arrays are left untouched.
    const size_t n = VertexCountOf(mesh);
    for (size_t i = 0; i < n; ++i) {
        const cv::Point3d p = transform.Apply(cv::Point3d(mesh.x[i], mesh.y[i], mesh.z[i]));
        mesh.x[i] = p.x;
        mesh.y[i] = p.y;
        mesh.z[i] = p.z;
    }
    return true;
}

bool FaceBodyFitter::ApplyExactFace(ObjectMesh& body, const PointArray& target)
{
    stats.exactVertices = 0;
    stats.exactMaxError = 0;
    stats.exactWorst = -1;
    // This check comes before any write, so a length mismatch leaves the body unchanged.
    if (faceToBody.size() != target.size()) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "ApplyExactFace", "ApplyExactFace: count mismatch.");
        return false;
    }
    const size_t n = VertexCountOf(body);
    for (size_t k = 0; k < target.size(); ++k) {
        const int b = faceToBody[k];
        // Each entry is checked as it is written, so a bad index returns after the earlier entries
        // have already been written.
        if (b < 0 || size_t(b) >= n) {
            TESSAVANT_DIAGNOSTIC(wxLOG_Error, "ApplyExactFace", DiagnosticText("ApplyExactFace: bad index ", b));
            return false;
        }
        body.x[size_t(b)] = target[k].x;
        body.y[size_t(b)] = target[k].y;
        body.z[size_t(b)] = target[k].z;
    }

    double maxErr = 0.0;
    long long worst = -1;
    // Residuals are read back from the body after all writes, so if two entries name the same body
    // vertex, the later write wins and the earlier entry shows an error. If every error is 0,
    // worst stays -1 because the test is strictly greater.
    for (size_t k = 0; k < target.size(); ++k) {
        const size_t b = size_t(faceToBody[k]);
        const cv::Point3d d = cv::Point3d(body.x[b], body.y[b], body.z[b]) - target[k];
        const double e = std::sqrt(d.dot(d));
        if (e > maxErr) {
            maxErr = e;
            worst = (long long)k;
        }
    }
    stats.exactVertices = target.size();
    stats.exactMaxError = maxErr;
    stats.exactWorst = worst;
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "ApplyExactFace",
                         DiagnosticText("ApplyExactFace: verts=", target.size(), " maxErr=", maxErr, " worst=", worst));
    if (maxErr >= kExactFaceMaxError) {
        TESSAVANT_DIAGNOSTIC(
            wxLOG_Warning, "ApplyExactFace",
            DiagnosticText("WARNING: exact-face max error ", maxErr, " > 1e-4. Check vertex ordering."));
    }
    return true;
}
