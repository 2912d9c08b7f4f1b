// The name part of a path, as messages, material libraries and proposed file names use it.
//
// Paths are UTF-8 byte strings with '/' as the only folder separator (a backslash is an
// ordinary character of a name, as it is on Linux). Nothing here looks at the disk.
#pragma once

#include <string>

// The name of path without its folder: everything after the last '/', or the whole path when
// it has none ("/out/head.obj" -> "head.obj", "head" -> "head", "/out/" -> "", "" -> "").
std::string FileNameOf(const std::string& path);

// FileNameOf(path) without its last extension: the name up to its last '.', unless that dot
// is the name's first character ("/out/my.face.obj" -> "my.face", "/out/.obj" -> ".obj",
// "head." -> "head", "/o.d/x" -> "x", "" -> "").
std::string FileNameWithoutExtension(const std::string& path);
