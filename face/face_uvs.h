// The canonical texture-coordinate table of the face: u[i], v[i] is the (u, v) of face vertex i
// (landmark i), the layout every baked texture is made in. u = 0 is the first column of a
// texture, v = 0 its bottom row (FreeImage scanline 0). A usable table has one entry per face
// vertex (kFaceUvCount); other counts are accepted here and refused where baked.
#pragma once

#include <string>
#include <vector>

#include "face/face_mesh_constants.h"

constexpr int kFaceUvCount = face_mesh::kVertexCount;

// The table as read: u and v always have the same length.
struct FaceUvTable {
    std::vector<double> u;
    std::vector<double> v;
};

// The table file the program reads, by bare name from the working folder.
inline constexpr const char* kFaceUvTable = "face_mesh_uvs.txt";

// Reads the table file at path (narrow, normally the bare name "face_mesh_uvs.txt", resolved
// against the working directory).
// File: one vertex per line, u then v as decimal numbers separated by white space, read in the
// classic "C" locale whatever the process locale is (a point as decimal separator, exponent
// allowed); anything after the second number is ignored. A line that does not start with two
// numbers (blank, comment, one number, "u,v") is skipped and takes no vertex position.
// A file that cannot be opened or read gives an empty table and *error (when given) naming the
// path and the cause; otherwise *error is cleared. The entry count is not checked here.
FaceUvTable LoadFaceUvs(const std::string& path, std::string* error = nullptr);
