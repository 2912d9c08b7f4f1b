// Wavefront OBJ reader for body models.
//
// Takes only what the fitting and the writers need: "v" positions, "vt" texture coordinates,
// "usemtl" material groups, and "f" triangles and quads. Everything else is skipped and
// nothing is validated (ReadBodyModel aside): a malformed number becomes its default (0 for a
// coordinate, -1 for an index) and the statement still counts.
//
// The result is in the zero-based convention of ObjectMesh:
//   x, y, z          one entry per "v", in file order (tokens after the third ignored)
//   u, v             one entry per "vt", in file order (not one per vertex)
//   cornerCount      3 or 4 per kept face; faces with other corner counts are dropped
//   cornerVertex[k]  file index - 1 when the file's index is > 0; 0 and negative (relative)
//                    indices are stored unchanged, unresolved; -1 when the field holds no
//                    integer; corner 3 of a triangle is -1
//   cornerUv[k]      the same for the texture-coordinate field; -1 where the corner names none
//   material         index into materialNames current at the face; -1 before any "usemtl"
//   materialNames    distinct names in order of their first "usemtl" (the name is the first
//                    token after the keyword)
//   hidden, facing   empty
// Indices are not compared with the counts read: consumers check their own use. Body models
// are read with ReadBodyModel, which does compare them.
//
// Text: a byte-order mark decides the encoding (UTF-8, UTF-16, UTF-32), else UTF-8, else
// ISO-8859-1; names come out in UTF-8. Lines end at CR LF, LF or CR. Keywords are
// case-sensitive; '#' starts a comment only as the first character of a line; numbers use
// '.' whatever the process locale.
#pragma once

#include <string>
#include <string_view>

#include "core/object_mesh.h"

// Reads the OBJ file at path (UTF-8). A file that cannot be opened, is not a regular file, is
// larger than kMaxTextFileBytes (core/text_file.h), does not decode in the encoding its
// byte-order mark names, or runs the program out of memory gives an empty mesh (all arrays
// empty); *error (when given) then holds a message naming the path and the cause, and is
// left untouched on success.
ObjectMesh ReadObj(const std::string& path, std::string* error = nullptr);

// Reads a body model as ReadObj does, except that relative (negative) face indices are
// resolved against the "v" and "vt" statements read before the face, as OBJ defines them, and
// that a model the fitting and the writers cannot use is refused:
//   - a "v" or "vt" coordinate that is not a finite number ("nan", "inf", any case) or lies
//     outside the range of a double ("1e400");
//   - a face (of 3 or 4 corners) whose vertex field holds no integer, is 0, counts back past
//     the first vertex or names a vertex past the file's last; the same for a non-empty
//     texture-coordinate field and the file's texture coordinates (forward references are
//     allowed: positive indices are compared with the whole file's counts).
// A refused model gives an empty mesh and *error = the quoted path, ", line <n>: " and what is
// wrong, for the first problem in file order. Unreadable files give what ReadObj gives.
ObjectMesh ReadBodyModel(const std::string& path, std::string* error = nullptr);

// Reads OBJ text already decoded to UTF-8 (one line or a whole file) into mesh, appending to
// what it holds. The current material starts at -1 for every call. Throws std::bad_alloc only.
void ParseObjText(std::string_view utf8Text, ObjectMesh& mesh);

// Decodes the bytes of an OBJ file as ReadObj does and parses them into a new mesh. Returns
// an empty mesh and sets *error when the bytes do not decode or memory runs out.
ObjectMesh ParseObjBytes(std::string_view bytes, std::string* error = nullptr);
