#include "mesh/face_body_fitter.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

double SquaredDistance(const ObjectMesh& a, size_t i, const ObjectMesh& b, size_t j) {
    const double dx = a.x[i] - b.x[j];
    const double dy = a.y[i] - b.y[j];
    const double dz = a.z[i] - b.z[j];
    return dx * dx + dy * dy + dz * dz;
}

// Length of the diagonal of the axis-aligned bounding box of mesh's vertices.
double BoxDiagonal(const ObjectMesh& mesh) {
    const std::vector<double>* axes[3] = {&mesh.x, &mesh.y, &mesh.z};
    double sum = 0.0;
    for (const auto* axis : axes) {
        const auto [lo, hi] = std::minmax_element(axis->begin(), axis->end());
        if (lo != axis->end()) sum += (*hi - *lo) * (*hi - *lo);
    }
    return std::sqrt(sum);
}

// The largest of the three extents (max - min along x, y, z) of points; 0 for none.
double LargestExtent(const PointArray& points) {
    if (points.empty()) return 0.0;
    cv::Point3d lo = points[0], hi = points[0];
    for (const auto& p : points) {
        lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
        hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
    }
    return std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
}

bool IsFinite(const cv::Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

cv::Point3d SimilarityTransform::Apply(const cv::Point3d& p) const {
    const double* r0 = rotation[0];
    const double* r1 = rotation[1];
    const double* r2 = rotation[2];
    return {scale * (r0[0] * p.x + r0[1] * p.y + r0[2] * p.z) + translation[0],
            scale * (r1[0] * p.x + r1[1] * p.y + r1[2] * p.z) + translation[1],
            scale * (r2[0] * p.x + r2[1] * p.y + r2[2] * p.z) + translation[2]};
}

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    if (values.size() == 1) return values[0];
    const double pos = std::clamp(q, 0.0, 1.0) * double(values.size() - 1);
    const size_t lo = size_t(std::floor(pos));
    const size_t hi = size_t(std::ceil(pos));
    if (lo == hi) return values[lo];
    return values[lo] + (values[hi] - values[lo]) * (pos - double(lo));
}

cv::Point3d PointsCentroid(const PointArray& points) {
    if (points.empty()) return {0, 0, 0};
    double sx = 0, sy = 0, sz = 0;
    for (const auto& p : points) sx += p.x, sy += p.y, sz += p.z;
    const double inv = 1.0 / double(points.size());
    return {sx * inv, sy * inv, sz * inv};
}

PointArray MeshPoints(const ObjectMesh& mesh) {
    const size_t n = std::min({mesh.x.size(), mesh.y.size(), mesh.z.size()});
    PointArray points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i) points.emplace_back(mesh.x[i], mesh.y[i], mesh.z[i]);
    return points;
}

bool FaceBodyFitter::CorrelateFaceToBody(const ObjectMesh& body, const ObjectMesh& posref) {
    faceToBody.clear();
    const size_t n = body.VertexCount();
    const size_t m = posref.VertexCount();
    if (n < 1 || m < 1 || body.y.size() != n || body.z.size() != n || posref.y.size() != m || posref.z.size() != m) {
        std::cerr << "CorrelateFaceToBody: invalid mesh counts.\n";
        return false;
    }

    // Nearest distances, for the statistics and the tolerance.
    const double kFar = std::numeric_limits<double>::max();
    std::vector<double> nearest;
    nearest.reserve(m);
    for (size_t k = 0; k < m; ++k) {
        double best = kFar;
        for (size_t i = 0; i < n; ++i) best = std::min(best, SquaredDistance(body, i, posref, k));
        if (!(best < kFar)) {
            std::cerr << "No nearest body vertex for face " << k << "\n";
            return false;
        }
        nearest.push_back(std::sqrt(best));
    }
    const double median = Quantile(nearest, 0.5);
    const double p99 = Quantile(nearest, 0.99);
    const double floor = kCorrelationToleranceFloorFraction * BoxDiagonal(posref);
    baseTolerance = std::max({2.0 * median, 1.25 * p99, floor});
    tolerance = baseTolerance * toleranceFactor;

    std::cout << "\n=== Correlation Stats ===\n"
              << "Body verts: " << n << "  Face verts: " << m << "\n"
              << "Median: " << median << "  P99: " << p99 << "\n"
              << "Tolerance: base=" << baseTolerance << " final=" << tolerance << "\n";

    // Greedy assignment in posref order; each body vertex is taken at most once.
    const double tolerance2 = tolerance * tolerance;
    std::vector<bool> used(n, false);
    for (size_t k = 0; k < m; ++k) {
        double best = kFar;
        size_t bestIndex = n;
        for (size_t i = 0; i < n; ++i) {
            if (used[i]) continue;
            const double d = SquaredDistance(body, i, posref, k);
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        if (bestIndex == n || best > tolerance2) {
            std::cerr << "Face vertex " << k << " failed correlation (dist=" << std::sqrt(best) << ")\n";
            faceToBody.clear();
            return false;
        }
        faceToBody.push_back(int(bestIndex));
        used[bestIndex] = true;
    }

    double sum2 = 0.0, maxDistance = 0.0;
    for (size_t k = 0; k < m; ++k) {
        const double d = std::sqrt(SquaredDistance(body, size_t(faceToBody[k]), posref, k));
        sum2 += d * d;
        maxDistance = std::max(maxDistance, d);
    }
    std::cout << "Correlated: " << faceToBody.size() << "  RMS: " << std::sqrt(sum2 / double(m))
              << "  Max: " << maxDistance << "\n===\n";
    return true;
}

bool FaceBodyFitter::CalculateTransform(const PointArray& source, const PointArray& target) {
    transform.valid = false;
    const size_t n = source.size();
    if (n != target.size() || n < 3) {
        std::cerr << "CalculateTransform: count mismatch or <3 points.\n";
        return false;
    }
    if (!std::all_of(source.begin(), source.end(), IsFinite) || !std::all_of(target.begin(), target.end(), IsFinite)) {
        std::cerr << "CalculateTransform: points are not finite.\n";
        return false;
    }

    const double S = LargestExtent(source);
    const double T = LargestExtent(target);
    const double K = S > 1e-9 ? T / S : 1.0;
    std::cout << "\n=== Scale Check ===\n"
              << "Canonical bbox size: " << S << "\n"
              << "ONNX bbox size:      " << T << "\n"
              << "Expected scale:      " << K << "\n";

    const cv::Point3d cs = PointsCentroid(source);
    const cv::Point3d ct = PointsCentroid(target);
    cv::Mat A(int(n), 3, CV_64F), B(int(n), 3, CV_64F);
    for (size_t i = 0; i < n; ++i) {
        const cv::Point3d a = source[i] - cs;
        const cv::Point3d b = target[i] - ct;
        double* ra = A.ptr<double>(int(i));
        double* rb = B.ptr<double>(int(i));
        ra[0] = a.x, ra[1] = a.y, ra[2] = a.z;
        rb[0] = b.x, rb[1] = b.y, rb[2] = b.z;
    }
    const cv::Mat H = A.t() * B;
    cv::Mat W, U, Vt;
    cv::SVD::compute(H, W, U, Vt, 0);
    cv::Mat R = Vt.t() * U.t();
    if (cv::determinant(R) < 0) {
        cv::Mat smallest = Vt.row(2);  // belongs to the smallest singular value
        smallest *= -1.0;
        R = Vt.t() * U.t();
    }

    const cv::Matx33d Rm(R);
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const cv::Vec3d a(source[i].x - cs.x, source[i].y - cs.y, source[i].z - cs.z);
        const cv::Vec3d b(target[i].x - ct.x, target[i].y - ct.y, target[i].z - ct.z);
        num += (Rm * a).dot(b);
        den += a.dot(a);
    }
    if (den < 1e-15) {
        std::cerr << "Degenerate source points.\n";
        return false;
    }
    const double s = num / den;
    if (std::abs(s - K) > kScaleCheckMaxRelativeDifference * std::abs(K)) {
        std::cerr << "WARNING: computed scale (" << s << ") differs greatly from expected (" << K
                  << ").\nVertex ordering between posref and ObjectResult is likely WRONG.\n";
    }
    const cv::Vec3d rcs = Rm * cv::Vec3d(cs.x, cs.y, cs.z);
    const double t[3] = {ct.x - s * rcs[0], ct.y - s * rcs[1], ct.z - s * rcs[2]};

    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) transform.rotation[r][c] = Rm(r, c);
        transform.translation[r] = t[r];
    }
    transform.scale = s;
    transform.valid = true;

    double sum2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const cv::Point3d d = transform.Apply(source[i]) - target[i];
        sum2 += d.dot(d);
    }
    std::cout << "Computed scale: " << s << "\n"
              << "Translation:    " << t[0] << " " << t[1] << " " << t[2] << "\n"
              << "RMS:            " << std::sqrt(sum2 / double(n)) << "\n===\n";
    return true;
}

bool FaceBodyFitter::TransformBody(ObjectMesh& mesh) const {
    if (!transform.valid) {
        std::cerr << "No transform.\n";
        return false;
    }
    const size_t n = std::min({mesh.x.size(), mesh.y.size(), mesh.z.size()});
    for (size_t i = 0; i < n; ++i) {
        const cv::Point3d p = transform.Apply({mesh.x[i], mesh.y[i], mesh.z[i]});
        mesh.x[i] = p.x;
        mesh.y[i] = p.y;
        mesh.z[i] = p.z;
    }
    return true;
}

bool FaceBodyFitter::ApplyExactFace(ObjectMesh& body, const PointArray& target) const {
    if (faceToBody.size() != target.size()) {
        std::cerr << "ApplyExactFace: count mismatch.\n";
        return false;
    }
    const size_t n = std::min({body.x.size(), body.y.size(), body.z.size()});
    for (size_t k = 0; k < target.size(); ++k) {
        const int b = faceToBody[k];
        if (b < 0 || size_t(b) >= n) {
            std::cerr << "ApplyExactFace: bad index " << b << "\n";
            return false;
        }
        body.x[size_t(b)] = target[k].x;
        body.y[size_t(b)] = target[k].y;
        body.z[size_t(b)] = target[k].z;
    }

    double maxErr = 0.0;
    long long worst = -1;
    for (size_t k = 0; k < target.size(); ++k) {
        const size_t b = size_t(faceToBody[k]);
        const cv::Point3d d = cv::Point3d(body.x[b], body.y[b], body.z[b]) - target[k];
        const double e = std::sqrt(d.dot(d));
        if (e > maxErr) {
            maxErr = e;
            worst = (long long)k;
        }
    }
    std::cout << "ApplyExactFace: verts=" << target.size() << " maxErr=" << maxErr << " worst=" << worst << "\n";
    if (maxErr >= kExactFaceMaxError) {
        std::cerr << "WARNING: exact-face max error " << maxErr << " > 1e-4. Check vertex ordering.\n";
    }
    return true;
}
