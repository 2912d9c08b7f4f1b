// The name part of a path, as messages, material libraries and proposed file names use it.
//
// Paths are UTF-8 byte strings with '/' as the only folder separator (a backslash is an
// ordinary character of a name, as it is on Linux). Nothing here looks at the disk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The name of path without its folder: everything after the last '/', or the whole path when
// it has none ("/out/head.obj" -> "head.obj", "head" -> "head", "/out/" -> "", "" -> "").
std::string FileNameOf(const std::string& path);

// FileNameOf(path) without its last extension: the name up to its last '.', unless that dot
// is the name's first character ("/out/my.face.obj" -> "my.face", "/out/.obj" -> ".obj",
// "head." -> "head", "/o.d/x" -> "x", "" -> "").
std::string FileNameWithoutExtension(const std::string& path);

// Longest file name (the part after the last '/') a folder holds on Linux file systems, in bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

// The refusal of the paths whose file names are longer than kMaxFileNameBytes, as the save
// commands tell it before writing anything (the writers would refuse each with the system's
// "File name too long"): one line "NAME: File name too long (N bytes, at most 255)" per such
// path, in order, joined by line ends; NAME shown as its first and last 28 bytes around "..."
// (never inside a UTF-8 character) so that the message stays readable. "" when every name is
// short enough.
std::string FileNamesTooLongText(const std::vector<std::string>& paths);
