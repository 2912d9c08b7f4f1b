// What the fuzz targets share: a scratch folder of their own in memory-backed storage, the
// bytes of one input written there as a file (the readers under test open files by path, as
// the program does), and quiet diagnostics.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// A folder for this process, made once and kept for its lifetime (libFuzzer ends a process
// with exit(), so nothing runs after the last input; the folder sits in /dev/shm when it
// exists and is named after the process id).
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        std::error_code ec;
        std::filesystem::path base =
            std::filesystem::exists("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::filesystem::path dir = base / ("tessavant-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir, ec);
        return dir.string();
    }();
    return folder;
}

// Writes data to <scratch>/<name> (replacing what was there) and returns the path; "" when
// the file cannot be written, which a target treats as nothing to test.
inline std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return {};
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok)
        return {};
    return path;
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
