// Shared by the bake tests: a mesh for the baker built vertex by vertex, and its bake.
#pragma once

#include <vector>

#include "face/bake_mapper.h"

namespace pipeline_test {

// A mesh for the baker: per-vertex source and target coordinates, weights, 1-based triangles.
struct BakeInput {
    std::vector<double> su, sv, tu, tv, w;
    std::vector<int> c0, c1, c2;

    int Vertex(double sourceU, double sourceV, double targetU, double targetV, double weight = 1.0)
    {
        su.push_back(sourceU);
        sv.push_back(sourceV);
        tu.push_back(targetU);
        tv.push_back(targetV);
        w.push_back(weight);
        return static_cast<int>(su.size());  // 1-based
    }
    void Triangle(int a, int b, int c)
    {
        c0.push_back(a);
        c1.push_back(b);
        c2.push_back(c);
    }
    // Two triangles covering the whole target square, sampling the whole photograph; with
    // flipV the photograph lands upside down.
    static BakeInput Square(bool flipV = false, double weight = 1.0)
    {
        BakeInput in;
        const auto tv = [&](double v) { return flipV ? 1.0 - v : v; };
        const int a = in.Vertex(0, 0, 0, tv(0), weight), b = in.Vertex(1, 0, 1, tv(0), weight);
        const int c = in.Vertex(1, 1, 1, tv(1), weight), d = in.Vertex(0, 1, 0, tv(1), weight);
        in.Triangle(a, b, c);
        in.Triangle(a, c, d);
        return in;
    }
    BitmapPtr Bake(FIBITMAP* photo, int width, int height, const LogSink& log = {}) const
    {
        BakeOptions options;
        options.source = photo;
        options.sourceU = &su;
        options.sourceV = &sv;
        options.targetU = &tu;
        options.targetV = &tv;
        options.weights = &w;
        options.corner[0] = &c0;
        options.corner[1] = &c1;
        options.corner[2] = &c2;
        options.width = width;
        options.height = height;
        options.log = log;
        return BakeMapper().Bake(options);
    }
};

}  // namespace pipeline_test
