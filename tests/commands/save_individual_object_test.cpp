// "Save Individual Object" as a command: what it does for every state of the current image,
// the save dialog it asks, the one replace-files question (its wording is the one both save
// commands use), and the report it returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/replace_files.h"
#include "commands/save_individual_object.h"
#include "core/image_io.h"
#include "mesh/obj_reader.h"
#include "tests/support/recording_ui.h"
#include "tests/support/one_triangle_face.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Outcome = CommandReport::Outcome;
using testsupport::RecordingUi;

std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's state with one matched photograph as the current image.
struct OneImage {
    SourceImage record;
    std::vector<SourceImage*> images{&record};
    int currentImage = 0;
    std::vector<double> uvs;
    FIBITMAP* merged = nullptr;
    ObjectMesh result;
    testsupport::TempDir dir{"tessavant-individual"};
    RecordingUi ui;

    OneImage()
    {
        InitFreeImage();
        record.path = "/photos/portrait.v2.jpg";
        record.face = testsupport::OneTriangleFace();
        record.texture = FreeImage_Allocate(8, 8, 32);
    }
    CommandReport Save()
    {
        CommandState state{images, currentImage, uvs, uvs, merged, result};
        return SaveIndividualObject(state, ui);
    }
    std::string File(const std::string& name) const { return (dir.Path() / name).string(); }
};

// Nothing current, or nothing to save: no dialog, nothing written.
TEST(SaveIndividualObjectCommand, DoesNothingWithoutAFaceToSave)
{
    struct Case {
        const char* what;
        int currentImage;
        bool face, texture;
        std::vector<std::string> told;
    };
    const std::vector<std::string> none, nothingToSave{kIndividualNothingToSaveText};
    const Case cases[] = {
        {"no current image", kNoCurrentImage, true, true, none},
        {"the merged result shown", kMergedResultImage, true, true, none},
        {"an index past the list", 1, true, true, none},
        {"no face", 0, false, true, nothingToSave},
        {"no baked texture", 0, true, false, nothingToSave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneImage s;
        s.currentImage = c.currentImage;
        if (!c.face)
            s.record.face.Clear();
        if (!c.texture) {
            FreeImage_Unload(s.record.texture);
            s.record.texture = nullptr;
        }
        s.ui.savePath = s.File("face");
        const CommandReport report = s.Save();
        EXPECT_EQ(report.outcome, Outcome::NotRun);
        EXPECT_EQ(s.ui.TextsTold(), c.told);
        EXPECT_EQ(report.message, c.told.empty() ? "" : c.told[0]);
        EXPECT_TRUE(s.ui.saveQuestions.empty());
        EXPECT_TRUE(fs::is_empty(s.dir.Path()));
    }
}

// The dialog proposes the photograph's name; the three files go beside the chosen name, which
// itself is not written; "Saved" is told. Cancelling the dialog writes nothing.
TEST(SaveIndividualObjectCommand, WritesTheThreeFilesBesideTheChosenName)
{
    OneImage s;
    const CommandReport cancelled = s.Save();
    EXPECT_EQ(cancelled.outcome, Outcome::NotRun);
    EXPECT_TRUE(s.ui.told.empty());
    EXPECT_TRUE(fs::is_empty(s.dir.Path()));

    s.ui = RecordingUi();
    s.ui.savePath = s.File("head.final.png");
    const CommandReport report = s.Save();
    ASSERT_EQ(s.ui.saveQuestions.size(), 1u);
    EXPECT_EQ(s.ui.saveQuestions[0].title, "Save Object File");
    EXPECT_EQ(s.ui.saveQuestions[0].defaultName, "portrait.v2");
    EXPECT_EQ(s.ui.saveQuestions[0].wildcard, "all files (*.*)|*.*");
    EXPECT_FALSE(s.ui.saveQuestions[0].confirmOverwrite);
    EXPECT_EQ(report.outcome, Outcome::Done);
    EXPECT_EQ(s.ui.TextsTold(), std::vector<std::string>{"Saved"});
    EXPECT_EQ(s.ui.told[0].caption, "Message");
    EXPECT_EQ(report.message, "Saved");
    EXPECT_TRUE(s.ui.asked.empty());
    EXPECT_FALSE(fs::exists(s.File("head.final.png")));
    EXPECT_TRUE(fs::exists(s.File("TEX_head.final.png")));
    EXPECT_EQ(ReadObj(s.File("OBJ_head.final.obj")).VertexCount(), 3u);
    EXPECT_TRUE(fs::exists(s.File("OBJ_head.final.mat")));
}

// Files there already: the one question names the folder once and each file by its name; "no"
// keeps them as they are, "yes" replaces them.
TEST(SaveIndividualObjectCommand, AsksBeforeReplacingFilesAndNoKeepsThem)
{
    OneImage s;
    {
        std::ofstream(s.File("OBJ_face.obj")) << "old\n";
    }
    {
        std::ofstream(s.File("TEX_face.png")) << "old\n";
    }
    s.ui.savePath = s.File("face");
    s.ui.answer = false;
    const CommandReport declined = s.Save();
    EXPECT_EQ(declined.outcome, Outcome::Declined);
    ASSERT_EQ(s.ui.asked.size(), 1u);
    EXPECT_EQ(s.ui.asked[0].second, "Replace Files");
    EXPECT_EQ(s.ui.asked[0].first, "These files exist already in " + s.dir.Path().string() +
                                       ":\nTEX_face.png\nOBJ_face.obj\n\nReplace them?");
    EXPECT_TRUE(s.ui.told.empty());
    EXPECT_FALSE(fs::exists(s.File("OBJ_face.mat")));
    EXPECT_EQ(Text(s.File("OBJ_face.obj")), "old\n");
    EXPECT_EQ(Text(s.File("TEX_face.png")), "old\n");

    s.ui.answer = true;
    s.ui.told.clear();
    EXPECT_EQ(s.Save().outcome, Outcome::Done);
    EXPECT_EQ(ReadObj(s.File("OBJ_face.obj")).VertexCount(), 3u);
}

// Files that cannot be written: one message naming each with its cause, the report says so.
TEST(SaveIndividualObjectCommand, AnUnwritableFolderIsToldOnceWithEachFile)
{
    OneImage s;
    s.ui.savePath = "/proc/face.png";
    const CommandReport report = s.Save();
    EXPECT_EQ(report.outcome, Outcome::PartlyDone);
    ASSERT_EQ(s.ui.told.size(), 1u);
    EXPECT_EQ(s.ui.told[0].text, "Error writing in /proc:\n"
                                 "TEX_face.png: files cannot be created in this folder\n"
                                 "OBJ_face.obj: files cannot be created in this folder\n"
                                 "OBJ_face.mat: files cannot be created in this folder");
    EXPECT_EQ(s.ui.told[0].severity, CommandUi::Severity::Error);
    EXPECT_EQ(report.message, s.ui.told[0].text);
}

// A name too long for the file names: refused before anything is written, each file named in
// short with its length, not cut.
TEST(SaveIndividualObjectCommand, ANameTooLongForTheFileNamesIsRefused)
{
    OneImage s;
    s.ui.savePath = s.File(std::string(252, 'f') + ".png");
    const CommandReport report = s.Save();
    EXPECT_EQ(report.outcome, Outcome::Refused);
    const std::string shown = std::string(24, 'f') + "..." + std::string(24, 'f');
    ASSERT_EQ(s.ui.told.size(), 1u);
    EXPECT_EQ(s.ui.told[0].text, "Error writing:\n"
                                 "TEX_" +
                                     shown +
                                     ".png: File name too long (260 bytes, at most 255)\n"
                                     "OBJ_" +
                                     shown +
                                     ".obj: File name too long (260 bytes, at most 255)\n"
                                     "OBJ_" +
                                     shown + ".mat: File name too long (260 bytes, at most 255)");
    EXPECT_EQ(s.ui.told[0].severity, CommandUi::Severity::Error);
    EXPECT_TRUE(fs::is_empty(s.dir.Path()));
}

// The question itself: nothing there asks nothing; the files that exist are named in order.
TEST(ReplaceFilesQuestion, NamesTheFolderOnceAndTheFilesThatExist)
{
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    const std::string a = folder + "/a", b = folder + "/b", c = folder + "/c";
    RecordingUi ui;
    EXPECT_TRUE(AskToReplaceFiles(ui, folder, {a, b, c}));
    EXPECT_TRUE(ui.asked.empty());
    {
        std::ofstream(c) << "c";
    }
    {
        std::ofstream(a) << "a";
    }
    ui.answer = false;
    EXPECT_FALSE(AskToReplaceFiles(ui, folder, {a, b, c}));
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].first, "These files exist already in " + folder + ":\na\nc\n\nReplace them?");
    EXPECT_EQ(ui.asked[0].second, "Replace Files");
    ui.answer = true;
    EXPECT_TRUE(AskToReplaceFiles(ui, folder, {a, b, c}));
}

// A folder (or a link to one) where a file should go cannot be replaced: the question names it
// as in the way, apart from the files it offers to replace, and asks about writing the rest.
// When every name is taken by a folder, nothing is asked: the user is told and nothing is written.
TEST(ReplaceFilesQuestion, FoldersInTheWayAreNamedApartAndNotOfferedForReplacing)
{
    struct Case {
        const char* what;
        std::vector<std::string> files, folders, links;  // what stands at a, b, c beforehand
        std::string question;                            // "" = nothing asked
        std::string told;                                // "" = nothing told
        bool result;                                     // with the answer yes
    };
    const std::string inTheWay = "These folders are in the way in FOLDER: files of these names cannot be written.";
    const Case cases[] = {
        {"a file and a folder",
         {"a"},
         {"b"},
         {},
         "These files exist already in FOLDER:\na\n\n" + inTheWay + "\nb\n\nReplace the files?",
         "",
         true},
        {"a folder and a link to one", {}, {"a", "x"}, {"c"}, inTheWay + "\na\nc\n\nWrite the other files?", "", true},
        {"every name a folder", {}, {"a", "b", "c"}, {}, "", inTheWay + "\na\nb\nc\n\nNothing is written.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string folder = dir.Path().string();
        const auto at = [&](const std::string& name) { return folder + "/" + name; };
        for (const std::string& name : c.files)
            std::ofstream(at(name)) << name;
        for (const std::string& name : c.folders)
            fs::create_directories(at(name));
        for (const std::string& name : c.links)
            fs::create_directory_symlink(at("x"), at(name));
        const auto filled = [&](std::string text) {
            for (size_t p = text.find("FOLDER"); p != std::string::npos; p = text.find("FOLDER"))
                text.replace(p, 6, folder);
            return text;
        };
        RecordingUi ui;
        EXPECT_EQ(AskToReplaceFiles(ui, folder, {at("a"), at("b"), at("c")}), c.result);
        if (c.question.empty()) {
            EXPECT_TRUE(ui.asked.empty());
        } else {
            ASSERT_EQ(ui.asked.size(), 1u);
            EXPECT_EQ(ui.asked[0].first, filled(c.question));
            EXPECT_EQ(ui.asked[0].second, "Replace Files");
        }
        if (c.told.empty()) {
            EXPECT_TRUE(ui.told.empty());
        } else {
            ASSERT_EQ(ui.told.size(), 1u);
            EXPECT_EQ(ui.told[0].text, filled(c.told));
            EXPECT_EQ(ui.told[0].caption, "Replace Files");
            EXPECT_EQ(ui.told[0].severity, CommandUi::Severity::Warning);
        }
    }
}

}  // namespace
