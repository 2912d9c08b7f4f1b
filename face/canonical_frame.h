// Canonical face frame: from image-space landmarks to the face's own frame and the unit box.
//
// Sections:
//   1. Spaces and landmark roles
//   2. CanonicalFrame, CentreScale
//   3. ComputeViewPoint, FaceCanonicalizer::Canonicalize, ComputeNormalization, NormalizePoint
//
// The face pipelines run, in this order:
//   view point   = ComputeViewPoint(imagePoints)                        (image space)
//   frame        = FaceCanonicalizer::Canonicalize(imagePoints, view point, false)
//   normalised   = copy of frame.points; cs = ComputeNormalization(normalised)
//   view point n = NormalizePoint(frame.viewPoint, cs)
// and hand the normalised points and view point to triangulation, visibility and mesh
// building (face_mesh_builder.h), which all work in that one space.
//
// GUI-free; all landmark arithmetic in single precision, frame axes in double.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "face/face_mesh_constants.h"

// ---------------------------------------------------------------------------------------------
// 1. Spaces and landmark roles
//
// Image space: x, y in image pixels (row 0 at the top of the picture), z the landmark model's
//   depth value (smaller z is nearer the camera).
// Canonical space: origin at the nose tip (landmark 1), x along the eye axis (landmark 263 minus
//   landmark 33), y in the plane of the eye axis and the face's vertical (chin 152 minus
//   forehead 10), z turned towards the view point. Right-handed. Same units as image space
//   unless scaled by the eye distance. For an upright photographed face, x points to the
//   picture's right, y up and z out of the picture towards the camera.
// Normalised space: canonical space moved and scaled into the box centred on the origin whose
//   largest side is 1.
// ---------------------------------------------------------------------------------------------
namespace face_frame {
// The frame needs face_mesh::kVertexCount landmarks; it stands on the nose tip, the forehead
// and chin (vertical axis) and the outer eye corners (face/face_mesh_constants.h).
constexpr double kMinAxisLength = 1e-8;         // shorter axes are degenerate (strict test)
constexpr float kViewDistanceFactor = 20.0f;    // view point distance in depth ranges
constexpr float kMinDepthRange = 1.0f;          // the view point is never nearer than 20 units
constexpr float kMinNormalizationSide = 1e-6f;  // a smaller box is not scaled
}  // namespace face_frame

// ---------------------------------------------------------------------------------------------
// 2. Results
// ---------------------------------------------------------------------------------------------

// Result of FaceCanonicalizer::Canonicalize. Failure is an empty `points`.
struct CanonicalFrame {
    std::vector<cv::Point3f> points;  // canonical position of every input point, input order; empty on failure
    cv::Point3f viewPoint{0, 0, 0};   // the view point in canonical space; (0, 0, 0) on failure
    cv::Mat rotation;                 // 3x3 CV_64F; rows = unit x, y, z axes in input space; empty on failure
    cv::Point3f origin{0, 0, 0};      // landmark 1 in input space; (0, 0, 0) when the count was refused
    float scale = 1.0f;               // divisor of every canonical coordinate: 1 or the eye distance
};

// Result of ComputeNormalization: normalised = (canonical - centre) / scale.
struct CentreScale {
    cv::Point3f centre{0, 0, 0};
    float scale = 1.0f;
    bool valid = false;  // false: nothing was rewritten
};

// ---------------------------------------------------------------------------------------------
// 3. Operations
// ---------------------------------------------------------------------------------------------

// True when none of the point's three coordinates is NaN or infinite.
bool IsFinitePoint(const cv::Point3f& p);

// Viewer position for a landmark cloud: over the mean of the finite points, on the side of
// smaller z, 20 x max(z range, 1) below the mean z. Points with a non-finite coordinate are
// ignored. (0, 0, 0) when there is no finite point. Float arithmetic throughout.
cv::Point3f ComputeViewPoint(const std::vector<cv::Point3f>& imagePoints);

class FaceCanonicalizer {
public:
    // Rotates `points` (at least 468, any space; landmarks 1, 10, 33, 152, 263 define the frame)
    // and `viewPoint` (same space) into the canonical frame; every point of the list is
    // transformed. With `scaleByEyeDistance`, canonical coordinates are divided by the eye
    // distance |p263 - p33|. Refusals (too few points, a degenerate axis) send one diagnostic
    // line and give the empty result. Non-finite frame landmarks are not caught here: the
    // canonical points then come out non-finite and ComputeNormalization refuses them.
    static CanonicalFrame Canonicalize(const std::vector<cv::Point3f>& points, const cv::Point3f& viewPoint,
                                       bool scaleByEyeDistance);
};

// Moves `points` in place into the box centred on the origin whose largest side is 1. The box
// is that of the finite points; a non-finite point becomes (0, 0, 0). A box side below 1e-6 (or
// non-finite) leaves the scale at 1. An empty list, or one without a finite point, is left
// untouched and gives valid == false.
CentreScale ComputeNormalization(std::vector<cv::Point3f>& points);

// A canonical point in normalised space: (p - centre) / scale per coordinate, in floats.
cv::Point3f NormalizePoint(const cv::Point3f& canonicalPoint, const CentreScale& normalization);
