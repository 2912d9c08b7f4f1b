/*
 * Fits a rotation, uniform scale and translation taking source points onto target points: both
 * sets are centred, the SVD of the centred pairs' cross-covariance gives a rotation, the chosen
 * rule gives the scale, and the translation then aligns the centroids. A failed check returns
 * early with ok false and the spread and scale reached so far.
 */
#include "core/geometry/similarity.h"

#include <cmath>

namespace {

// Centroids and centred coordinates, in double or (for single-precision landmarks) in floats.
void Centre(const std::vector<cv::Vec3d>& points, bool single, cv::Vec3d& centroid, std::vector<cv::Vec3d>& centred)
{
    const size_t n = points.size();
    cv::Vec3d sum(0, 0, 0);
    for (const cv::Vec3d& p : points)
        sum += p;
    centred.resize(n);
    // In single precision the centroid is rounded to float first and each coordinate is rounded
    // before the subtraction, so the centred values match a float computation.
    if (single) {
        const cv::Vec3f c(static_cast<float>(sum[0] / double(n)), static_cast<float>(sum[1] / double(n)),
                          static_cast<float>(sum[2] / double(n)));
        centroid = cv::Vec3d(c[0], c[1], c[2]);
        for (size_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k)
                centred[i][k] = static_cast<float>(points[i][k]) - c[k];
        }
        return;
    }
    centroid = sum * (1.0 / double(n));
    for (size_t i = 0; i < n; ++i)
        centred[i] = points[i] - centroid;
}

}  // namespace

SimilarityFit FitSimilarity(const std::vector<cv::Vec3d>& source, const std::vector<cv::Vec3d>& target,
                            const SimilarityFitOptions& options)
{
    SimilarityFit fit;
    const size_t n = source.size();
    // Mismatched lengths or too few pairs give the default fit; n == 0 is refused even when
    // minPairs is 0, which keeps Centre from dividing by zero.
    if (target.size() != n || n < options.minPairs || n == 0)
        return fit;

    cv::Vec3d cs, ct;
    std::vector<cv::Vec3d> a, b;
    Centre(source, options.singlePrecisionCentring, cs, a);
    Centre(target, options.singlePrecisionCentring, ct, b);
    cv::Matx33d h = cv::Matx33d::zeros();
    double spread = 0;
    for (size_t i = 0; i < n; ++i) {
        h += a[i] * b[i].t();
        spread += a[i].dot(a[i]);
    }
    fit.spread = spread;
    if (spread <= options.minSpread)
        return fit;

    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(h), w, u, vt);
    const cv::Matx33d U(u), Vt(vt);
    // d is -1 when Vt^T U^T would be a mirror; flipping the last singular direction then makes the
    // rotation proper.
    const double d = cv::determinant(Vt.t() * U.t()) < 0 ? -1.0 : 1.0;
    const cv::Matx33d D(1, 0, 0, 0, 1, 0, 0, 0, d);
    const cv::Matx33d rotation = Vt.t() * D * U.t();
    double scale = 0;
    if (options.scale == SimilarityScale::kProjection) {
        double projected = 0;
        for (size_t i = 0; i < n; ++i)
            projected += (rotation * a[i]).dot(b[i]);
        scale = projected / spread;
    } else {
        const double third = options.scale == SimilarityScale::kLeastSquares ? d * w.at<double>(2) : w.at<double>(2);
        scale = (w.at<double>(0) + w.at<double>(1) + third) / spread;
    }
    fit.scaleComputed = true;
    fit.scale = scale;
    if (!std::isfinite(scale) || scale <= options.minScale)
        return fit;

    fit.transform.rotation = rotation;
    fit.transform.scale = scale;
    fit.transform.translation = ct - scale * (rotation * cs);
    fit.ok = true;
    return fit;
}
