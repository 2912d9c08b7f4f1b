// The canonical texture-coordinate table of the face: faceUvU[i], faceUvV[i] is the (u, v) of
// face vertex i (landmark i), the layout every baked texture is made in. u = 0 is the first
// column of a texture, v = 0 its bottom row (FreeImage scanline 0). A usable table has one entry
// per face vertex (kFaceUvCount); other counts are accepted here and refused where baked.
#pragma once

#include <vector>

constexpr int kFaceUvCount = 468;

extern std::vector<double> faceUvU;
extern std::vector<double> faceUvV;

// Appends the entries of the table file at path (narrow, normally the bare name
// "face_mesh_uvs.txt", resolved against the working directory) to faceUvU and faceUvV.
// File: one vertex per line, u then v as decimal numbers separated by white space, read in the
// classic "C" locale whatever the process locale is (a point as decimal separator, exponent
// allowed); anything after the second number is ignored. A line that does not start with two
// numbers (blank, comment, one number, "u,v") is skipped and takes no vertex position. A file
// that cannot be opened adds nothing, without a message. The arrays are never cleared here, so
// they always have the same length.
void LoadFaceUvs(const char* path);
