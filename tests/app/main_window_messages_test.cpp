// What a person reads in the real main window after a command went wrong for some of its
// images or files: every message about one image names its row and file (a snapshot by that
// word), with the real models on a portrait, a picture without a face and a snapshot; and the
// question before a save names a folder standing where a file should go as in the way instead
// of offering to replace it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/calculate_merge.h"
#include "tests/app/main_window_support.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/support/log_catcher.h"

namespace {

namespace fs = std::filesystem;
using apptest::DialogAnswers;
using apptest::HaveModels;
using apptest::MainWindow;
using apptest::ScratchFolder;

// A grey picture: a photograph without a face.
FIBITMAP* GreyPicture()
{
    InitFreeImage();
    FIBITMAP* grey = FreeImage_Allocate(320, 240, 24);
    RGBQUAD colour{128, 128, 128, 0};
    FreeImage_FillBackground(grey, &colour, 0);
    return grey;
}

// The texts the wx log took at message level (what the window shows in its message box).
std::vector<std::string> Messages(const testsupport::LogCatcher& log)
{
    std::vector<std::string> texts;
    for (const testsupport::LogCatcher::Record& r : log.records()) {
        if (r.level == wxLOG_Message)
            texts.push_back(r.text);
    }
    return texts;
}

TEST(MainWindowMessages, EachMessageNamesTheRowAndTheFileOfItsImage)
{
    if (!HaveModels())
        return;
    MainWindow window;
    MyFrame* f = window.frame;
    ScratchFolder folder("messages");
    const std::string blank = folder.File("blank_photo.jpg");
    {
        const BitmapPtr grey(GreyPicture());
        ASSERT_TRUE(FreeImage_Save(FIF_JPEG, grey.get(), blank.c_str(), 0));
    }
    DialogAnswers dialogs;

    // Row 1 the portrait, row 2 the picture without a face (both dropped), row 3 a frame the
    // video player handed over.
    apptest::DropPhotographs(f, {face_photos::kAstronaut, blank}, 2);
    wxCommandEvent snap(wxEVT_BUTTON, idVideoSnap);
    snap.SetClientData(GreyPicture());
    f->GetEventHandler()->ProcessEvent(snap);
    window.Settle();
    ASSERT_EQ(sourceImages.size(), 3u);
    const std::vector<std::string> named = {"Row 2, blank_photo.jpg: There is no face here",
                                            "Row 3, snapshot: There is no face here"};

    {
        testsupport::LogCatcher log;
        window.Click(idMatchAll);
        wxLog::FlushActive();
        EXPECT_EQ(Messages(log), named) << log.All();
        EXPECT_EQ(sourceImages[0]->face.VertexCount(), 468u);
    }
    {
        testsupport::LogCatcher log;
        MainWindow::ClickControl(sourceImages[1]->thumbnailButton);
        window.Click(idAddImageOrMatchCurrent);
        MainWindow::ClickControl(sourceImages[2]->thumbnailButton);
        window.Click(idRegenerateTexture);
        wxLog::FlushActive();
        EXPECT_EQ(Messages(log), named) << log.All();
    }
    {
        testsupport::LogCatcher log;
        window.Click(idCalculateMerge);
        wxLog::FlushActive();
        EXPECT_EQ(Messages(log), named) << "the re-bakes: " << log.All();
        EXPECT_EQ(ObjectResult.VertexCount(), 468u);
    }

    // The first row without a face: the merge's refusal names it.
    MainWindow::ClickControl(sourceImages[0]->removeButton);
    window.Settle();
    ASSERT_EQ(sourceImages.size(), 2u);
    dialogs.Press(wxID_OK);
    window.Click(idCalculateMerge);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0], "Row 1, blank_photo.jpg: " + std::string(kMergeUnmatchedText));
    EXPECT_EQ(dialogs.unexpected, 0);
}

// Save Individual Object where a folder has the name of one of its files: the question offers
// to replace only the file that exists and names the folder as in the way; after "yes" the
// error names the folder the files were to go to, and the folder is still there.
TEST(MainWindowMessages, AFolderInTheWayIsNamedAsSuchNotOfferedForReplacing)
{
    MainWindow window;
    MyFrame* f = window.frame;
    ScratchFolder folder("in-the-way");
    apptest::PutMatchedImageWithoutModels(f);
    std::ofstream(folder.File("TEX_face.png")) << "old";
    fs::create_directories(folder.path / "OBJ_face.obj");
    DialogAnswers dialogs;
    dialogs.ChooseFile(folder.File("face.png"));
    dialogs.Press(wxID_YES);
    dialogs.Press(wxID_OK);
    window.Click(idSaveIndividualObject);
    const std::vector<std::string> messages = dialogs.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string where = folder.path.string();
    EXPECT_EQ(messages[0], "These files exist already in " + where +
                               ":\nTEX_face.png\n\nThese folders are in the way in " + where +
                               ": files of these names cannot be written.\nOBJ_face.obj\n\nReplace the files?");
    EXPECT_EQ(dialogs.shown[1].title, "Replace Files");
    EXPECT_EQ(messages[1].rfind("Error writing in " + where + ":\nOBJ_face.obj: ", 0), 0u) << messages[1];
    EXPECT_TRUE(fs::is_directory(folder.path / "OBJ_face.obj"));
    EXPECT_TRUE(fs::is_regular_file(folder.path / "OBJ_face.mat"));
    EXPECT_EQ(dialogs.unexpected, 0);
}

}  // namespace
