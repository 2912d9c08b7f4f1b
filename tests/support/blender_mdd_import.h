// Blender's MDD importer (tests/scripts/mdd_blender_import.py) on a point cache written by the
// program: the script puts the cache onto a mesh and compares every frame's shape key with the
// positions expected of it.
#pragma once

#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/object_mesh.h"
#include "tests/support/outside_programs.h"

namespace testsupport {

// Runs the importer on `mdd` with the mesh of `vertices` (x, y, z of each vertex in turn) and
// the triangles of `triangles`, and `expected` (per frame, flattened like vertices), handed over
// in the JSON file `jsonPath`. True with the text after "MDD_REPORT " in `report` when the
// script printed its report line; everything Blender printed in `log`.
inline bool BlenderMddImport(const std::string& mdd, const std::vector<double>& vertices, const ObjectMesh& triangles,
                             const std::vector<std::vector<double>>& expected, const std::string& jsonPath,
                             std::string& report, std::string& log)
{
    const auto number = [](double v) {
        char buffer[64];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        return ec == std::errc() ? std::string(buffer, end) : std::string("0");
    };
    const auto list = [&](const double* values, size_t count) {
        std::string text = "[";
        for (size_t i = 0; i < count; ++i)
            text += (i ? ", " : "") + number(values[i]);
        return text + "]";
    };
    std::string json = "{\"vertices\": [";
    for (size_t i = 0; i + 2 < vertices.size(); i += 3)
        json += (i ? ", " : "") + list(&vertices[i], 3);
    json += "], \"faces\": [";
    for (size_t p = 0; p < triangles.PolygonCount(); ++p) {
        json += (p ? ", [" : "[") + std::to_string(triangles.cornerVertex[0][p]) + ", " +
                std::to_string(triangles.cornerVertex[1][p]) + ", " + std::to_string(triangles.cornerVertex[2][p]) +
                "]";
    }
    json += "], \"expected\": [";
    for (size_t k = 0; k < expected.size(); ++k)
        json += (k ? ", " : "") + list(expected[k].data(), expected[k].size());
    json += "]}";
    std::ofstream(jsonPath, std::ios::binary) << json;

    RunBlenderScript("mdd_blender_import.py", {mdd, jsonPath}, log);
    return ReportLine(log, "MDD_REPORT", report);
}

}  // namespace testsupport
