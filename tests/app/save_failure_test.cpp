// Saving into a folder nobody may write into (/proc) through the real main window: each save
// command says so once, in its own message box ("Error writing in /proc:", then every file by its own
// name with its own cause), and nothing reaches the log, whose window would say it a second
// time. The message box of "Save Transformed Obj" is let onto the screen and kept as a
// screenshot (<build>/test-artifacts/app/save_transformed_unwritable_folder.png).
#include <gtest/gtest.h>

#include <string>

#include "tests/app/main_window_support.h"
#include "tests/support/log_catcher.h"

namespace {

using apptest::DialogAnswers;
using apptest::MainWindow;

TEST(MainWindowSaveFailures, AnUnwritableFolderIsToldOnceByEachSaveCommand)
{
    MainWindow window;
    MyFrame* f = window.frame;
    f->SetPosition(wxPoint(0, 0));
    window.Settle();
    // The pointer off the 3D view, so that the screenshot shows no brush circle.
    RealMoveTo(f, f->GetClientSize().x - 10, f->GetClientSize().y - 10);
    testsupport::LogCatcher log;
    DialogAnswers dialogs;

    // Save Individual Object.
    apptest::PutMatchedImageWithoutModels(f);
    dialogs.ChooseFile("/proc/face.png");
    dialogs.Press(wxID_OK);
    window.Click(idSaveIndividualObject);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0], "Error writing in /proc:\n"
                                     "TEX_face.png: files cannot be created in this folder\n"
                                     "OBJ_face.obj: files cannot be created in this folder\n"
                                     "OBJ_face.mat: files cannot be created in this folder");
    EXPECT_EQ(dialogs.shown.back().title, "Message");

    // Save Transformed Obj, its message box on the screen.
    apptest::PutMergedResultWithoutModels();
    const std::string expected = "Error writing in /proc:\n"
                                 "TEX_head.exr: files cannot be created in this folder\n"
                                 "FBX_head.fbx: files cannot be created in this folder\n"
                                 "OBJ_head.obj: its material file OBJ_head.mtl could not be written "
                                 "(files cannot be created in this folder)\n"
                                 "OBJ_head.mtl: files cannot be created in this folder";
    dialogs.ChooseFile("/proc/head.obj");
    bool onScreen = false;
    dialogs.ShowOnScreen([&](wxDialog* box) {
        onScreen = true;
        Pump(200);
        apptest::KeepScreenshot(f, "save_transformed_unwritable_folder.png");
        apptest::EndNativeMessageBox(box, wxID_OK);
    });
    window.Click(idSaveTransformedObj);
    window.Settle();
    EXPECT_TRUE(onScreen);
    ASSERT_EQ(dialogs.Messages().size(), 2u);
    EXPECT_EQ(dialogs.Messages()[1], expected);
    EXPECT_EQ(dialogs.shown.back().title, "Message");

    // Neither failure went to the log as well.
    wxLog::FlushActive();
    EXPECT_EQ(log.ErrorCount() + log.Count(wxLOG_Warning), 0u) << log.All();
    EXPECT_EQ(dialogs.unexpected, 0);
}

}  // namespace
