// Every main window the app tests build reads its settings from a folder of the test program's
// own (TESSAVANT_SETTINGS_DIR) that holds a settings file with the default colours, so no test
// meets the first-start dialog unless it asks for it, and no test writes beside the programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/settings_file.h"

namespace {

class SettingsFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("tessavant-app-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "wmE.ini", std::ios::binary) << FormatSettingsText(CurrentSettings());
        setenv("TESSAVANT_SETTINGS_DIR", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

[[maybe_unused]] ::testing::Environment* const settingsFolder =
    ::testing::AddGlobalTestEnvironment(new SettingsFolderEnvironment);

}  // namespace
