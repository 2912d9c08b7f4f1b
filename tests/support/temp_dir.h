// A fresh folder for one test: made with mkdtemp below the system's temporary folder (so test
// programs running side by side never share one), removed with everything in it at the end,
// also when the test took away its permissions.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

class TempDir {
public:
    // prefix: the start of the folder's name, to tell the folders of the test programs apart.
    explicit TempDir(const std::string& prefix = "tessavant-test")
    {
        const std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (const char* made = mkdtemp(buffer.data()))
            path_ = made;
        else
            ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
    }
    ~TempDir()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder.
    const std::filesystem::path& Path() const { return path_; }
    // The path of `name` (UTF-8, may hold sub-folders) inside the folder, as UTF-8 text.
    std::string File(const std::string& name) const { return (path_ / std::filesystem::u8path(name)).u8string(); }
    // Writes `bytes` as they are to the file `name` inside the folder; returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = File(name);
        std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
        out << bytes;
        if (!out)
            ADD_FAILURE() << "cannot write " << path;
        return path;
    }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
