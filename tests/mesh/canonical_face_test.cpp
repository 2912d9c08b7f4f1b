// The built-in canonical face: its listed rows, bounds, mirror symmetry and the shape of its
// triangle surface (edges, rims, the two overlapping triangles).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "mesh/canonical_face.h"

namespace {

// The canonical face must be a plain triangle list: 468 positions with no texture coordinates,
// hidden flags or facing, and 854 faces that each use three corners and the single material
// "Face".
TEST(CanonicalFace, RecordLayoutIsZeroBasedTriangleMeshWithOneMaterial)
{
    const ObjectMesh m = BuildPosRef();
    ASSERT_EQ(m.x.size(), 468u);
    ASSERT_EQ(m.y.size(), 468u);
    ASSERT_EQ(m.z.size(), 468u);
    EXPECT_TRUE(m.u.empty());
    EXPECT_TRUE(m.v.empty());
    // cornerUv holds one array per corner slot, four in all, and the canonical face leaves each of
    // them empty.
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(m.cornerUv[c].empty()) << c;
    EXPECT_TRUE(m.hidden.empty());
    EXPECT_TRUE(m.facing.empty());
    ASSERT_EQ(m.cornerCount.size(), 854u);
    for (int c = 0; c < 4; ++c)
        ASSERT_EQ(m.cornerVertex[c].size(), 854u);
    ASSERT_EQ(m.material.size(), 854u);
    EXPECT_EQ(m.materialNames, std::vector<std::string>{"Face"});
    for (std::size_t t = 0; t < 854; ++t) {
        EXPECT_EQ(m.cornerCount[t], 3) << t;
        // The fourth corner slot is -1 on every face, matching cornerCount 3; the other three
        // corners index 0 to 467.
        EXPECT_EQ(m.cornerVertex[3][t], -1) << t;
        EXPECT_EQ(m.material[t], 0) << t;
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(m.cornerVertex[c][t], 0) << t;
            EXPECT_LE(m.cornerVertex[c][t], 467) << t;
        }
    }
}

TEST(CanonicalFace, TellingRowsAndBounds)
{
    const ObjectMesh m = BuildPosRef();
    struct Row {
        int k;
        double x, y, z;
    };
    // Spot rows checked to the last printed digit, with exact equality, so any change in rounding
    // shows up here. The pairs 33/263 and 234/454 differ only in the sign of x.
    const Row rows[] = {
        {0, 0.000000, -3.406404, 5.979507},    {1, 0.000000, -1.126865, 7.475604},
        {2, 0.000000, -2.089024, 6.058267},    {3, -0.463928, 0.955357, 6.633583},
        {4, 0.000000, -0.463170, 7.586580},    {10, 0.000000, 8.261778, 4.481535},
        {33, -4.445859, 2.663991, 3.173422},   {152, 0.000000, -9.403378, 4.264492},
        {234, -7.664182, 0.673132, -2.435867}, {263, 4.445859, 2.663991, 3.173422},
        {454, 7.664182, 0.673132, -2.435867},  {466, 4.253081, 2.772296, 3.315305},
        {467, 4.530000, 2.910000, 3.339685},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(m.x[r.k], r.x) << "vertex " << r.k;
        EXPECT_EQ(m.y[r.k], r.y) << "vertex " << r.k;
        EXPECT_EQ(m.z[r.k], r.z) << "vertex " << r.k;
    }
    // Exact bounds of the cloud: x runs from -7.743095 to +7.743095, and the largest z, 7.58658,
    // is vertex 4's z from the rows above.
    EXPECT_EQ(*std::min_element(m.x.begin(), m.x.end()), -7.743095);
    EXPECT_EQ(*std::max_element(m.x.begin(), m.x.end()), 7.743095);
    EXPECT_EQ(*std::min_element(m.y.begin(), m.y.end()), -9.403378);
    EXPECT_EQ(*std::max_element(m.y.begin(), m.y.end()), 8.261778);
    EXPECT_EQ(*std::min_element(m.z.begin(), m.z.end()), -2.435867);
    EXPECT_EQ(*std::max_element(m.z.begin(), m.z.end()), 7.58658);

    // Nose tip 4 is the frontmost vertex, 1 the next; 10 and 152 top and bottom of the mid-plane.
    std::vector<int> byZ(468);
    for (int k = 0; k < 468; ++k)
        byZ[k] = k;
    // Sorting indices by z, largest first, puts the nose tip 4 (z 7.586580) at position 0 and
    // vertex 1 (7.475604) at position 1.
    std::sort(byZ.begin(), byZ.end(), [&](int a, int b) { return m.z[a] > m.z[b]; });
    EXPECT_EQ(byZ[0], 4);
    EXPECT_EQ(byZ[1], 1);
    for (int k = 0; k < 468; ++k) {
        // Only vertices with x exactly 0.0 count as on the mid-plane, and among them y must lie
        // between vertex 152 (-9.403378) and vertex 10 (8.261778).
        if (m.x[k] != 0.0)
            continue;
        EXPECT_LE(m.y[k], m.y[10]) << k;
        EXPECT_GE(m.y[k], m.y[152]) << k;
    }

    // At most six decimals everywhere.
    for (int k = 0; k < 468; ++k) {
        for (const double value : {m.x[k], m.y[k], m.z[k]}) {
            // Scaling by 1e6 turns a six-decimal value into a whole number, so 5.979507 gives
            // 5979507.0, while a seventh digit would leave at least 0.1 over the rounded value.
            const double micro = value * 1e6;
            EXPECT_NEAR(micro, std::round(micro), 1e-6) << "vertex " << k << " value " << value;
        }
    }
}

TEST(CanonicalFace, MirrorSymmetricInX)
{
    const ObjectMesh m = BuildPosRef();
    // The map is keyed by the exact position, so two vertices at the same spot collapse into one
    // key, and the size check below catches that. It also means each mirror lookup can find at
    // most one vertex.
    std::map<std::tuple<double, double, double>, int> index;
    for (int k = 0; k < 468; ++k)
        index[{m.x[k], m.y[k], m.z[k]}] = k;
    ASSERT_EQ(index.size(), 468u) << "two vertices share a position";
    int onPlane = 0;
    for (int k = 0; k < 468; ++k) {
        if (m.x[k] == 0.0) {
            ++onPlane;
            continue;
        }
        EXPECT_EQ(index.count({-m.x[k], m.y[k], m.z[k]}), 1u) << "vertex " << k << " has no mirror partner";
    }
    // With 28 vertices on the plane, the remaining 440 form 220 mirror pairs.
    EXPECT_EQ(onPlane, 28);
}

TEST(CanonicalFace, TriangleSurfaceShape)
{
    const ObjectMesh m = BuildPosRef();
    using Tri = std::array<int, 3>;
    std::vector<Tri> tris;
    for (std::size_t t = 0; t < 854; ++t)
        tris.push_back({m.cornerVertex[0][t], m.cornerVertex[1][t], m.cornerVertex[2][t]});

    // Corners ascending, rows strictly ascending (sorted, no duplicates).
    for (std::size_t t = 0; t < tris.size(); ++t) {
        // Corners must be ascending within each face, so every edge taken below is already keyed
        // as (smaller, larger) and the map needs no sorting of its own.
        EXPECT_LT(tris[t][0], tris[t][1]) << t;
        EXPECT_LT(tris[t][1], tris[t][2]) << t;
        if (t > 0) {
            // std::array compares lexicographically, so faces must be in strictly ascending order;
            // this rules out duplicates and makes the binary_search below valid.
            EXPECT_LT(tris[t - 1], tris[t]) << t;
        }
    }
    EXPECT_EQ(tris[0], (Tri{0, 11, 37}));
    EXPECT_EQ(tris[1], (Tri{0, 11, 267}));
    EXPECT_EQ(tris[2], (Tri{0, 37, 164}));
    EXPECT_EQ(tris[3], (Tri{0, 164, 267}));
    EXPECT_EQ(tris[850], (Tri{453, 464, 465}));
    EXPECT_EQ(tris[851], (Tri{457, 459, 461}));
    EXPECT_EQ(tris[852], (Tri{458, 459, 461}));
    EXPECT_EQ(tris[853], (Tri{458, 461, 462}));

    // Every vertex used, in 2 to 9 triangles.
    std::vector<int> uses(468, 0);
    for (const Tri& t : tris)
        for (int k : t)
            ++uses[k];
    for (int k = 0; k < 468; ++k) {
        EXPECT_GE(uses[k], 2) << "vertex " << k;
        EXPECT_LE(uses[k], 9) << "vertex " << k;
    }

    // 1322 edges: rims used once, the six edges of the two overlay triangles three times,
    // every other edge twice.
    std::map<std::pair<int, int>, int> edges;
    for (const Tri& t : tris) {
        // Worked count: 854 faces give 2562 edge uses. The rims use 88 edges once (16+16+20+36),
        // the 6 tripled edges take 18 uses, and the other (2562-88-18)/2 = 1228 edges are each
        // used twice, for 88+6+1228 = 1322 edges.
        ++edges[{t[0], t[1]}];
        ++edges[{t[1], t[2]}];
        ++edges[{t[0], t[2]}];
    }
    EXPECT_EQ(edges.size(), 1322u);
    std::set<std::pair<int, int>> tripled, expectedTripled;
    // Every edge of these two faces is shared by three faces, and no other edge may be.
    for (const Tri& t : {Tri{49, 64, 129}, Tri{279, 294, 358}}) {
        EXPECT_TRUE(std::binary_search(tris.begin(), tris.end(), t));
        expectedTripled.insert({{t[0], t[1]}, {t[1], t[2]}, {t[0], t[2]}});
    }
    std::map<int, std::vector<int>> rimNeighbours;
    for (const auto& [edge, count] : edges) {
        EXPECT_TRUE(count >= 1 && count <= 3) << edge.first << "-" << edge.second;
        if (count == 3)
            tripled.insert(edge);
        if (count == 1) {
            // An edge used once lies on a rim; each of its ends records the other, so the rims can
            // be walked as loops.
            rimNeighbours[edge.first].push_back(edge.second);
            rimNeighbours[edge.second].push_back(edge.first);
        }
    }
    EXPECT_EQ(tripled, expectedTripled);

    // The rims are four simple loops: eyes 16 and 16, mouth 20, outer edge 36.
    std::set<int> seen;
    std::vector<int> loopSizes;
    for (const auto& [start, neighbours] : rimNeighbours) {
        // Each rim vertex must have exactly two rim edges. A vertex with four, where two loops
        // touch, would make the walk ambiguous.
        ASSERT_EQ(neighbours.size(), 2u) << "rim vertex " << start << " is not on a simple loop";
        if (seen.count(start))
            continue;
        int size = 0, previous = -1, current = start;
        do {
            seen.insert(current);
            ++size;
            const auto& n = rimNeighbours[current];
            // The walk steps to whichever neighbour it did not just come from. On the first step
            // previous is -1, so it takes n[0].
            const int next = n[0] != previous ? n[0] : n[1];
            previous = current;
            current = next;
        } while (current != start && size <= 468);
        loopSizes.push_back(size);
    }
    std::sort(loopSizes.begin(), loopSizes.end());
    EXPECT_EQ(loopSizes, (std::vector<int>{16, 16, 20, 36}));
    // The outer rim runs through the sides of the face, 234 and 454.
    EXPECT_TRUE(rimNeighbours.count(234));
    EXPECT_TRUE(rimNeighbours.count(454));
}

// Each call must return its own mesh: writing into one result, including its name list, must not
// change another result or what a later call returns.
TEST(CanonicalFace, CallsGiveEqualIndependentMeshes)
{
    ObjectMesh a = BuildPosRef();
    const ObjectMesh b = BuildPosRef();
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.cornerVertex[0], b.cornerVertex[0]);
    a.x[0] = 100.0;
    a.cornerVertex[0][0] = 5;
    a.materialNames[0] = "Changed";
    const ObjectMesh c = BuildPosRef();
    EXPECT_EQ(b.x[0], 0.0);
    EXPECT_EQ(c.x[0], 0.0);
    EXPECT_EQ(c.cornerVertex[0][0], 0);
    EXPECT_EQ(c.materialNames[0], "Face");
}

}  // namespace
