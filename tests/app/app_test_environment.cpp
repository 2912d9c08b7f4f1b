// The app tests run as a user of their own: the test program's start (before the toolkit and
// any other thread) points HOME and XDG_CONFIG_HOME at empty folders of the program's own, and
// TESSAVANT_SETTINGS_DIR at a folder that holds a settings file with the default colours. So no
// test meets the first-start dialog unless it asks for it, no test writes beside the programs
// or into the person's home, and the toolkit and the program agree on the home folder, which
// GLib reads once. A test that needs another environment runs in a fresh copy of the program
// (tests/support/test_environment.h), which inherits this one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/settings_file.h"
#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;

// The folder that holds the program's user; empty in a fresh copy, which uses its program's.
fs::path programUserFolder;

void MakeProgramUser()
{
    std::string pattern = (fs::temp_directory_path() / "tessavant-app-user-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return;  // the tests that need the folders say so
    programUserFolder = pattern;
    for (const char* folder : {"home", "config", "settings"})
        fs::create_directories(programUserFolder / folder);
    ::setenv("HOME", (programUserFolder / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (programUserFolder / "config").c_str(), 1);
    ::setenv("TESSAVANT_SETTINGS_DIR", (programUserFolder / "settings").c_str(), 1);
}

[[maybe_unused]] const bool registered = testsupport::AtProgramStart(MakeProgramUser);

// The settings file is written once the settings are there to write, and the folders go at the
// end, by the program that made them.
class ProgramUserEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!programUserFolder.empty())
            std::ofstream(programUserFolder / "settings" / "wmE.ini", std::ios::binary)
                << FormatSettingsText(CurrentSettings());
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!programUserFolder.empty())
            fs::remove_all(programUserFolder, ignored);
    }
};

[[maybe_unused]] ::testing::Environment* const programUser =
    ::testing::AddGlobalTestEnvironment(new ProgramUserEnvironment);

}  // namespace
