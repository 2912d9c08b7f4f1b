// Helpers for the merge, UV transfer and fitting tests: diagnostics capture, prepared
// faces and bodies made from the canonical face.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "core/object_mesh.h"
#include "mesh/canonical_face.h"
#include "tests/support/temp_dir.h"
#include "tests/support/log_catcher.h"

namespace fittest {

// Captures the fitting's diagnostic lines: statistics in Out(), warnings and failures in Err().
using testsupport::LogCatcher;

// A similarity transform written as axis-angle rotation (radians along the axis), scale and
// translation, for building targets of known transforms.
struct KnownSimilarity {
    cv::Vec3d axisAngle;
    double scale;
    cv::Vec3d translation;

    cv::Matx33d Rotation() const
    {
        cv::Matx33d r;
        cv::Rodrigues(axisAngle, r);
        return r;
    }
    cv::Point3d Apply(const cv::Point3d& p) const
    {
        const cv::Vec3d q = scale * (Rotation() * cv::Vec3d(p.x, p.y, p.z)) + translation;
        return {q[0], q[1], q[2]};
    }
};

// A body in the zero-based convention: the canonical face's vertices in the order
// permutation[i] = posref index of body vertex i, followed by `extra` vertices on a shell
// behind the face (at least 0.5 away from every canonical vertex), with the canonical
// triangles re-indexed and one quad per pair of extra vertices. Material 0 "Body" for the
// shell, 1 "Face" for the face triangles.
struct PreparedBody {
    ObjectMesh mesh;
    std::vector<int> bodyOfPosref;  // body vertex index of every posref vertex
};

inline PreparedBody MakeBody(unsigned seed, int extra)
{
    const ObjectMesh posref = BuildPosRef();
    const int m = int(posref.VertexCount());
    std::vector<int> order(static_cast<size_t>(m));
    for (int k = 0; k < m; ++k)
        order[size_t(k)] = k;
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);

    PreparedBody body;
    body.bodyOfPosref.assign(size_t(m), -1);
    for (int i = 0; i < m; ++i) {
        const int k = order[size_t(i)];
        body.mesh.x.push_back(posref.x[size_t(k)]);
        body.mesh.y.push_back(posref.y[size_t(k)]);
        body.mesh.z.push_back(posref.z[size_t(k)]);
        body.bodyOfPosref[size_t(k)] = i;
    }
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    std::uniform_real_distribution<double> height(-20.0, 20.0);
    for (int e = 0; e < extra; ++e) {
        const double a = angle(random);
        body.mesh.x.push_back(12.0 * std::cos(a));
        body.mesh.y.push_back(height(random));
        body.mesh.z.push_back(-6.0 + 12.0 * std::sin(a) * 0.5 - 3.0);
    }
    body.mesh.materialNames = {"Body", "Face"};
    for (size_t t = 0; t < posref.PolygonCount(); ++t) {
        body.mesh.cornerCount.push_back(3);
        for (int c = 0; c < 3; ++c) {
            body.mesh.cornerVertex[c].push_back(body.bodyOfPosref[size_t(posref.cornerVertex[c][t])]);
            body.mesh.cornerUv[c].push_back(-1);
        }
        body.mesh.cornerVertex[3].push_back(-1);
        body.mesh.cornerUv[3].push_back(-1);
        body.mesh.material.push_back(1);
    }
    for (int e = 0; e + 3 < extra; e += 4) {
        body.mesh.cornerCount.push_back(4);
        for (int c = 0; c < 4; ++c) {
            body.mesh.cornerVertex[c].push_back(m + e + c);
            body.mesh.cornerUv[c].push_back(-1);
        }
        body.mesh.material.push_back(0);
    }
    return body;
}

using TempFolder = testsupport::TempDir;

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A mesh of the points alone: vertices, no polygons.
inline ObjectMesh MeshOfPoints(const std::vector<cv::Point3d>& points)
{
    ObjectMesh mesh;
    for (const auto& p : points) {
        mesh.x.push_back(p.x);
        mesh.y.push_back(p.y);
        mesh.z.push_back(p.z);
    }
    return mesh;
}

}  // namespace fittest
