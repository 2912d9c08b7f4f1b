// The files of one photograph's face ("Save Individual Object", commands/save_individual_object.h,
// and tessavant-bench match): its baked texture as a PNG file and its face as a face OBJ with a
// ".mat" material file that names the PNG.
//
//   <folder>/TEX_<name>.png   the baked texture as FreeImage holds it
//   <folder>/OBJ_<name>.obj   the face (WriteFaceObj, mesh/face_obj_writer.h)
//   <folder>/OBJ_<name>.mat   its material; the texture map is the PNG's full path
//
// Every file is written whole through a temporary file that replaces the target. GUI-free.
#pragma once

#include <string>
#include <vector>

#include "core/image_io.h"
#include "core/object_mesh.h"

struct IndividualExportPaths {
    std::string texture;  // <folder>/TEX_<name>.png
    std::string base;     // <folder>/OBJ_<name>, without extension
    std::string obj;      // base + ".obj"
    std::string mat;      // base + ".mat"
};

// The paths for a folder and a name (both UTF-8; the name is used as given).
IndividualExportPaths MakeIndividualExportPaths(const std::string& folder, const std::string& name);

// Writes texture as a PNG file at path (UTF-8) through a temporary file. False with a message
// naming the path and the cause for a null texture, a texture PNG cannot hold, or a failed
// write; an existing file is then left as it was.
bool SaveTexturePng(FIBITMAP* texture, const std::string& path, std::string* error = nullptr);

// Writes the three files. face: one-based face of a photograph with vertices; texture: its
// baked texture. The texture and the face files are written independently. Returns true when
// all three were written; otherwise false with one line "<file name>: <cause>" per failed
// file in *error (the folder is the one the user chose).
bool WriteIndividualObject(const ObjectMesh& face, FIBITMAP* texture, const IndividualExportPaths& paths,
                           std::string* error = nullptr);
