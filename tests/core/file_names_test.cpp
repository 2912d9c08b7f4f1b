// The name part of a path: folder cut at the last '/', extension cut at the name's last dot
// unless the name starts with it.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include <filesystem>
#include <string>

#include "core/file_names.h"

namespace {

namespace fs = std::filesystem;

struct NameCase {
    const char* path;
    const char* name;              // FileNameOf
    const char* withoutExtension;  // FileNameWithoutExtension
};

const NameCase kNameCases[] = {
    {"/out/head.obj", "head.obj", "head"},
    {"head.obj", "head.obj", "head"},
    {"head", "head", "head"},
    {"/out/my.face.obj", "my.face.obj", "my.face"},
    {"/o.d/x", "x", "x"},           // a dot in a folder starts no extension
    {"/out/.obj", ".obj", ".obj"},  // a leading dot neither
    {"/out/.face.obj", ".face.obj", ".face"},
    {"/out/head.", "head.", "head"},
    {"/out/", "", ""},
    {"/", "", ""},
    {"", "", ""},
    {"//server/x.png", "x.png", "x"},
    {"a/b/../c.d.e", "c.d.e", "c.d"},
    {"C:\\photos\\front.jpg", "C:\\photos\\front.jpg", "C:\\photos\\front"},  // a backslash is a character
    {"/photos/a\\b.jpg", "a\\b.jpg", "a\\b"},
    {"/photos/Fläche.jpg", "Fläche.jpg", "Fläche"},
    {"/photos/front smile.tif", "front smile.tif", "front smile"},
};

TEST(FileNames, NameAndNameWithoutExtensionOfEveryKindOfPath)
{
    for (const NameCase& c : kNameCases) {
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(FileNameWithoutExtension(c.path), c.withoutExtension) << c.path;
    }
}

// The callers took these names from the toolkit's and the standard library's path types before;
// both agree with the helpers for every path that can name a file.
TEST(FileNames, AgreeWithTheToolkitAndTheStandardLibraryOnFilePaths)
{
    for (const NameCase& c : kNameCases) {
        const std::string path = c.path;
        EXPECT_EQ(FileNameOf(path), fs::u8path(path).filename().u8string()) << path;
        const wxFileName wx(wxString::FromUTF8(path));
        EXPECT_EQ(FileNameOf(path), wx.GetFullName().utf8_string()) << path;
        EXPECT_EQ(FileNameWithoutExtension(path), wx.GetName().utf8_string()) << path;
        if (!FileNameOf(path).empty()) {
            EXPECT_EQ(FileNameWithoutExtension(path), fs::u8path(path).stem().u8string()) << path;
        }
    }
}

}  // namespace
