// "Save Transformed Obj" through the real main window into body models the fitting cannot
// use: a coordinate that is not a number (the message names the file and the line), and the
// human base mesh of assimp-testmodels as shipped, which has no face region on the canonical
// face (the fixed message, then why, with the measured distance). Nothing is written, and
// nothing reaches the log as well. The message boxes are let onto the screen and kept as
// screenshots (<build>/test-artifacts/app/save_transformed_refused_*.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program_globals.h"
#include "commands/save_transformed_obj.h"
#include "core/file_names.h"
#include "tests/app/main_window_support.h"
#include "tests/mesh/export_test_support.h"
#include "tests/support/log_catcher.h"
#include "widgets/popup_chooser.h"

namespace {

using apptest::DialogAnswers;
using apptest::MainWindow;
using apptest::ScratchFolder;

// The body-model list and the chooser as start-up makes them, with `paths` as the "obj"
// folder's models; the first one chosen.
void UseBodyModels(MyFrame* f, const std::vector<std::string>& paths)
{
    bodyModelPaths.Clear();
    f->bodyModelChooser->listWindow->items.Clear();
    for (const std::string& path : paths) {
        bodyModelPaths.Add(wxString::FromUTF8(path));
        f->bodyModelChooser->listWindow->items.Add(wxString::FromUTF8(FileNameOf(path)));
    }
    f->bodyModelChooser->count = static_cast<int>(paths.size());
    f->bodyModelChooser->chosenIndex = 0;
    f->bodyModelChooser->PutChosenText();
    f->bodyModelChooser->Refresh();
}

TEST(MainWindowBodyModels, ABodyModelItCannotUseIsRefusedOnScreenAndNothingIsWritten)
{
    ScratchFolder folder("refused-bodies");
    // The export tests' body with a vertex behind the face that is not a number.
    const std::string nanBody = folder.File("body_with_nan.obj");
    const size_t line = exporttest::WriteBodyWithVertexLine(nanBody, "v 0.25 nan -3");
    struct Row {
        std::string body, screenshot, message;
    };
    std::vector<Row> rows = {{nanBody, "save_transformed_refused_nan.png",
                              "Could not read the body model:\n\"" + nanBody + "\", line " + std::to_string(line) +
                                  ": the coordinate \"nan\" is not a finite number."}};
    const std::string human = folder.File("human.obj");
    if (exporttest::ExportHumanBaseMesh(human)) {
        rows.push_back({human, "save_transformed_refused_no_face_region.png",
                        std::string(kExportCorrelateFailedText) +
                            "\nThe body model has no face region that matches the program's face: half of the "
                            "face's 468 points lie "});
    }

    const wxArrayString startUpModels = bodyModelPaths;
    MainWindow window;
    MyFrame* f = window.frame;
    f->SetPosition(wxPoint(0, 0));
    window.Settle();
    // The pointer off the 3D view, so that the screenshots show no brush circle.
    RealMoveTo(f, f->GetClientSize().x - 10, f->GetClientSize().y - 10);
    apptest::PutMergedResultWithoutModels();
    testsupport::LogCatcher log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        UseBodyModels(f, {row.body});
        const std::string out = folder.File("out");
        std::filesystem::create_directories(out);
        DialogAnswers dialogs;
        dialogs.ChooseFile(out + "/head.obj");
        bool onScreen = false;
        dialogs.ShowOnScreen([&](wxDialog* box) {
            onScreen = true;
            Pump(200);
            apptest::KeepScreenshot(f, row.screenshot);
            apptest::EndNativeMessageBox(box, wxID_OK);
        });
        window.Click(idSaveTransformedObj);
        window.Settle();
        EXPECT_TRUE(onScreen);
        ASSERT_EQ(dialogs.Messages().size(), 1u);
        EXPECT_EQ(dialogs.Messages()[0].substr(0, row.message.size()), row.message);
        EXPECT_EQ(dialogs.shown.back().title, "Message");
        EXPECT_TRUE(exporttest::FolderListing(out).empty());
        EXPECT_EQ(dialogs.unexpected, 0);
    }
    wxLog::FlushActive();
    EXPECT_EQ(log.ErrorCount() + log.Count(wxLOG_Warning), 0u) << log.All();
    UseBodyModels(f, {});
    bodyModelPaths = startUpModels;
}

}  // namespace
