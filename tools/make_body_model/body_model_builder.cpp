#include "tools/make_body_model/body_model_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <sstream>
#include <unordered_map>

#include <opencv2/core.hpp>

#include "core/geometry/nearest_vertex.h"
#include "core/geometry/similarity.h"
#include "mesh/canonical_face_data.h"

namespace {

using Vec3 = cv::Vec3d;

constexpr const char* kBodyMaterial = "Body";
constexpr const char* kFaceMaterial = "Face";
constexpr double kPi = 3.14159265358979323846;
constexpr double kHuge = std::numeric_limits<double>::max();
// The fit stops when no closest point moves by more than this part of the face's height.
constexpr double kFitConvergence = 1e-9;

Vec3 SourceVertex(const ObjectMesh& mesh, int i)
{
    return {mesh.x[size_t(i)], mesh.y[size_t(i)], mesh.z[size_t(i)]};
}

Vec3 CanonicalVertex(int j)
{
    return {kCanonicalFacePositions[j][0], kCanonicalFacePositions[j][1], kCanonicalFacePositions[j][2]};
}

uint64_t EdgeKey(int from, int to)
{
    return (uint64_t(uint32_t(from)) << 32) | uint64_t(uint32_t(to));
}

// A polygon of the source: its corners' vertex and texture-coordinate indices (-1 = none).
struct Polygon {
    int count = 0;
    int vertex[4] = {-1, -1, -1, -1};
    int uv[4] = {-1, -1, -1, -1};
};

// Triangles of a polygon as corner positions: a quad splits along its 0-2 diagonal.
constexpr int kTriangleCorners[2][3] = {{0, 1, 2}, {0, 2, 3}};

// Union-find over vertex indices, smallest index as the representative.
struct DisjointSets {
    std::vector<int> parent;
    explicit DisjointSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int Find(int a)
    {
        while (parent[size_t(a)] != a) {
            parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
            a = parent[size_t(a)];
        }
        return a;
    }
    void Join(int a, int b)
    {
        a = Find(a);
        b = Find(b);
        if (a != b)
            parent[size_t(std::max(a, b))] = std::min(a, b);
    }
};

// The polygons (indices into `polygons`) of the connected component with the most polygons;
// among equal components the one whose first polygon comes first.
std::vector<int> LargestComponent(const std::vector<Polygon>& polygons, const std::vector<int>& chosen,
                                  size_t vertexCount)
{
    DisjointSets sets(vertexCount);
    for (int p : chosen) {
        const Polygon& poly = polygons[size_t(p)];
        for (int c = 1; c < poly.count; ++c)
            sets.Join(poly.vertex[0], poly.vertex[c]);
    }
    std::unordered_map<int, size_t> size;
    for (int p : chosen)
        ++size[sets.Find(polygons[size_t(p)].vertex[0])];
    int bestRoot = -1;
    size_t bestSize = 0;
    for (int p : chosen) {
        const int root = sets.Find(polygons[size_t(p)].vertex[0]);
        if (size[root] > bestSize) {
            bestSize = size[root];
            bestRoot = root;
        }
    }
    std::vector<int> component;
    for (int p : chosen) {
        if (sets.Find(polygons[size_t(p)].vertex[0]) == bestRoot)
            component.push_back(p);
    }
    return component;
}

// Directed edges of the chosen polygons, each mapped to its polygon. False (with the edge in
// `bad`) when a directed edge occurs twice: the polygons are then not consistently wound.
bool DirectedEdges(const std::vector<Polygon>& polygons, const std::vector<int>& chosen,
                   std::unordered_map<uint64_t, int>& owner, std::pair<int, int>& bad)
{
    owner.clear();
    for (int p : chosen) {
        const Polygon& poly = polygons[size_t(p)];
        for (int c = 0; c < poly.count; ++c) {
            const int a = poly.vertex[c];
            const int b = poly.vertex[(c + 1) % poly.count];
            if (!owner.emplace(EdgeKey(a, b), p).second) {
                bad = {a, b};
                return false;
            }
        }
    }
    return true;
}

// Six times the signed volume enclosed by the chosen polygons (positive for outward winding).
double SignedVolume6(const std::vector<Polygon>& polygons, const std::vector<int>& chosen,
                     const std::vector<Vec3>& position)
{
    Vec3 origin(0, 0, 0);
    size_t count = 0;
    for (int p : chosen) {
        origin += position[size_t(polygons[size_t(p)].vertex[0])];
        ++count;
    }
    if (count > 0)
        origin *= 1.0 / double(count);
    double volume = 0;
    for (int p : chosen) {
        const Polygon& poly = polygons[size_t(p)];
        for (int t = 0; t < poly.count - 2; ++t) {
            const Vec3 a = position[size_t(poly.vertex[kTriangleCorners[t][0]])] - origin;
            const Vec3 b = position[size_t(poly.vertex[kTriangleCorners[t][1]])] - origin;
            const Vec3 c = position[size_t(poly.vertex[kTriangleCorners[t][2]])] - origin;
            volume += a.dot(b.cross(c));
        }
    }
    return volume;
}

// Closest point of triangle abc to p, with its barycentric weights (Ericson, Real-Time
// Collision Detection, 5.1.5).
Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c, double weight[3])
{
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) {
        weight[0] = 1, weight[1] = 0, weight[2] = 0;
        return a;
    }
    const Vec3 bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) {
        weight[0] = 0, weight[1] = 1, weight[2] = 0;
        return b;
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        weight[0] = 1 - v, weight[1] = v, weight[2] = 0;
        return a + v * ab;
    }
    const Vec3 cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) {
        weight[0] = 0, weight[1] = 0, weight[2] = 1;
        return c;
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        weight[0] = 1 - w, weight[1] = 0, weight[2] = w;
        return a + w * ac;
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        weight[0] = 0, weight[1] = 1 - w, weight[2] = w;
        return b + w * (c - b);
    }
    const double denom = 1.0 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    weight[0] = 1 - v - w, weight[1] = v, weight[2] = w;
    return a + ab * v + ac * w;
}

// Closest point of polygon poly to p: the point, its squared distance, and the polygon's
// corner weights (a quad's fourth weight is 0 for a point on its first triangle).
struct SurfacePoint {
    Vec3 point;
    double squaredDistance = kHuge;
    double weight[4] = {0, 0, 0, 0};
};

SurfacePoint ClosestOnPolygon(const Vec3& p, const Polygon& poly, const std::vector<Vec3>& position)
{
    SurfacePoint best;
    for (int t = 0; t < poly.count - 2; ++t) {
        double w[3];
        const int* corner = kTriangleCorners[t];
        const Vec3 q =
            ClosestOnTriangle(p, position[size_t(poly.vertex[corner[0]])], position[size_t(poly.vertex[corner[1]])],
                              position[size_t(poly.vertex[corner[2]])], w);
        const Vec3 d = q - p;
        const double squared = d.dot(d);
        if (squared < best.squaredDistance) {
            best.point = q;
            best.squaredDistance = squared;
            std::fill(best.weight, best.weight + 4, 0.0);
            for (int k = 0; k < 3; ++k)
                best.weight[corner[k]] = w[k];
        }
    }
    return best;
}

// The point of a surface nearest to p, found on the polygons around the surface's vertex
// nearest to p (close to the true nearest point wherever the surface is finely divided
// compared with the distance, as on a body).
SurfacePoint ClosestOnSurface(const Vec3& p, const std::vector<int>& vertices,
                              const std::vector<std::vector<int>>& polygonsAt, const std::vector<Polygon>& polygons,
                              const std::vector<Vec3>& position, int* polygon = nullptr)
{
    SurfacePoint closest;
    const int nearest = NearestOf([&](size_t i) { return position[i]; }, vertices, p).index;
    if (nearest < 0)
        return closest;
    for (int q : polygonsAt[size_t(nearest)]) {
        const SurfacePoint s = ClosestOnPolygon(p, polygons[size_t(q)], position);
        if (s.squaredDistance < closest.squaredDistance) {
            closest = s;
            if (polygon)
                *polygon = q;
        }
    }
    return closest;
}

// Azimuthal equidistant view of directions from a centre: a direction at angle theta from the
// axis ez and at bearing phi (from ex towards ey) maps to theta * (cos phi, sin phi). Seen
// from the front (ez towards the viewer, ex right, ey up), counter-clockwise stays so.
struct Chart {
    Vec3 centre;
    Vec3 ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
    cv::Point2d Map(const Vec3& p) const
    {
        Vec3 d = p - centre;
        const double length = cv::norm(d);
        if (!(length > 0))
            return {0, 0};
        d *= 1.0 / length;
        const double theta = std::acos(std::clamp(d.dot(ez), -1.0, 1.0));
        const double phi = std::atan2(d.dot(ey), d.dot(ex));
        return {theta * std::cos(phi), theta * std::sin(phi)};
    }
};

double WrapAngle(double a)
{
    while (a <= -kPi)
        a += 2 * kPi;
    while (a > kPi)
        a -= 2 * kPi;
    return a;
}

// True when the closed polygon turns once counter-clockwise around the origin with every step
// turning forward (it is star-shaped around the origin).
bool StarShapedCounterClockwise(const std::vector<cv::Point2d>& loop)
{
    double turn = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const cv::Point2d& a = loop[i];
        const cv::Point2d& b = loop[(i + 1) % loop.size()];
        const double step = WrapAngle(std::atan2(b.y, b.x) - std::atan2(a.y, a.x));
        if (!(step > 0))
            return false;
        turn += step;
    }
    return std::abs(turn - 2 * kPi) < 1e-6;
}

// Point in polygon by the winding number (Sunday's form of the crossing test).
bool InsidePolygon(const cv::Point2d& p, const std::vector<cv::Point2d>& loop)
{
    int winding = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const cv::Point2d& a = loop[i];
        const cv::Point2d& b = loop[(i + 1) % loop.size()];
        const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y) {
            if (b.y > p.y && side > 0)
                ++winding;
        } else if (b.y <= p.y && side < 0) {
            --winding;
        }
    }
    return winding != 0;
}

// Distance of p to the closed polygon's edges.
double DistanceToLoop(const cv::Point2d& p, const std::vector<cv::Point2d>& loop)
{
    double best = kHuge;
    for (size_t i = 0; i < loop.size(); ++i) {
        const cv::Point2d a = loop[i], ab = loop[(i + 1) % loop.size()] - a;
        const double length2 = ab.dot(ab);
        const double t = length2 > 0 ? std::clamp((p - a).dot(ab) / length2, 0.0, 1.0) : 0.0;
        best = std::min(best, cv::norm(p - (a + t * ab)));
    }
    return best;
}

double SignedArea(const std::vector<cv::Point2d>& loop)
{
    double area = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const cv::Point2d& a = loop[i];
        const cv::Point2d& b = loop[(i + 1) % loop.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area / 2;
}

// Follows the boundary edges (next[v] = the vertex after v, -1 = none) into loops, each
// starting at its smallest vertex. False when a vertex has no way on.
bool FollowLoops(const std::vector<int>& next, std::vector<std::vector<int>>& loops)
{
    std::vector<char> seen(next.size(), 0);
    loops.clear();
    for (size_t start = 0; start < next.size(); ++start) {
        if (next[start] < 0 || seen[start])
            continue;
        std::vector<int> loop;
        int v = int(start);
        while (!seen[size_t(v)]) {
            seen[size_t(v)] = 1;
            loop.push_back(v);
            v = next[size_t(v)];
            if (v < 0)
                return false;
        }
        if (v != int(start))
            return false;
        loops.push_back(std::move(loop));
    }
    return true;
}

std::string Describe(const Vec3& p)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    return text.str();
}

// A seam triangle between the rim and the hole.
struct SeamTriangle {
    bool rimEdge;  // true: (rim i+1, rim i, hole k); false: (hole k, hole k+1, rim i)
    size_t i, k;
};

// What the steps of the build hand on to the later ones.
struct BodyBuild {
    // 1. Body
    std::vector<Vec3> position;                   // source vertex positions (source units)
    std::vector<Polygon> polygons;                // every source polygon
    std::vector<int> body;                        // polygons of the chosen component
    std::unordered_map<uint64_t, int> edgeOwner;  // directed edge of the body -> its polygon
    std::vector<std::vector<int>> polygonsAt;     // body polygons around each vertex
    std::vector<char> inBody;                     // vertex used by a body polygon
    // 2. Fit
    std::vector<Vec3> canonical;  // canonical face vertices
    Similarity fit;               // canonical -> source
    std::vector<Vec3> placed;     // source vertices in the canonical frame
    // 3. Blend
    std::vector<int> rim;               // the face's outer rim, counter-clockwise
    Chart chart;                        // directions seen from inside the head
    std::vector<cv::Point2d> rimChart;  // the rim in the chart
    double faceWidth = 0;               // the rim's extent along x (canonical units)
    std::vector<Vec3> unblended;        // placed before the blend
    // 4. Face region
    std::vector<int> kept;     // body polygons that stay
    std::vector<char> isKept;  // per source polygon
    std::vector<int> removed;  // body polygons replaced by the face
    std::vector<int> hole;     // the hole's boundary, counter-clockwise from the front
    // 5. Seam
    std::vector<SeamTriangle> seam;
};

// 1. Body: the largest closed, outward-wound component of the source.
bool ChooseBody(const ObjectMesh& source, BodyBuild& b, BodyModelReport& report, std::string& error)
{
    const size_t n = source.VertexCount();
    const size_t polygonCount = source.PolygonCount();
    b.position.resize(n);
    for (size_t i = 0; i < n; ++i) {
        b.position[i] = SourceVertex(source, int(i));
        if (!std::isfinite(b.position[i][0]) || !std::isfinite(b.position[i][1]) || !std::isfinite(b.position[i][2])) {
            error = "body vertex " + std::to_string(i) + " is not finite";
            return false;
        }
    }
    b.polygons.resize(polygonCount);
    std::vector<int> valid;
    for (size_t p = 0; p < polygonCount; ++p) {
        Polygon& poly = b.polygons[p];
        poly.count = source.cornerCount[p];
        bool ok = poly.count == 3 || poly.count == 4;
        for (int c = 0; ok && c < poly.count; ++c) {
            if (source.cornerVertex[c].size() <= p) {
                ok = false;
                break;
            }
            poly.vertex[c] = source.cornerVertex[c][p];
            ok = poly.vertex[c] >= 0 && size_t(poly.vertex[c]) < n;
            const int uv = source.cornerUv[c].size() > p ? source.cornerUv[c][p] : -1;
            poly.uv[c] = uv >= 0 && size_t(uv) < source.u.size() && size_t(uv) < source.v.size() ? uv : -1;
        }
        if (ok)
            valid.push_back(int(p));
    }
    b.body = LargestComponent(b.polygons, valid, n);
    report.bodyPolygons = b.body.size();
    if (b.body.empty()) {
        error = "the body source has no triangles or quads";
        return false;
    }
    std::pair<int, int> badEdge;
    if (!DirectedEdges(b.polygons, b.body, b.edgeOwner, badEdge)) {
        error = "the body is not consistently wound: edge " + std::to_string(badEdge.first + 1) + "-" +
                std::to_string(badEdge.second + 1) + " runs the same way in two polygons";
        return false;
    }
    for (const auto& [key, p] : b.edgeOwner) {
        const int from = int(key >> 32), to = int(key & 0xffffffffu);
        if (b.edgeOwner.count(EdgeKey(to, from)) == 0) {
            error = "the body is not closed: edge " + std::to_string(from + 1) + "-" + std::to_string(to + 1) +
                    " borders one polygon only";
            return false;
        }
    }
    const double volume6 = SignedVolume6(b.polygons, b.body, b.position);
    if (!std::isfinite(volume6)) {
        error = "the body's coordinates are out of range";
        return false;
    }
    if (!(volume6 != 0)) {
        error = "the body encloses no volume";
        return false;
    }
    if (volume6 < 0) {
        error = "the body's polygons face inwards";
        return false;
    }
    b.polygonsAt.assign(n, {});
    b.inBody.assign(n, 0);
    for (int p : b.body) {
        const Polygon& poly = b.polygons[size_t(p)];
        for (int c = 0; c < poly.count; ++c) {
            b.polygonsAt[size_t(poly.vertex[c])].push_back(p);
            b.inBody[size_t(poly.vertex[c])] = 1;
        }
    }
    return true;
}

// 2. Fit the canonical face onto the head, then carry the body into the canonical frame.
bool FitFaceToHead(const BodyModelOptions& options, BodyBuild& b, BodyModelReport& report, std::string& error)
{
    constexpr int m = kCanonicalFaceVertexCount;
    const size_t n = b.position.size();
    double yMin = kHuge, yMax = -kHuge;
    for (size_t i = 0; i < n; ++i) {
        if (!b.inBody[i])
            continue;
        yMin = std::min(yMin, b.position[i][1]);
        yMax = std::max(yMax, b.position[i][1]);
    }
    const double height = yMax - yMin;
    std::vector<int> head;
    int nose = -1;
    for (size_t i = 0; i < n; ++i) {
        if (!b.inBody[i] || !(b.position[i][1] > yMax - options.headSearchFraction * height))
            continue;
        head.push_back(int(i));
        if (b.position[i][1] > yMax - options.noseSearchFraction * height &&
            (nose < 0 || b.position[i][2] > b.position[size_t(nose)][2]))
            nose = int(i);
    }
    if (nose < 0 || !(height > 0)) {
        error = "the body has no head at its top";
        return false;
    }
    b.canonical.resize(m);
    double canonicalYMin = kHuge, canonicalYMax = -kHuge;
    int canonicalNose = 0;
    for (int j = 0; j < m; ++j) {
        b.canonical[size_t(j)] = CanonicalVertex(j);
        canonicalYMin = std::min(canonicalYMin, b.canonical[size_t(j)][1]);
        canonicalYMax = std::max(canonicalYMax, b.canonical[size_t(j)][1]);
        if (b.canonical[size_t(j)][2] > b.canonical[size_t(canonicalNose)][2])
            canonicalNose = j;
    }
    const double canonicalHeight = canonicalYMax - canonicalYMin;
    Similarity& fit = b.fit;
    fit.scale = options.faceHeightGuessFraction * height / canonicalHeight;
    fit.translation = b.position[size_t(nose)] - fit.scale * b.canonical[size_t(canonicalNose)];
    std::vector<Vec3> onHead(m), previous;
    for (int iteration = 0; iteration < options.maxFitIterations; ++iteration) {
        for (int j = 0; j < m; ++j) {
            const Vec3 x = fit.Apply(b.canonical[size_t(j)]);
            onHead[size_t(j)] = ClosestOnSurface(x, head, b.polygonsAt, b.polygons, b.position).point;
        }
        report.fitIterations = iteration + 1;
        if (!previous.empty()) {
            double change = 0;
            for (int j = 0; j < m; ++j)
                change = std::max(change, cv::norm(onHead[size_t(j)] - previous[size_t(j)]));
            if (change <= kFitConvergence * fit.scale * canonicalHeight)
                break;
        }
        previous = onHead;
        const SimilarityFit step = FitSimilarity(b.canonical, onHead);
        if (!step.ok) {
            error = "the canonical face could not be fitted onto the head";
            return false;
        }
        fit = step.transform;
    }
    double sumSquared = 0, largest = 0;
    for (int j = 0; j < m; ++j) {
        const double d = cv::norm(fit.Apply(b.canonical[size_t(j)]) - onHead[size_t(j)]) / fit.scale;
        sumSquared += d * d;
        largest = std::max(largest, d);
    }
    report.bodyUnitsPerCanonicalUnit = fit.scale;
    report.fitRms = std::sqrt(sumSquared / m);
    report.fitMax = largest;
    if (!(report.fitRms <= options.maxFitRmsFraction * canonicalHeight)) {
        error = "the canonical face does not fit the head (RMS " + std::to_string(report.fitRms) + " canonical units)";
        return false;
    }
    b.placed.resize(n);
    for (size_t i = 0; i < n; ++i)
        b.placed[i] = fit.Invert(b.position[i]);
    return true;
}

// The face's outer rim (one loop, counter-clockwise seen from the front), checked against the
// face triangles: every vertex used, no vertex repeated, consistent winding, a disc.
bool FindRim(const TriangleList& faceTriangles, std::vector<int>& rim, std::string& error)
{
    constexpr int m = kCanonicalFaceVertexCount;
    std::unordered_map<uint64_t, int> faceEdges;
    std::vector<int> faceUse(m, 0);
    for (size_t t = 0; t < faceTriangles.size(); ++t) {
        const FaceTriangle& tri = faceTriangles[t];
        for (int c = 0; c < 3; ++c) {
            if (tri[size_t(c)] < 0 || tri[size_t(c)] >= m) {
                error = "face triangle " + std::to_string(t) + " names a vertex outside the canonical face";
                return false;
            }
            ++faceUse[size_t(tri[size_t(c)])];
        }
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) {
            error = "face triangle " + std::to_string(t) + " repeats a vertex";
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            if (!faceEdges.emplace(EdgeKey(tri[size_t(c)], tri[size_t((c + 1) % 3)]), int(t)).second) {
                error = "the face triangles are not consistently wound (triangle " + std::to_string(t) + ")";
                return false;
            }
        }
    }
    if (std::count(faceUse.begin(), faceUse.end(), 0) > 0) {
        error = "the face triangles leave canonical vertices unused";
        return false;
    }
    std::vector<int> rimNext(m, -1);
    for (const auto& [key, t] : faceEdges) {
        const int a = int(key >> 32), b = int(key & 0xffffffffu);
        if (faceEdges.count(EdgeKey(b, a)) == 0) {
            if (rimNext[size_t(a)] >= 0) {
                error = "the face's rim touches itself at canonical vertex " + std::to_string(a);
                return false;
            }
            rimNext[size_t(a)] = b;
        }
    }
    std::vector<std::vector<int>> rimLoops;
    if (!FollowLoops(rimNext, rimLoops) || rimLoops.size() != 1) {
        error =
            "the face triangles do not form a disc with one outer rim (" + std::to_string(rimLoops.size()) + " rims)";
        return false;
    }
    rim = rimLoops[0];
    return true;
}

// 3. Blend: the face's rim, and the head blended into it. Each rim vertex pulls the body
// surface nearest to it onto itself, and body vertices near the rim follow the pull of the rim
// vertices (inverse squared-distance weights), fading out smoothly at the blend radius.
bool BlendHeadIntoRim(const TriangleList& faceTriangles, const BodyModelOptions& options, BodyBuild& b,
                      BodyModelReport& report, std::string& error)
{
    if (!FindRim(faceTriangles, b.rim, error))
        return false;
    const std::vector<int>& rim = b.rim;
    report.rimVertices = rim.size();

    Vec3 rimCentroid(0, 0, 0);
    double rimXMin = kHuge, rimXMax = -kHuge;
    for (int r : rim) {
        rimCentroid += b.canonical[size_t(r)];
        rimXMin = std::min(rimXMin, b.canonical[size_t(r)][0]);
        rimXMax = std::max(rimXMax, b.canonical[size_t(r)][0]);
    }
    rimCentroid *= 1.0 / double(rim.size());
    const double faceWidth = rimXMax - rimXMin;
    b.faceWidth = faceWidth;
    b.chart.centre = rimCentroid - Vec3(0, 0, faceWidth / 2);
    for (int r : rim)
        b.rimChart.push_back(b.chart.Map(b.canonical[size_t(r)]));
    if (!StarShapedCounterClockwise(b.rimChart)) {
        error = "the face's rim does not go once counter-clockwise around the head's centre (seen from the front)";
        return false;
    }

    b.unblended = b.placed;
    const size_t n = b.placed.size();
    std::vector<int> bodyVertices;
    for (size_t i = 0; i < n; ++i) {
        if (b.inBody[i])
            bodyVertices.push_back(int(i));
    }
    std::vector<Vec3> pull(rim.size());
    for (size_t r = 0; r < rim.size(); ++r) {
        const Vec3& target = b.canonical[size_t(rim[r])];
        pull[r] = target - ClosestOnSurface(target, bodyVertices, b.polygonsAt, b.polygons, b.unblended).point;
        report.largestPull = std::max(report.largestPull, cv::norm(pull[r]));
    }
    const double radius = options.blendRadiusFraction * faceWidth;
    for (int i : bodyVertices) {
        double nearest = kHuge, weightSum = 0;
        Vec3 sum(0, 0, 0);
        for (size_t r = 0; r < rim.size(); ++r) {
            const double d = cv::norm(b.unblended[size_t(i)] - b.canonical[size_t(rim[r])]);
            nearest = std::min(nearest, d);
            const double w = 1.0 / std::max(d * d, 1e-12);
            weightSum += w;
            sum += w * pull[r];
        }
        if (!(nearest < radius))
            continue;
        const double t = 1 - nearest / radius;
        b.placed[size_t(i)] += (t * t * (3 - 2 * t) / weightSum) * sum;
    }
    return true;
}

// 4. Face region: body vertices near the head whose direction from the centre lies inside the
// rim, or within the margin of it, go with their polygons. The hole (directed edges of kept
// polygons whose twin was removed) must be one simple loop that goes round the rim in order;
// where it touches itself or turns back (seen from the centre), the kept polygons there go
// too, until it does.
bool CutFaceRegion(const BodyModelOptions& options, BodyBuild& b, BodyModelReport& report, std::string& error)
{
    const size_t n = b.placed.size();
    const size_t polygonCount = b.polygons.size();
    const double reach = options.coneReachFactor * b.faceWidth;
    std::vector<char> covered(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!b.inBody[i] || !(cv::norm(b.placed[i] - b.chart.centre) < reach))
            continue;
        const cv::Point2d q = b.chart.Map(b.placed[i]);
        covered[i] = InsidePolygon(q, b.rimChart) || DistanceToLoop(q, b.rimChart) < options.coverMargin;
    }
    std::vector<int> outside;
    for (int p : b.body) {
        const Polygon& poly = b.polygons[size_t(p)];
        bool keep = true;
        for (int c = 0; c < poly.count && keep; ++c)
            keep = !covered[size_t(poly.vertex[c])];
        if (keep)
            outside.push_back(p);
    }
    b.kept = LargestComponent(b.polygons, outside, n);

    b.isKept.assign(polygonCount, 0);
    for (int round = 0;; ++round) {
        std::fill(b.isKept.begin(), b.isKept.end(), 0);
        for (int p : b.kept)
            b.isKept[size_t(p)] = 1;
        std::vector<int> holeNext(n, -1);
        std::vector<char> drop(polygonCount, 0);
        bool dropping = false;
        for (int p : b.kept) {
            const Polygon& poly = b.polygons[size_t(p)];
            for (int c = 0; c < poly.count; ++c) {
                const int from = poly.vertex[c], to = poly.vertex[(c + 1) % poly.count];
                if (b.isKept[size_t(b.edgeOwner.at(EdgeKey(to, from)))])
                    continue;
                if (holeNext[size_t(from)] >= 0) {
                    for (int q : b.polygonsAt[size_t(from)])
                        drop[size_t(q)] = 1;
                    dropping = true;
                }
                holeNext[size_t(from)] = to;
            }
        }
        if (!dropping) {
            std::vector<std::vector<int>> holeLoops;
            if (!FollowLoops(holeNext, holeLoops) || holeLoops.size() != 1) {
                error = "cutting the face region out of the head leaves " + std::to_string(holeLoops.size()) +
                        " holes instead of one";
                return false;
            }
            // The kept body runs clockwise around the hole (seen from the front); the seam goes
            // round counter-clockwise like the rim.
            std::vector<int>& hole = b.hole;
            hole.assign(holeLoops[0].rbegin(), holeLoops[0].rend());
            for (size_t k = 0; k < hole.size(); ++k) {
                const cv::Point2d from = b.chart.Map(b.placed[size_t(hole[k])]);
                const cv::Point2d to = b.chart.Map(b.placed[size_t(hole[(k + 1) % hole.size()])]);
                if (WrapAngle(std::atan2(to.y, to.x) - std::atan2(from.y, from.x)) > 0)
                    continue;
                drop[size_t(b.edgeOwner.at(EdgeKey(hole[(k + 1) % hole.size()], hole[k])))] = 1;
                dropping = true;
            }
        }
        if (!dropping)
            break;
        if (round >= options.maxHoleRounds) {
            error = "the hole around the face does not go round the rim in order";
            return false;
        }
        std::vector<int> rest;
        for (int p : b.kept) {
            if (!drop[size_t(p)])
                rest.push_back(p);
        }
        b.kept = LargestComponent(b.polygons, rest, n);
        report.holeRounds = round + 1;
    }
    for (int p : b.body) {
        if (!b.isKept[size_t(p)])
            b.removed.push_back(p);
    }
    report.removedPolygons = b.removed.size();
    report.holeVertices = b.hole.size();
    std::vector<cv::Point2d> holeChart;
    for (int h : b.hole)
        holeChart.push_back(b.chart.Map(b.placed[size_t(h)]));
    if (!(SignedArea(holeChart) > SignedArea(b.rimChart))) {
        error = "the hole cut for the face does not enclose the face's rim";
        return false;
    }
    return true;
}

// 5. Seam: least total length of the new edges between rim and hole (the optimal contour
// tiling of Fuchs, Kedem and Uselton 1977, with edge length as the cost). The hole is turned
// to start at its vertex nearest to the rim's first.
bool BridgeSeam(BodyBuild& b, BodyModelReport& report, std::string& error)
{
    const std::vector<int>& rim = b.rim;
    std::vector<int>& hole = b.hole;
    const size_t rimCount = rim.size();
    size_t holeStart = 0;
    {
        double best = kHuge;
        for (size_t k = 0; k < hole.size(); ++k) {
            const double d = cv::norm(b.placed[size_t(hole[k])] - b.canonical[size_t(rim[0])]);
            if (d < best) {
                best = d;
                holeStart = k;
            }
        }
        std::rotate(hole.begin(), hole.begin() + long(holeStart), hole.end());
    }
    const size_t holeCount = hole.size();
    const auto rimAt = [&](size_t i) { return b.canonical[size_t(rim[i % rimCount])]; };
    const auto holeAt = [&](size_t k) { return b.placed[size_t(hole[k % holeCount])]; };
    const auto rimChartAt = [&](size_t i) { return b.rimChart[i % rimCount]; };
    const auto holeChartAt = [&](size_t k) { return b.chart.Map(holeAt(k)); };
    // A seam triangle must turn counter-clockwise in the chart, as the surface around it does.
    const auto turnsForward = [](const cv::Point2d& p, const cv::Point2d& q, const cv::Point2d& r) {
        return (q - p).cross(r - p) > 0;
    };
    std::vector<double> cost((rimCount + 1) * (holeCount + 1), kHuge);
    std::vector<char> fromRim((rimCount + 1) * (holeCount + 1), 0);
    const auto cell = [&](size_t i, size_t k) { return i * (holeCount + 1) + k; };
    cost[cell(0, 0)] = 0;
    for (size_t i = 0; i <= rimCount; ++i) {
        for (size_t k = 0; k <= holeCount; ++k) {
            if (i == 0 && k == 0)
                continue;
            // Arriving at (i, k) by the triangle (rim i, rim i-1, hole k) or (hole k-1, hole k, rim i).
            double viaRim = kHuge, viaHole = kHuge;
            if (i > 0 && cost[cell(i - 1, k)] < kHuge && turnsForward(rimChartAt(i), rimChartAt(i - 1), holeChartAt(k)))
                viaRim = cost[cell(i - 1, k)];
            if (k > 0 && cost[cell(i, k - 1)] < kHuge &&
                turnsForward(holeChartAt(k - 1), holeChartAt(k), rimChartAt(i)))
                viaHole = cost[cell(i, k - 1)];
            if (viaRim == kHuge && viaHole == kHuge)
                continue;
            fromRim[cell(i, k)] = viaRim <= viaHole;
            cost[cell(i, k)] = std::min(viaRim, viaHole) + cv::norm(rimAt(i) - holeAt(k));
        }
    }
    if (!(cost[cell(rimCount, holeCount)] < kHuge)) {
        error = "the band between the face's rim and the hole cannot be bridged without folds";
        return false;
    }
    for (size_t i = rimCount, k = holeCount; i > 0 || k > 0;) {
        if (fromRim[cell(i, k)]) {
            --i;
            b.seam.push_back({true, i, k});
        } else {
            --k;
            b.seam.push_back({false, i, k});
        }
    }
    std::reverse(b.seam.begin(), b.seam.end());
    report.seamTriangles = b.seam.size();
    return true;
}

// 6. The model: the canonical face's vertices first, then the kept body vertices in order; the
// kept body polygons with their own texture coordinates, the seam triangles (hole corners take
// the body's coordinates, rim corners those of the removed surface at their nearest point) and
// the face triangles with the canonical table. The whole must again be closed and consistently
// wound, enclosing a positive volume.
bool AssembleModel(const ObjectMesh& source, const TriangleList& faceTriangles, const std::vector<double>& faceU,
                   const std::vector<double>& faceV, const BodyModelOptions& options, const BodyBuild& b,
                   ObjectMesh& model, BodyModelReport& report, std::string& error)
{
    constexpr int m = kCanonicalFaceVertexCount;
    const size_t n = b.placed.size();
    const std::vector<int>& rim = b.rim;
    const std::vector<int>& hole = b.hole;
    const size_t rimCount = rim.size();
    const size_t holeCount = hole.size();
    std::vector<int> newIndex(n, -1);
    model = ObjectMesh();
    for (int j = 0; j < m; ++j) {
        model.x.push_back(b.canonical[size_t(j)][0]);
        model.y.push_back(b.canonical[size_t(j)][1]);
        model.z.push_back(b.canonical[size_t(j)][2]);
    }
    {
        std::vector<char> used(n, 0);
        for (int p : b.kept) {
            for (int c = 0; c < b.polygons[size_t(p)].count; ++c)
                used[size_t(b.polygons[size_t(p)].vertex[c])] = 1;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!used[i])
                continue;
            newIndex[i] = int(model.x.size());
            model.x.push_back(b.placed[i][0]);
            model.y.push_back(b.placed[i][1]);
            model.z.push_back(b.placed[i][2]);
        }
    }
    report.closestBodyVertex = kHuge;
    for (size_t i = size_t(m); i < model.x.size(); ++i) {
        const Vec3 p(model.x[i], model.y[i], model.z[i]);
        for (int j = 0; j < m; ++j) {
            const double d = cv::norm(p - b.canonical[size_t(j)]);
            if (d < report.closestBodyVertex)
                report.closestBodyVertex = d;
            if (d < options.minClearance) {
                error = "body vertex " + Describe(p) + " lies within " + std::to_string(options.minClearance) +
                        " of canonical vertex " + std::to_string(j);
                return false;
            }
        }
    }

    // Texture coordinates: the body's own (those the kept polygons use, in order of first use).
    std::vector<int> newUv(source.u.size(), -1);
    const auto bodyUv = [&](int uv) {
        if (uv < 0)
            return -1;
        if (newUv[size_t(uv)] < 0) {
            newUv[size_t(uv)] = int(model.u.size());
            model.u.push_back(source.u[size_t(uv)]);
            model.v.push_back(source.v[size_t(uv)]);
        }
        return newUv[size_t(uv)];
    };
    const auto addPolygon = [&](int count, const int* vertices, const int* uvs, int material) {
        model.cornerCount.push_back(count);
        for (int c = 0; c < 4; ++c) {
            model.cornerVertex[c].push_back(c < count ? vertices[c] : -1);
            model.cornerUv[c].push_back(c < count ? uvs[c] : -1);
        }
        model.material.push_back(material);
    };
    model.materialNames = {kBodyMaterial, kFaceMaterial};
    for (int p : b.kept) {
        const Polygon& poly = b.polygons[size_t(p)];
        int vertices[4], uvs[4];
        for (int c = 0; c < poly.count; ++c) {
            vertices[c] = newIndex[size_t(poly.vertex[c])];
            uvs[c] = bodyUv(poly.uv[c]);
        }
        addPolygon(poly.count, vertices, uvs, 0);
    }

    // Seam corners on the hole take the corner of the kept polygon along the hole edge that
    // leaves them; rim corners take the removed surface's coordinates at their nearest point.
    std::vector<int> holeUv(holeCount, -1);
    for (size_t k = 0; k < holeCount; ++k) {
        // In the kept body the hole edges run from hole[k + 1] to hole[k].
        const int a = hole[(k + 1) % holeCount], to = hole[k];
        const int prevA = hole[(k + 2) % holeCount];
        const Polygon& along = b.polygons[size_t(b.edgeOwner.at(EdgeKey(a, to)))];
        const Polygon& before = b.polygons[size_t(b.edgeOwner.at(EdgeKey(prevA, a)))];
        int uvAlong = -1, uvBefore = -1;
        for (int c = 0; c < along.count; ++c) {
            if (along.vertex[c] == a)
                uvAlong = along.uv[c];
        }
        for (int c = 0; c < before.count; ++c) {
            if (before.vertex[c] == a)
                uvBefore = before.uv[c];
        }
        if (uvAlong < 0) {
            error = "the body has no texture coordinates at the seam (body vertex " + std::to_string(a + 1) + ")";
            return false;
        }
        if (uvBefore < 0 || source.u[size_t(uvAlong)] != source.u[size_t(uvBefore)] ||
            source.v[size_t(uvAlong)] != source.v[size_t(uvBefore)])
            ++report.seamUvBreaks;
        holeUv[(k + 1) % holeCount] = bodyUv(uvAlong);
    }
    std::vector<int> rimUv(rimCount, -1);
    for (size_t i = 0; i < rimCount; ++i) {
        const Vec3 p = b.canonical[size_t(rim[i])];
        SurfacePoint best;
        int bestPolygon = -1;
        for (int q : b.removed) {
            const Polygon& poly = b.polygons[size_t(q)];
            bool hasUv = true;
            for (int c = 0; c < poly.count; ++c)
                hasUv = hasUv && poly.uv[c] >= 0;
            if (!hasUv)
                continue;
            const SurfacePoint s = ClosestOnPolygon(p, poly, b.unblended);
            if (s.squaredDistance < best.squaredDistance) {
                best = s;
                bestPolygon = q;
            }
        }
        if (bestPolygon < 0) {
            error = "the removed face region has no texture coordinates for the seam";
            return false;
        }
        const Polygon& poly = b.polygons[size_t(bestPolygon)];
        double u = 0, v = 0;
        for (int c = 0; c < poly.count; ++c) {
            u += best.weight[c] * source.u[size_t(poly.uv[c])];
            v += best.weight[c] * source.v[size_t(poly.uv[c])];
        }
        rimUv[i] = int(model.u.size());
        model.u.push_back(u);
        model.v.push_back(v);
    }
    for (const SeamTriangle& s : b.seam) {
        const size_t r0 = s.i % rimCount, r1 = (s.i + 1) % rimCount;
        const size_t h0 = s.k % holeCount, h1 = (s.k + 1) % holeCount;
        int vertices[3], uvs[3];
        if (s.rimEdge) {
            vertices[0] = rim[r1], uvs[0] = rimUv[r1];
            vertices[1] = rim[r0], uvs[1] = rimUv[r0];
            vertices[2] = newIndex[size_t(hole[h0])], uvs[2] = holeUv[h0];
        } else {
            vertices[0] = newIndex[size_t(hole[h0])], uvs[0] = holeUv[h0];
            vertices[1] = newIndex[size_t(hole[h1])], uvs[1] = holeUv[h1];
            vertices[2] = rim[r0], uvs[2] = rimUv[r0];
        }
        // Each seam triangle must face away from the head's centre, like the surface around it.
        const Vec3 a(model.x[size_t(vertices[0])], model.y[size_t(vertices[0])], model.z[size_t(vertices[0])]);
        const Vec3 bb(model.x[size_t(vertices[1])], model.y[size_t(vertices[1])], model.z[size_t(vertices[1])]);
        const Vec3 c(model.x[size_t(vertices[2])], model.y[size_t(vertices[2])], model.z[size_t(vertices[2])]);
        const Vec3 normal = (bb - a).cross(c - a);
        if (!(normal.dot((a + bb + c) * (1.0 / 3) - b.chart.centre) > 0)) {
            error = "a seam triangle at canonical vertex " + std::to_string(rim[r0]) + " faces into the head";
            return false;
        }
        addPolygon(3, vertices, uvs, 0);
    }

    // The face: canonical triangles with the canonical texture coordinates.
    const int faceUvBase = int(model.u.size());
    for (int j = 0; j < m; ++j) {
        model.u.push_back(faceU[size_t(j)]);
        model.v.push_back(faceV[size_t(j)]);
    }
    for (const FaceTriangle& tri : faceTriangles) {
        const int vertices[3] = {tri[0], tri[1], tri[2]};
        const int uvs[3] = {faceUvBase + tri[0], faceUvBase + tri[1], faceUvBase + tri[2]};
        addPolygon(3, vertices, uvs, 1);
    }

    // The whole must again be closed and consistently wound, enclosing a positive volume.
    std::vector<Polygon> all(model.PolygonCount());
    std::vector<int> every(all.size());
    for (size_t p = 0; p < all.size(); ++p) {
        all[p].count = model.cornerCount[p];
        for (int c = 0; c < all[p].count; ++c)
            all[p].vertex[c] = model.cornerVertex[c][p];
        every[p] = int(p);
    }
    std::vector<Vec3> modelPosition(model.VertexCount());
    for (size_t i = 0; i < modelPosition.size(); ++i)
        modelPosition[i] = Vec3(model.x[i], model.y[i], model.z[i]);
    std::unordered_map<uint64_t, int> modelEdges;
    std::pair<int, int> badEdge;
    bool closed = DirectedEdges(all, every, modelEdges, badEdge);
    for (const auto& entry : modelEdges) {
        const int from = int(entry.first >> 32), to = int(entry.first & 0xffffffffu);
        closed = closed && modelEdges.count(EdgeKey(to, from)) == 1;
    }
    if (!closed || !(SignedVolume6(all, every, modelPosition) > 0)) {
        error = "the stitched model is not a closed, outward-wound surface";
        return false;
    }
    return true;
}

}  // namespace

bool BuildBodyModel(const ObjectMesh& source, const TriangleList& faceTriangles, const std::vector<double>& faceU,
                    const std::vector<double>& faceV, const BodyModelOptions& options, ObjectMesh& model,
                    BodyModelReport& report, std::string& error)
{
    report = BodyModelReport();
    const size_t n = source.VertexCount();
    report.sourceVertices = n;
    report.sourcePolygons = source.PolygonCount();
    if (source.y.size() != n || source.z.size() != n || n == 0) {
        error = "the body source has no vertices or coordinate arrays of different lengths";
        return false;
    }
    if (faceU.size() != size_t(kCanonicalFaceVertexCount) || faceV.size() != size_t(kCanonicalFaceVertexCount)) {
        error = "the canonical texture-coordinate table needs 468 entries";
        return false;
    }
    BodyBuild build;
    ObjectMesh built;
    if (!ChooseBody(source, build, report, error) || !FitFaceToHead(options, build, report, error) ||
        !BlendHeadIntoRim(faceTriangles, options, build, report, error) ||
        !CutFaceRegion(options, build, report, error) || !BridgeSeam(build, report, error) ||
        !AssembleModel(source, faceTriangles, faceU, faceV, options, build, built, report, error))
        return false;
    model = std::move(built);
    return true;
}
