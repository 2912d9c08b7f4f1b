// A whole file as bytes, for the tests that check what was written byte for byte.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The whole contents of the file at path ("" when it cannot be read).
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace testsupport
