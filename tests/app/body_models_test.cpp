// The body-model list made at start-up from the "obj" folder beside the program.
#include "app/program_globals.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TempFolder = testsupport::TempDir;

// Reduces the paths to file names and sorts them, so the comparison does not depend on the order
// in which ListBodyModels returns them.
std::vector<std::string> Names(const wxArrayString& paths)
{
    std::vector<std::string> names;
    for (const wxString& p : paths)
        names.push_back(fs::path(p.utf8_string()).filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(BodyModels, FilesEndingInObjOfAnyCaseAreListedAndNothingElse)
{
    TempFolder obj;
    std::ofstream(obj.Path() / "a.obj") << "v 0 0 0\n";
    std::ofstream(obj.Path() / "B.OBJ") << "v 0 0 0\n";
    std::ofstream(obj.Path() / "d.txt") << "text\n";
    // The hidden file, the text file and a folder named c.obj with its own inner OBJ are all
    // expected to be left out, so matching is by extension in any case, on files only, without
    // descending.
    std::ofstream(obj.Path() / ".hidden.obj") << "v 0 0 0\n";
    fs::create_directories(obj.Path() / "c.obj");
    std::ofstream(obj.Path() / "c.obj" / "inner.obj") << "v 0 0 0\n";

    const wxArrayString paths = ListBodyModels(wxString::FromUTF8(obj.Path().string()));
    EXPECT_EQ(Names(paths), (std::vector<std::string>{"B.OBJ", "a.obj"}));
    for (const wxString& p : paths)
        EXPECT_TRUE(fs::path(p.utf8_string()).is_absolute()) << p;
}

TEST(BodyModels, MissingFolderGivesAnEmptyList)
{
    // A folder that does not exist is expected to give an empty list rather than an error.
    EXPECT_TRUE(ListBodyModels("/nonexistent/tessavant/obj").empty());
}
