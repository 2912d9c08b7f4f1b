// Similarity transforms (rotation, uniform scale, translation) and their least-squares fit.
//
// Contents
//   Similarity             target = scale * rotation * source + translation
//   SimilarityScale        how the fit turns the singular values into a scale
//   SimilarityFitOptions   departures from the textbook and refusal limits
//   SimilarityFit          what one fit found
//   FitSimilarity          Umeyama's closed form over point pairs
//
// Conventions: points are 3-D doubles in any one space; the rotation is a 3x3 double matrix
// acting on column vectors (p' = R p), proper (determinant +1) after a fit. GUI-free; no state.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// target = scale * (rotation * source) + translation. Starts as the identity.
struct Similarity {
    cv::Matx33d rotation = cv::Matx33d::eye();
    double scale = 1.0;
    cv::Vec3d translation{0, 0, 0};

    // scale * (rotation * p) + translation.
    cv::Vec3d Apply(const cv::Vec3d& p) const { return scale * (rotation * p) + translation; }
    cv::Point3d Apply(const cv::Point3d& p) const { return cv::Point3d(Apply(cv::Vec3d(p.x, p.y, p.z))); }
    // The inverse map: rotation^T (p - translation) / scale (scale must not be 0).
    cv::Vec3d Invert(const cv::Vec3d& p) const { return (rotation.t() * (p - translation)) * (1.0 / scale); }
};

// The scale a fit gives, from the singular values w0 >= w1 >= w2 of the cross-covariance and
// the spread (sum of squared centred source coordinates).
enum class SimilarityScale {
    // (w0 + w1 + d w2) / spread, d = -1 when the reflection was removed from the rotation, else
    // 1: Umeyama's least-squares scale.
    kLeastSquares,
    // (w0 + w1 + w2) / spread: w2 is always added. Differs from kLeastSquares only for a target
    // that mirrors the source, where no similarity fits anyway; a mirrored copy of the source
    // then keeps scale 1 instead of shrinking (the landmark stabiliser relies on that).
    kSingularValueSum,
    // sum (R a_i) . b_i / spread (a_i, b_i the centred source and target points): the same
    // least-squares scale computed from the fitted rotation instead of the singular values. It
    // rounds differently; the face-to-body fit uses it, whose scale check is exact for targets
    // that stretch the source along its axes.
    kProjection,
};

struct SimilarityFitOptions {
    SimilarityScale scale = SimilarityScale::kLeastSquares;
    // Centroids rounded to single precision and centred coordinates differenced in single
    // precision, for points that come from single-precision landmarks (the stabiliser's fit,
    // which treats its landmarks in floats throughout).
    bool singlePrecisionCentring = false;
    size_t minPairs = 3;     // fewer pairs are refused
    double minSpread = 0.0;  // a spread at or below this is refused (source points coincide)
    double minScale = 0.0;   // a fitted scale at or below this (or not finite) is refused
};

// The outcome of FitSimilarity.
struct SimilarityFit {
    bool ok = false;             // true: transform carries source onto target in the least-squares sense
    Similarity transform;        // the fit when ok; the identity otherwise
    bool scaleComputed = false;  // the refusal (if any) came after the scale was computed
    double scale = 0.0;          // the computed scale, kept also when it was refused
    double spread = 0.0;         // sum of squared centred source coordinates
};

// Least-squares similarity carrying source[i] onto target[i]: the closed form of Umeyama
// (1991), "Least-squares estimation of transformation parameters between two point patterns"
// (orthogonal Procrustes with scale):
//   1. refuse arrays of unequal length or fewer than options.minPairs pairs
//   2. centroids cs, ct (summed in double); a_i = source[i] - cs, b_i = target[i] - ct
//   3. H = sum a_i b_i^T, spread = sum |a_i|^2; refuse spread <= options.minSpread
//   4. SVD H = U W V^T; R = V D U^T, D = diag(1, 1, d), d = -1 when det(V U^T) < 0
//   5. scale as options.scale says; refuse a scale that is not finite or <= options.minScale
//   6. translation = ct - scale R cs
// Collinear or coplanar points are a normal outcome: the rotation about the undetermined axes
// is one of the equally good ones. Non-finite points give a refusal (at step 3 or 5).
SimilarityFit FitSimilarity(const std::vector<cv::Vec3d>& source, const std::vector<cv::Vec3d>& target,
                            const SimilarityFitOptions& options = {});
