// The main road through the real main window with the real models: three photographs of one
// person added by the file dialog and by a drop, one matched, all matched, weights painted and
// kept by Regenerate Texture, merged (screenshots at the smallest size and at 1600 x 1000),
// one face saved on its own, and the merged face saved into the sample body model; every file
// read back (FreeImage, our OBJ reader, Blender for the FBX).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "face/face_uvs.h"
#include "mesh/obj_reader.h"
#include "tests/app/main_window_support.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/json_reader.h"
#include "view3d/gl_canvas.h"
#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/popup_chooser.h"
#include "widgets/value_slider.h"

namespace {

namespace fs = std::filesystem;
using apptest::DialogAnswers;
using apptest::MainWindow;
using apptest::ScratchFolder;

bool HaveModels()
{
    for (const char* file : {"face_detection_short_range.onnx", "face_landmarker_Nx3x256x256.onnx",
                             "face_mesh_uvs.txt", "face_mesh_triangles.txt", "obj/human.obj"}) {
        if (!fs::exists(file)) {
            ADD_FAILURE() << file << " is not in the working folder: run tools/setup.sh models and stage build/bin";
            return false;
        }
    }
    return true;
}

// Where the screenshots are kept: <build>/test-artifacts/app.
fs::path ArtifactFolder()
{
    const fs::path folder = fs::path(TESSAVANT_BIN_DIR).parent_path() / "test-artifacts" / "app";
    fs::create_directories(folder);
    return folder;
}

// Blender's FBX importer on the file, through tests/scripts/fbx_report.py.
bool BlenderFbxReport(const std::string& path, testsupport::Json& report, std::string& log)
{
    int code = 0;
    log = fbxtest::RunCommand("blender -b --factory-startup -noaudio --python " +
                                  fbxtest::ShellQuote(std::string(TESSAVANT_SOURCE_DIR) + "/tests/scripts/fbx_report.py") +
                                  " -- " + fbxtest::ShellQuote(path) + " 2>&1",
                              code);
    const std::string marker = "\nFBX_REPORT ";
    const size_t at = log.rfind(marker);
    if (code != 0 || at == std::string::npos)
        return false;
    const size_t start = at + marker.size();
    return testsupport::ParseJson(log.substr(start, log.find('\n', start) - start), report) && !report.Has("error");
}

unsigned Width(FIBITMAP* bitmap)
{
    return bitmap ? FreeImage_GetWidth(bitmap) : 0u;
}

void ChooseTextureSize(MainWindow& window, int item)
{
    window.frame->textureSizeChooser->chosenIndex = item;
    wxCommandEvent pick(wxEVT_COMBOBOX, idTextureSizeChooser);
    window.frame->GetEventHandler()->ProcessEvent(pick);
}

// The window as the screen shows it, kept in the artefact folder. The window is moved to the
// screen's corner first: a window reaching past the screen cannot be read back.
void Screenshot(MainWindow& window, const wxSize& size, const std::string& name)
{
    window.frame->SetSize(wxRect(wxPoint(0, 0), size));
    window.Settle();
    // The pointer off the view, so that the brush circle is not drawn.
    const wxSize client = window.frame->GetClientSize();
    RealMoveTo(window.frame, client.x - 10, client.y - 10);
    window.frame->Refresh();
    window.frame->Update();
    window.frame->glCanvas->Render();
    window.Settle();
    const wxImage shot = CaptureWindow(window.frame);
    ASSERT_TRUE(shot.IsOk());
    const std::string path = (ArtifactFolder() / name).string();
    ASSERT_TRUE(SavePng(shot, path)) << path;
    std::printf("screenshot: %s\n", path.c_str());
}

TEST(MainWindowRoad, FromThreePhotographsToAnFbxInTheSampleBody)
{
    if (!HaveModels())
        return;
    MainWindow window;
    MyFrame* f = window.frame;
    ScratchFolder folder("road");
    const std::vector<std::string> photos = apptest::ThreePhotographs(folder);
    ASSERT_EQ(photos.size(), 3u);
    DialogAnswers dialogs;

    // Photographs in: one by the file dialog, two dropped on the strip.
    dialogs.ChooseFile(photos[0]);
    MainWindow::ClickControl(f->imageStrip->addButton);
    wxArrayString dropped;
    dropped.Add(wxString::FromUTF8(photos[1]));
    dropped.Add(wxString::FromUTF8(photos[2]));
    static_cast<wxFileDropTarget*>(f->imageStrip->GetDropTarget())->OnDropFiles(20, 20, dropped);
    window.Settle();
    ASSERT_EQ(sourceImages.size(), 3u);
    constexpr int kSide = 1024;
    ChooseTextureSize(window, 1);

    // Match Current on the selected image.
    MainWindow::ClickControl(sourceImages[0]->thumbnailButton);
    window.Click(idAddImageOrMatchCurrent);
    ASSERT_EQ(sourceImages[0]->face.VertexCount(), size_t(kFaceUvCount));
    EXPECT_EQ(Width(sourceImages[0]->texture), unsigned(kSide));
    EXPECT_EQ(sourceImages[1]->face.VertexCount(), 0u) << "only the current image";
    EXPECT_EQ(f->imageStrip->selectedRow, 0);

    // Match All: every face; the first image current.
    window.Click(idMatchAll);
    for (const SourceImage* record : sourceImages) {
        ASSERT_EQ(record->face.VertexCount(), size_t(kFaceUvCount)) << record->path;
        EXPECT_EQ(Width(record->texture), unsigned(kSide));
    }
    EXPECT_EQ(currentImage, 0);
    EXPECT_EQ(f->resultButton->selected, 0);

    // Weights painted on image 0 with the brush (a real drag over the face in the view, at
    // opacity 0.25) survive Regenerate Texture.
    f->opacitySlider->SetValue(0.25);
    wxCommandEvent opacity(MY_EVT_SLIDER_CHANGED, idOpacitySlider);
    f->GetEventHandler()->ProcessEvent(opacity);
    EXPECT_EQ(f->glCanvas->BrushOpacity(), 0.25);
    int strokes = 0;
    f->Bind(EVT_WEIGHT_STROKE, [&](wxCommandEvent&) { ++strokes; });
    const wxSize view = f->glCanvas->GetClientSize();
    RealMoveTo(f->glCanvas, view.x / 2 - 20, view.y / 2);
    RealLeftDown();
    for (int step = 1; step <= 8; ++step) {
        RealMoveTo(f->glCanvas, view.x / 2 - 20 + 5 * step, view.y / 2 + 2 * step);
        f->glCanvas->Render();
    }
    RealLeftUp();
    ASSERT_TRUE(WaitFor([&] { return strokes > 0; }, 3000)) << "the brush painted nothing";
    const std::vector<double> painted = sourceImages[0]->face.facing;
    const long paintedCount = std::count(painted.begin(), painted.end(), 0.25);
    EXPECT_GT(paintedCount, 0);
    window.Click(idRegenerateTexture);
    ASSERT_EQ(sourceImages[0]->face.VertexCount(), size_t(kFaceUvCount));
    EXPECT_EQ(sourceImages[0]->face.facing, painted);
    window.Click(idAddImageOrMatchCurrent);  // Match Current replaces them by the face's own
    EXPECT_LT(std::count(sourceImages[0]->face.facing.begin(), sourceImages[0]->face.facing.end(), 0.25),
              paintedCount);

    // Every photograph becomes a blend shape.
    for (SourceImage* record : sourceImages)
        MainWindow::ClickControl(record->blendSwitch);
    for (const SourceImage* record : sourceImages)
        EXPECT_EQ(record->blendState, 1);

    // Calculate Merge: the merged result is shown.
    window.Click(idCalculateMerge);
    EXPECT_TRUE(dialogs.Messages().empty());
    ASSERT_EQ(ObjectResult.VertexCount(), size_t(kFaceUvCount));
    ASSERT_NE(mergedTexture, nullptr);
    EXPECT_EQ(Width(mergedTexture), Width(sourceImages[0]->texture));
    EXPECT_EQ(FreeImage_GetImageType(mergedTexture), FIT_RGBAF);
    EXPECT_EQ(currentImage, kMergedResultImage);
    EXPECT_EQ(f->imageStrip->selectedRow, kMergedResultImage);
    EXPECT_EQ(f->resultButton->selected, 1);
    EXPECT_TRUE(f->resultButton->thumbnail.IsOk());

    Screenshot(window, wxSize(kMinFrameWidth, kMinFrameHeight), "main_window_merged_1280x800.png");
    Screenshot(window, wxSize(1600, 1000), "main_window_merged_1600x1000.png");

    // Selecting a row and pressing the result button shows the merged result again.
    MainWindow::ClickControl(sourceImages[1]->thumbnailButton);
    EXPECT_EQ(currentImage, 1);
    EXPECT_EQ(f->resultButton->selected, 0);
    window.Click(idResultButton);
    EXPECT_EQ(currentImage, kMergedResultImage);
    EXPECT_EQ(f->resultButton->selected, 1);

    // Save Individual Object of image 1: the name proposed is the photograph's.
    MainWindow::ClickControl(sourceImages[1]->thumbnailButton);
    dialogs.ChooseFile(folder.File("grace.final.png"));
    dialogs.Press(wxID_OK);
    window.Click(idSaveIndividualObject);
    ASSERT_GE(dialogs.shown.size(), 3u);
    const apptest::ShownDialog& saveDialog = dialogs.shown[dialogs.shown.size() - 2];
    EXPECT_EQ(saveDialog.message, "Save Object File");
    EXPECT_EQ(saveDialog.proposed, fs::path(photos[1]).stem().string());
    EXPECT_EQ(dialogs.Messages().back(), "Saved");
    EXPECT_FALSE(fs::exists(folder.File("grace.final.png"))) << "the chosen name itself is not written";
    FIBITMAP* png = FreeImage_Load(FIF_PNG, folder.File("TEX_grace.final.png").c_str(), 0);
    EXPECT_EQ(Width(png), unsigned(kSide));
    if (png)
        FreeImage_Unload(png);
    std::string error;
    const ObjectMesh saved = ReadObj(folder.File("OBJ_grace.final.obj"), &error);
    EXPECT_EQ(saved.VertexCount(), size_t(kFaceUvCount)) << error;
    EXPECT_TRUE(fs::exists(folder.File("OBJ_grace.final.mat")));

    // Saving again asks about the files it would replace; "No" writes nothing.
    const auto before = fs::last_write_time(folder.File("OBJ_grace.final.obj"));
    dialogs.ChooseFile(folder.File("grace.final.png"));
    dialogs.Press(wxID_NO);
    window.Click(idSaveIndividualObject);
    const apptest::ShownDialog& question = dialogs.shown.back();
    EXPECT_EQ(question.title, "Replace Files");
    EXPECT_NE(question.message.find("TEX_grace.final.png"), std::string::npos) << question.message;
    EXPECT_EQ(fs::last_write_time(folder.File("OBJ_grace.final.obj")), before);

    // Save Transformed Obj into the sample body.
    window.Click(idResultButton);
    fs::create_directories(folder.path / "out");
    dialogs.ChooseFile((folder.path / "out" / "head.obj").string());
    dialogs.Press(wxID_OK);
    window.Click(idSaveTransformedObj);
    EXPECT_EQ(dialogs.Messages().back(), "Saved successfully.");
    const fs::path out = folder.path / "out";
    for (const char* name : {"TEX_head.exr", "FBX_head.fbx", "OBJ_head.obj", "OBJ_head.mtl"})
        EXPECT_TRUE(fs::exists(out / name)) << name;
    FIBITMAP* exr = FreeImage_Load(FIF_EXR, (out / "TEX_head.exr").c_str(), 0);
    EXPECT_EQ(Width(exr), unsigned(kSide));
    if (exr)
        FreeImage_Unload(exr);
    const ObjectMesh body = ReadObj("obj/human.obj", &error);
    const ObjectMesh fitted = ReadObj((out / "OBJ_head.obj").string(), &error);
    EXPECT_EQ(fitted.VertexCount(), body.VertexCount()) << error;

    if (!testsupport::RequireProgram("blender"))
        return;
    testsupport::Json report;
    std::string log;
    ASSERT_TRUE(BlenderFbxReport((out / "FBX_head.fbx").string(), report, log)) << log;
    ASSERT_EQ(report["meshes"].size(), 1u) << log;
    const testsupport::Json& mesh = report["meshes"][size_t{0}];
    EXPECT_EQ(mesh["vertices"].number, double(body.VertexCount()));
    EXPECT_EQ(mesh["shape_keys"].size(), 3u);
}

}  // namespace
