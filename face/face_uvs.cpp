/*
 * Reads the texture table line by line and keeps only lines that start with two numbers, so an
 * entry's index counts accepted lines, not the file's lines.
 */
#include "face/face_uvs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

FaceUvTable LoadFaceUvs(const std::string& path, std::string* error)
{
    FaceUvTable table;
    if (error != nullptr)
        error->clear();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        if (error != nullptr)
            *error = "cannot read '" + path + "': it is a folder";
        return table;
    }
    // Cleared first, so a failed open names a system cause only when the open itself set one.
    errno = 0;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        if (error != nullptr)
            *error = "cannot open '" + path + "'" + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        return table;
    }
    file.imbue(std::locale::classic());
    std::istringstream numbers;
    numbers.imbue(std::locale::classic());
    std::string line;
    while (std::getline(file, line)) {
        // The previous line's extraction may have left eof or fail set, which would make every
        // later line fail.
        numbers.clear();
        numbers.str(line);
        double u = 0.0;
        double v = 0.0;
        if (numbers >> u >> v) {
            table.u.push_back(u);
            table.v.push_back(v);
        }
    }
    // A read error part-way through drops everything read so far rather than returning part of the
    // table.
    if (file.bad()) {
        if (error != nullptr)
            *error = "cannot read '" + path + "'";
        return FaceUvTable();
    }
    return table;
}
