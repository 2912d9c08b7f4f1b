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

// Names longer than 255 bytes are refused, each on a line of its own, shown by their first and
// last 28 bytes (never half a UTF-8 character); names up to 255 bytes pass.
TEST(FileNames, NamesTooLongAreRefusedShownInShort)
{
    const std::string e = "\xC3\xA9";  // two bytes
    EXPECT_EQ(FileNamesTooLongText({"/out/" + std::string(255, 'a'), "short.obj", ""}), "");
    EXPECT_EQ(FileNamesTooLongText({"/o/" + std::string(200, 'x') + "/a.obj", "a.obj"}), "") << "folders do not count";
    EXPECT_EQ(FileNamesTooLongText({"/out/" + std::string(256, 'a'), "/out/ok.png", std::string(300, 'b')}),
              std::string(28, 'a') + "..." + std::string(28, 'a') + ": File name too long (256 bytes, at most 255)\n" +
                  std::string(28, 'b') + "..." + std::string(28, 'b') +
                  ": File name too long (300 bytes, at most 255)");
    // A two-byte character across either cut is left out whole.
    const std::string name = std::string(27, 'c') + e + std::string(200, 'c') + e + std::string(27, 'c');
    EXPECT_EQ(FileNamesTooLongText({name}),
              std::string(27, 'c') + "..." + std::string(27, 'c') + ": File name too long (258 bytes, at most 255)");
}

}  // namespace
