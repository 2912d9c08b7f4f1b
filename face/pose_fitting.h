// Pose fitting and robust averaging: the geometric routines of the landmark stabiliser
// (face/landmark_stabilizer.h).
//
// Sections:
//   1. Conventions, stable landmarks, tolerances
//   2. FitRigidSimilarity, NearestRotation
//   3. MedianScale, MedianTranslation, MedianRotation (Median: core/order_statistics.h)
//   4. LandmarkCentroid, BlendRotation
//
// Free functions without state; each works on its arguments and returns its result. GUI-free;
// matrix work with OpenCV in double precision, landmark differences in single precision.
#pragma once

#include <opencv2/core.hpp>

#include <deque>
#include <vector>

#include "core/order_statistics.h"
#include "face/face_mesh_constants.h"

// ---------------------------------------------------------------------------------------------
// 1. Conventions
//
// Landmark set: 3-D points of three floats (any one space, e.g. image pixels), indexed by
//   landmark number; a face has 468.
// Rotation: 3x3 double matrix acting on column vectors (p' = R p). Translation: three doubles.
// Scale: one double. A pose maps a source set onto a target set as
//   target ~= scale * rotation * source + translation.
// Rotation vector: axis-angle form (direction = axis, length = angle in radians), as
//   cv::Rodrigues converts it.
// ---------------------------------------------------------------------------------------------
namespace pose_fit {
// Landmarks that move little with expression (nose bridge and tip, forehead, brows, cheeks,
// face outline at the ears). Used as a membership set only: pairs are gathered in ascending
// landmark order. The highest index is 454.
constexpr int kStableLandmarks[] = {1, 4, 5,   6,   19,  94,  168, 197, 195, 141, 370, 10, 151,
                                    9, 8, 107, 336, 127, 356, 234, 454, 116, 345, 205, 425};
constexpr int kStableLandmarkCount = 25;
constexpr int kMinPairs = 8;          // fewer stable pairs give no fit
constexpr double kMinSpread = 1e-12;  // sum of squared centred source coordinates
constexpr double kMinScale = 1e-9;    // a fitted scale at or below this is refused
}  // namespace pose_fit

// ---------------------------------------------------------------------------------------------
// 2. Similarity fit and rotation projection
// ---------------------------------------------------------------------------------------------

// Least-squares similarity (rotation, uniform scale, translation) carrying `source` onto
// `target` over the stable landmarks: FitSimilarity (core/geometry/similarity.h, Umeyama's closed form)
// with centring in single precision and the scale SimilarityScale::kSingularValueSum.
//   source, target  landmark sets of equal length; pairs are source[i], target[i] for every
//                   stable landmark i that both sets hold (a face set of 468 gives 25 pairs)
//   rotation        out: proper rotation (determinant +1)
//   translation     out
//   scale           out
// Returns true when a fit was found; then target ~= scale * rotation * source + translation.
// False, with no output touched: lengths differ, source empty, fewer than 8 pairs. False with
// rotation and translation untouched: the centred source pairs have no spread (all coincide),
// or the scale is not finite or not above 1e-9 -- in that last case `scale` already holds the
// refused value, so no output may be used after a false result.
// Collinear or coplanar pairs are a normal outcome: the rotation about the undetermined axes is
// one of the equally good ones. A mirrored target still gives a proper rotation; its scale is
// (w0 + w1 + w2) / spread with all three singular values added.
bool FitRigidSimilarity(const std::vector<cv::Point3f>& source, const std::vector<cv::Point3f>& target,
                        cv::Matx33d& rotation, cv::Vec3d& translation, double& scale);

// The rotation nearest to `matrix` (polar factor by SVD, with the sign of the smallest
// singular direction flipped when needed so that the determinant is +1).
//   matrix  3x3, one channel, any depth (converted to double)
// An empty matrix, or any other shape, gives the identity.
cv::Matx33d NearestRotation(cv::InputArray matrix);

// ---------------------------------------------------------------------------------------------
// 3. Robust averages of histories (oldest entry first)
// ---------------------------------------------------------------------------------------------

// Median of the scales; 1.0 for an empty history.
double MedianScale(const std::deque<double>& scales);

// Per-axis median of the translations; (0, 0, 0) for an empty history.
cv::Vec3d MedianTranslation(const std::deque<cv::Vec3d>& translations);

// Rotation made from the per-component median of the rotation vectors, projected onto the
// nearest rotation; the identity for an empty history. Robust to a minority of outliers.
cv::Matx33d MedianRotation(const std::deque<cv::Matx33d>& rotations);

// ---------------------------------------------------------------------------------------------
// 4. Centroid and rotation blend
// ---------------------------------------------------------------------------------------------

// Mean of the points, summed per axis in double precision and rounded to floats; (0, 0, 0) for
// an empty set.
cv::Point3f LandmarkCentroid(const std::vector<cv::Point3f>& points);

// Rotation between `first` and `second`: the rotation vectors of both (after NearestRotation)
// are interpolated linearly by `factor` (0 gives first, 1 gives second) and projected back onto
// a rotation. Not a spherical interpolation: close to the identity and for small differences
// it agrees with one; rotation vectors near an angle of pi on opposite sides are not unified.
cv::Matx33d BlendRotation(const cv::Matx33d& first, const cv::Matx33d& second, float factor);
