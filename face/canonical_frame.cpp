#include "face/canonical_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"

namespace {

// Landmark differences are taken in floats, then widened for the axis arithmetic.
cv::Vec3d Difference(const cv::Point3f& a, const cv::Point3f& b)
{
    const cv::Point3f d = a - b;
    return cv::Vec3d(d.x, d.y, d.z);
}

// The unit vector along axis in unit and its length in length. False, with failure as an error
// line, when the length is under kMinAxisLength; the test is strict, so a NaN length passes.
bool UnitAxis(const cv::Vec3d& axis, const char* failure, cv::Vec3d& unit, double& length)
{
    length = cv::norm(axis);
    if (length < face_frame::kMinAxisLength) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceCanonicalizer::Canonicalize", failure);
        return false;
    }
    unit = axis / length;
    return true;
}

}  // namespace

bool IsFinitePoint(const cv::Point3f& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

cv::Point3f ComputeViewPoint(const std::vector<cv::Point3f>& imagePoints)
{
    int count = 0;
    float sumX = 0.0f, sumY = 0.0f, sumZ = 0.0f;
    float minZ = std::numeric_limits<float>::max();
    float maxZ = std::numeric_limits<float>::lowest();
    for (const cv::Point3f& p : imagePoints) {
        if (!IsFinitePoint(p))
            continue;
        ++count;
        sumX += p.x;
        sumY += p.y;
        sumZ += p.z;
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
    }
    if (count == 0)
        return cv::Point3f(0, 0, 0);
    const float n = static_cast<float>(count);
    const float depth = std::max(maxZ - minZ, face_frame::kMinDepthRange);
    return cv::Point3f(sumX / n, sumY / n, sumZ / n - face_frame::kViewDistanceFactor * depth);
}

// Frame construction, in the order of the checks:
//   1. at least 468 points; origin = landmark 1
//   2. x = unit eye axis (p263 - p33)
//   3. v = unit vertical (p152 - p10)
//   4. z = unit (x cross v)
//   5. y = unit (z cross x)
//   6. when the view point lies on the -z side of the origin, negate z and rebuild y = z cross x
//      (x never changes, so the frame stays right-handed)
//   7. canonical p = R (p - origin) / scale, rounded to floats
// Each length test is strict ("< 1e-8" refuses), so a NaN length passes.
CanonicalFrame FaceCanonicalizer::Canonicalize(const std::vector<cv::Point3f>& points, const cv::Point3f& viewPoint,
                                               bool scaleByEyeDistance)
{
    using namespace face_frame;
    using namespace face_mesh;
    CanonicalFrame frame;
    if (points.size() < static_cast<size_t>(kVertexCount)) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Error, "FaceCanonicalizer::Canonicalize",
                             DiagnosticText("FaceCanonicalizer: expected at least 468 landmarks, got ", points.size()));
        return frame;
    }
    const cv::Point3f origin = points[kNoseTipLandmark];
    frame.origin = origin;

    double eyeLength = 0.0;
    double length = 0.0;
    cv::Vec3d xAxis, vertical, zAxis, yAxis;
    if (!UnitAxis(Difference(points[kLeftEyeLandmark], points[kRightEyeLandmark]),
                  "FaceCanonicalizer: invalid eye axis.", xAxis, eyeLength) ||
        !UnitAxis(Difference(points[kChinLandmark], points[kForeheadLandmark]),
                  "FaceCanonicalizer: invalid vertical axis.", vertical, length) ||
        !UnitAxis(xAxis.cross(vertical), "FaceCanonicalizer: invalid depth axis.", zAxis, length) ||
        !UnitAxis(zAxis.cross(xAxis), "FaceCanonicalizer: failed to construct Y axis.", yAxis, length))
        return frame;

    const cv::Vec3d toViewer = Difference(viewPoint, origin);
    const double toViewerLength = cv::norm(toViewer);
    if (toViewerLength > kMinAxisLength && (toViewer / toViewerLength).dot(zAxis) < 0.0) {
        zAxis = -zAxis;
        yAxis = zAxis.cross(xAxis);
        length = cv::norm(yAxis);
        if (length > kMinAxisLength)
            yAxis /= length;
    }

    frame.rotation = (cv::Mat_<double>(3, 3) << xAxis[0], xAxis[1], xAxis[2], yAxis[0], yAxis[1], yAxis[2], zAxis[0],
                      zAxis[1], zAxis[2]);
    frame.scale = scaleByEyeDistance ? static_cast<float>(eyeLength) : 1.0f;
    const double scale = frame.scale;

    auto toCanonical = [&](const cv::Point3f& p) {
        const cv::Vec3d q = Difference(p, origin);
        return cv::Point3f(static_cast<float>(xAxis.dot(q) / scale), static_cast<float>(yAxis.dot(q) / scale),
                           static_cast<float>(zAxis.dot(q) / scale));
    };
    frame.points.reserve(points.size());
    for (const cv::Point3f& p : points)
        frame.points.push_back(toCanonical(p));
    frame.viewPoint = toCanonical(viewPoint);
    return frame;
}

CentreScale ComputeNormalization(std::vector<cv::Point3f>& points)
{
    CentreScale result;
    cv::Point3f lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max());
    cv::Point3f hi(std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                   std::numeric_limits<float>::lowest());
    bool anyFinite = false;
    for (const cv::Point3f& p : points) {
        if (!IsFinitePoint(p))
            continue;
        anyFinite = true;
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
        lo.z = std::min(lo.z, p.z);
        hi.x = std::max(hi.x, p.x);
        hi.y = std::max(hi.y, p.y);
        hi.z = std::max(hi.z, p.z);
    }
    if (!anyFinite)
        return result;

    result.centre = cv::Point3f((hi.x + lo.x) * 0.5f, (hi.y + lo.y) * 0.5f, (hi.z + lo.z) * 0.5f);
    float side = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    if (!std::isfinite(side) || side < face_frame::kMinNormalizationSide)
        side = 1.0f;
    result.scale = side;
    result.valid = true;
    for (cv::Point3f& p : points)
        p = IsFinitePoint(p) ? NormalizePoint(p, result) : cv::Point3f(0, 0, 0);
    return result;
}

cv::Point3f NormalizePoint(const cv::Point3f& canonicalPoint, const CentreScale& normalization)
{
    const cv::Point3f& c = normalization.centre;
    const float s = normalization.scale;
    return cv::Point3f((canonicalPoint.x - c.x) / s, (canonicalPoint.y - c.y) / s, (canonicalPoint.z - c.z) / s);
}
