// Wavefront OBJ and MTL writers for meshes in the zero-based convention of ObjectMesh (body
// models, the canonical face). Faces in the one-based convention go to WriteFaceObj
// (mesh/face_obj_writer.h).
//
// Both files: UTF-8 without a byte-order mark, CR LF after every line (the last one too),
// numbers with '.' whatever the process locale, written whole through a temporary file that
// replaces the target (core/text_file.h), so a failed write leaves an existing file as it
// was. Failures return false and, when error is given, a message naming the path and the
// cause; nothing is logged.
#pragma once

#include <string>
#include <vector>

#include "core/object_mesh.h"

// Writes mesh as an OBJ file at objPath (UTF-8 path with its extension). When the mesh has
// material names, first writes their library beside it as NAME.mtl (NAME: objPath's file
// name without its extension) through WriteMtl(texturedMaterial, texturePath) and names it in
// an "mtllib" line; when that fails, returns false and leaves the OBJ alone, with the message
// "Could not write \"OBJ\": its material file NAME.mtl could not be written (CAUSE).".
//
// Lines, in order: ["mtllib NAME.mtl", ""], one "v %.17g %.17g %.17g" per entry of x (y, z
// taken as 0 past their ends), "", one "vt %.17g %.17g" per entry of u (v as 0 past its
// end), "", then per polygon a "usemtl <name>" line and an empty line whenever its material
// index changes to a valid one (-1 or an index past the names writes none), and its face line
// "f c0 c1 c2 [c3]" for 3 or 4 corners (other counts: no face line). A corner is "k+1" or
// "k+1/t+1" (t = cornerUv, -1 or absent: none); a negative or absent vertex index k gives an
// empty corner text. Reading the file back with ReadObj gives the same finite numbers bit
// for bit.
bool WriteObj(const std::string& objPath, const ObjectMesh& mesh, const std::string& texturedMaterial,
              const std::string& texturePath, std::string* error = nullptr);

// Writes a material library at mtlPath: per name, in order, "newmtl <name>", "Ka 0.800000
// 0.800000 0.800000", "Kd 0.800000 0.800000 0.800000", "Ks 0.000000 0.000000 0.000000",
// "Ns 10.000000", "illum 2", then "map_Kd <reference>" for every name equal to
// texturedMaterial (exact, case-sensitive) when texturePath is not empty, then an empty line.
// An empty name list gives an empty file. The reference is MtlTextureReference(texturePath,
// mtlPath).
bool WriteMtl(const std::string& mtlPath, const std::vector<std::string>& materialNames,
              const std::string& texturedMaterial, const std::string& texturePath, std::string* error = nullptr);

// The texture reference a library at mtlPath writes for texturePath: an absolute texturePath
// is made relative to the library's folder (both made absolute against the working folder,
// "." and ".." resolved by name, the shared leading folders dropped and one ".." put in front
// per remaining folder of the library); a relative one is kept; every backslash then becomes
// '/'. Empty for an empty texturePath. No environment variables or "~" are expanded.
std::string MtlTextureReference(const std::string& texturePath, const std::string& mtlPath);

// The library path WriteObj uses for objPath: objPath's folder, its file name without the
// extension (the part from the last dot on; a leading dot starts no extension), ".mtl".
std::string MtlPathForObj(const std::string& objPath);
