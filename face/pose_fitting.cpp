/*
 * Implements the stabiliser's pose routines on OpenCV matrices: a similarity fit over the stable
 * landmarks, projection of a 3x3 matrix onto the nearest proper rotation, medians of pose
 * histories, a centroid and a rotation blend. Rotations pass between matrix and axis-angle form
 * through cv::Rodrigues. The rotation median and the blend therefore work on rotation vectors and
 * re-project their result with NearestRotation. No function keeps state between calls.
 */
#include "face/pose_fitting.h"

#include "core/geometry/similarity.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

namespace {

bool IsStableLandmark(int index)
{
    // Linear search over the 25 entries; the table is not sorted, so a binary search would not
    // work on it.
    return std::find(std::begin(pose_fit::kStableLandmarks), std::end(pose_fit::kStableLandmarks), index) !=
           std::end(pose_fit::kStableLandmarks);
}

// U * Vt, or U * diag(1, 1, -1) * Vt when that product would be a reflection.
cv::Mat ProperRotationFromSvd(const cv::Mat& u, const cv::Mat& vt)
{
    cv::Mat r = u * vt;
    if (cv::determinant(r) < 0.0) {
        cv::Mat d = cv::Mat::eye(3, 3, CV_64F);
        d.at<double>(2, 2) = -1.0;
        r = u * d * vt;
    }
    return r;
}

cv::Vec3d RotationVector(const cv::Matx33d& rotation)
{
    cv::Mat vector;
    cv::Rodrigues(cv::Mat(rotation), vector);
    return cv::Vec3d(vector.at<double>(0), vector.at<double>(1), vector.at<double>(2));
}

cv::Mat RotationMatrix(const cv::Vec3d& rotationVector)
{
    cv::Mat matrix;
    cv::Rodrigues(cv::Mat(rotationVector), matrix);
    return matrix;
}

}  // namespace

// The stable pairs in ascending landmark order (only landmarks both sets hold), fitted by
// FitSimilarity (core/geometry/similarity.h) with the stabiliser's departures: centring in single
// precision like the landmarks, the scale (w0 + w1 + w2) / spread, at least 8 pairs, spread
// above 1e-12, scale above 1e-9. The rotation is then projected onto the nearest rotation
// (the translation stays that of the unprojected one).
bool FitRigidSimilarity(const std::vector<cv::Point3f>& source, const std::vector<cv::Point3f>& target,
                        cv::Matx33d& rotation, cv::Vec3d& translation, double& scale)
{
    using namespace pose_fit;
    if (source.size() != target.size() || source.empty())
        return false;

    std::vector<cv::Vec3d> sourcePairs, targetPairs;
    // Indices from face_mesh::kVertexCount on are never paired. A set shorter than the face yields
    // fewer pairs, and FitSimilarity refuses a fit with fewer than kMinPairs.
    const int available = static_cast<int>(std::min<size_t>(source.size(), face_mesh::kVertexCount));
    for (int i = 0; i < available; ++i) {
        if (!IsStableLandmark(i))
            continue;
        sourcePairs.emplace_back(source[i].x, source[i].y, source[i].z);
        targetPairs.emplace_back(target[i].x, target[i].y, target[i].z);
    }
    SimilarityFitOptions options;
    options.scale = SimilarityScale::kSingularValueSum;
    options.singlePrecisionCentring = true;
    options.minPairs = kMinPairs;
    options.minSpread = kMinSpread;
    options.minScale = kMinScale;
    const SimilarityFit fit = FitSimilarity(sourcePairs, targetPairs, options);
    // Written before the ok check, so a refused fit can still change scale.
    if (fit.scaleComputed)
        scale = fit.scale;
    if (!fit.ok)
        return false;
    rotation = NearestRotation(fit.transform.rotation);
    translation = fit.transform.translation;
    return true;
}

cv::Matx33d NearestRotation(cv::InputArray matrix)
{
    const cv::Mat m = matrix.getMat();
    if (m.empty() || m.rows != 3 || m.cols != 3 || m.channels() != 1)
        return cv::Matx33d::eye();
    cv::Mat md;
    // convertTo lets a float or integer 3x3 input go through the same double-precision SVD.
    m.convertTo(md, CV_64F);
    cv::Mat w, u, vt;
    // Flags 0 asks for U and Vt; the polar factor needs no singular values from w.
    cv::SVD::compute(md, w, u, vt, 0);
    return cv::Matx33d(ProperRotationFromSvd(u, vt));
}

double MedianScale(const std::deque<double>& scales)
{
    if (scales.empty())
        return 1.0;
    return Median(std::vector<double>(scales.begin(), scales.end()));
}

cv::Vec3d MedianTranslation(const std::deque<cv::Vec3d>& translations)
{
    if (translations.empty())
        return cv::Vec3d(0, 0, 0);
    // Each axis takes its median on its own, so the result need not be any one entry: (0, 0, 0),
    // (1, 5, 0) and (2, 1, 9) give (1, 1, 0).
    std::vector<double> axis[3];
    for (const cv::Vec3d& t : translations)
        for (int c = 0; c < 3; ++c)
            axis[c].push_back(t[c]);
    return cv::Vec3d(Median(axis[0]), Median(axis[1]), Median(axis[2]));
}

cv::Matx33d MedianRotation(const std::deque<cv::Matx33d>& rotations)
{
    if (rotations.empty())
        return cv::Matx33d::eye();
    std::vector<double> component[3];
    for (const cv::Matx33d& r : rotations) {
        const cv::Vec3d v = RotationVector(r);
        for (int c = 0; c < 3; ++c)
            component[c].push_back(v[c]);
    }
    const cv::Vec3d median(Median(component[0]), Median(component[1]), Median(component[2]));
    // The median vector is turned back into a matrix and projected again, so the result has
    // determinant +1 even after rounding.
    return NearestRotation(RotationMatrix(median));
}

cv::Point3f LandmarkCentroid(const std::vector<cv::Point3f>& points)
{
    if (points.empty())
        return cv::Point3f(0, 0, 0);
    double x = 0, y = 0, z = 0;
    for (const cv::Point3f& p : points) {
        x += p.x;
        y += p.y;
        z += p.z;
    }
    const double n = static_cast<double>(points.size());
    return cv::Point3f(static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n));
}

cv::Matx33d BlendRotation(const cv::Matx33d& first, const cv::Matx33d& second, float factor)
{
    // Both inputs are projected first, so a matrix slightly off a rotation still gives a valid
    // rotation vector.
    const cv::Vec3d a = RotationVector(NearestRotation(first));
    const cv::Vec3d b = RotationVector(NearestRotation(second));
    const double f = factor;
    // Linear step in axis-angle space. Blending the identity and a 90-degree turn about z with
    // factor 0.5 gives (0, 0, pi/4), a 45-degree turn.
    const cv::Vec3d c = a + (b - a) * f;
    return NearestRotation(RotationMatrix(c));
}
