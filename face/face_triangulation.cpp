#include "face/face_triangulation.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <locale>

#include "core/log.h"

namespace {

// Subdiv2D works on a rectangle this much larger than the image on every side, so points on the
// image border are strictly inside it.
constexpr int kSubdivBorder = 20;
// A Delaunay corner farther than this from its nearest landmark (squared pixels) is not a landmark.
constexpr float kMaxCornerDistanceSq = 16.0f;

FaceTriangle Sorted(const FaceTriangle& t)
{
    FaceTriangle s = t;
    std::sort(s.begin(), s.end());
    return s;
}

// A failed subdivision: the user reads that the triangles could not be made; OpenCV's own text,
// an assertion with a source line, goes only to the diagnostic log (level wxLOG_Info).
void ReportSubdivisionFailure(const cv::Exception& e)
{
    std::string text = e.what();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "OpenCV", text);
    TESSAVANT_DIAGNOSTIC(wxLOG_Error, "DelaunayTriangles", "The face's landmarks could not be triangulated.");
}

}  // namespace

TriangleList LoadTriangles(const std::string& path)
{
    TriangleList triangles;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in)
        return triangles;
    in.imbue(std::locale::classic());

    // Skip a UTF-8 byte-order mark, which would otherwise stop the reading at once.
    char bom[3] = {};
    in.read(bom, 3);
    if (!(in.gcount() == 3 && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF')) {
        in.clear();
        in.seekg(0);
    }

    for (;;) {
        FaceTriangle t{};
        if (!(in >> t[0] >> t[1] >> t[2]))
            break;
        triangles.push_back(t);
    }
    return triangles;
}

bool TrianglesWithinPoints(const TriangleList& triangles, size_t pointCount)
{
    for (const FaceTriangle& t : triangles)
        for (int index : t)
            if (index < 0 || static_cast<size_t>(index) >= pointCount)
                return false;
    return true;
}

int NearestPointIndex(const std::vector<cv::Point2f>& points, const cv::Point2f& query)
{
    float best = std::numeric_limits<float>::max();
    int result = -1;
    for (size_t i = 0; i < points.size(); ++i) {
        const float dx = points[i].x - query.x;
        const float dy = points[i].y - query.y;
        const float d = dx * dx + dy * dy;
        if (d < best) {  // false for NaN, and for a distance not below the largest float
            best = d;
            result = static_cast<int>(i);
        }
    }
    return result;
}

bool TriangleLess(const FaceTriangle& a, const FaceTriangle& b)
{
    return Sorted(a) < Sorted(b);
}

// Steps:
//   1. planar points: non-finite -> (0, 0), others clamped into [0, w-1] x [0, h-1]
//   2. Subdiv2D on (0, 0, w+40, h+40), every point inserted shifted by (+20, +20)
//   3. per reported triangle: shift back, keep it when all corners are inside the image, map
//      to the nearest landmarks, keep it when they are distinct and each within 4 px
//   4. sort by vertex set, drop repeated vertex sets
TriangleList DelaunayTriangles(const std::vector<cv::Point3f>& imagePoints, int w, int h)
{
    TriangleList triangles;
    if (imagePoints.size() < 3 || w < 1 || h < 1)
        return triangles;
    if (w > INT_MAX - 2 * kSubdivBorder || h > INT_MAX - 2 * kSubdivBorder)
        return triangles;  // the subdivision's rectangle would not fit an int

    const float maxX = static_cast<float>(w - 1);
    const float maxY = static_cast<float>(h - 1);
    std::vector<cv::Point2f> planar;
    planar.reserve(imagePoints.size());
    for (const cv::Point3f& p : imagePoints) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            planar.emplace_back(0.0f, 0.0f);
        else
            planar.emplace_back(std::clamp(p.x, 0.0f, maxX), std::clamp(p.y, 0.0f, maxY));
    }

    const float border = static_cast<float>(kSubdivBorder);
    std::vector<cv::Vec6f> reported;
    try {
        cv::Subdiv2D subdiv(cv::Rect(0, 0, w + 2 * kSubdivBorder, h + 2 * kSubdivBorder));
        try {
            for (const cv::Point2f& p : planar)
                subdiv.insert(cv::Point2f(p.x + border, p.y + border));
        } catch (const cv::Exception& e) {
            ReportSubdivisionFailure(e);
            return TriangleList();
        }
        subdiv.getTriangleList(reported);
    } catch (const cv::Exception& e) {
        ReportSubdivisionFailure(e);
        return TriangleList();
    }

    const float width = static_cast<float>(w);
    const float height = static_cast<float>(h);
    for (const cv::Vec6f& r : reported) {
        cv::Point2f corner[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            corner[k] = cv::Point2f(r[2 * k] - border, r[2 * k + 1] - border);
            inside =
                inside && corner[k].x >= 0.0f && corner[k].x < width && corner[k].y >= 0.0f && corner[k].y < height;
        }
        if (!inside)
            continue;
        FaceTriangle t{};
        bool usable = true;
        for (int k = 0; k < 3 && usable; ++k) {
            t[k] = NearestPointIndex(planar, corner[k]);
            if (t[k] < 0) {
                usable = false;
                break;
            }
            const cv::Point2f d = planar[t[k]] - corner[k];
            usable = d.x * d.x + d.y * d.y <= kMaxCornerDistanceSq;
        }
        if (!usable || t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue;
        triangles.push_back(t);
    }

    std::sort(triangles.begin(), triangles.end(), TriangleLess);
    auto sameSet = [](const FaceTriangle& a, const FaceTriangle& b) {
        return !TriangleLess(a, b) && !TriangleLess(b, a);
    };
    triangles.erase(std::unique(triangles.begin(), triangles.end(), sameSet), triangles.end());
    return triangles;
}

TriangleList FaceTrianglesFor(const std::string& tablePath, const std::vector<cv::Point3f>& imagePoints, int w, int h,
                              bool* usedDelaunay)
{
    TriangleList triangles = LoadTriangles(tablePath);
    if (!triangles.empty() && !TrianglesWithinPoints(triangles, imagePoints.size())) {
        TESSAVANT_DIAGNOSTIC(wxLOG_Warning, "FaceTrianglesFor",
                             DiagnosticText("Warning: ", tablePath, " names a point outside the ", imagePoints.size(),
                                            " face landmarks; triangulating the landmarks instead."));
        triangles.clear();
    }
    const bool fallback = triangles.empty();
    if (fallback)
        triangles = DelaunayTriangles(imagePoints, w, h);
    if (usedDelaunay)
        *usedDelaunay = fallback;
    return triangles;
}
