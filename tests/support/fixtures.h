// Fixtures that come from outside the test (staged models, Debian packages, programs such as
// Blender and Assimp): one way to ask for them. A missing one is a test failure that says what
// to install or stage, never a silent skip, so a broken set-up cannot pass as green.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// True when `program` is found on PATH; otherwise a test failure saying so.
inline bool RequireProgram(const std::string& program)
{
    const std::string command = "command -v '" + program + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0)
        return true;
    ADD_FAILURE() << "'" << program << "' is not on PATH: install it (tools/setup.sh packages test does)";
    return false;
}

// Leaves the test (a failure already recorded) when `program` is not on PATH.
#define REQUIRE_PROGRAM(program)                                                                                       \
    if (!testsupport::RequireProgram(program))                                                                         \
    return

// True when `path` exists; otherwise a test failure naming it and how to get it.
inline bool RequireFile(const std::string& path, const std::string& howToGet)
{
    if (std::filesystem::exists(path))
        return true;
    ADD_FAILURE() << path << " is missing: " << howToGet;
    return false;
}

}  // namespace testsupport
