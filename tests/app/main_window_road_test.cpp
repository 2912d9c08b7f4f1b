// The main road through the real main window with the real models: three pictures of one
// person's face (ThreePhotographs) added by the file dialog and by a drop, one matched, all matched, weights painted and
// kept by Regenerate Texture, merged at the size chosen then (screenshots at the smallest size
// and at 1600 x 1000, and of the second row selected: the README's picture),
// one face saved on its own, and the merged face saved into the sample body model; every file
// read back (FreeImage, our OBJ reader, Blender for the FBX). The video road: the player opened
// from the window, a frame snapped into a new row and matched, and a clip tracked to an MDD
// file that is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/progdlg.h>

#include "face/face_models.h"
#include "face/face_uvs.h"
#include "mesh/obj_reader.h"
#include "tests/app/main_window_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/json_reader.h"
#include "tests/support/outside_programs.h"
#include "tests/commands/track_support.h"
#include "video/player/video_player_dialog.h"
#include "view3d/gl_canvas.h"
#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/popup_chooser.h"
#include "widgets/value_slider.h"

namespace {

namespace fs = std::filesystem;
using apptest::DialogAnswers;
using apptest::HaveModels;
using apptest::KeepScreenshot;
using apptest::MainWindow;
using apptest::ScratchFolder;

// Blender's FBX importer on the file, through tests/scripts/fbx_report.py.
bool BlenderFbxReport(const std::string& path, testsupport::Json& report, std::string& log)
{
    return testsupport::BlenderReport("fbx_report.py", "FBX_REPORT", {path}, report, log);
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

// The main window as the screen shows it, kept in the artefact folder. The window is moved to the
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
    KeepScreenshot(window.frame, name);
}

TEST(MainWindowRoad, FromThreePhotographsToAnFbxInTheSampleBody)
{
    if (!HaveModels({"obj/human.obj"}))
        return;
    apptest::PhotographWindow opened("road");
    auto& [window, f, folder, photos] = opened;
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
    EXPECT_LT(std::count(sourceImages[0]->face.facing.begin(), sourceImages[0]->face.facing.end(), 0.25), paintedCount);

    // Every photograph becomes a blend shape.
    for (SourceImage* record : sourceImages)
        MainWindow::ClickControl(record->blendSwitch);
    for (const SourceImage* record : sourceImages)
        EXPECT_EQ(record->blendState, 1);

    // Calculate Merge: the merged result is shown. It bakes every texture again, at the size
    // chosen now: the program's first size, 2048, which the README's picture shows.
    ChooseTextureSize(window, 2);
    constexpr int kMergedSide = 2048;
    window.Click(idCalculateMerge);
    EXPECT_TRUE(dialogs.Messages().empty());
    ASSERT_EQ(ObjectResult.VertexCount(), size_t(kFaceUvCount));
    ASSERT_NE(mergedTexture, nullptr);
    for (const SourceImage* record : sourceImages)
        EXPECT_EQ(Width(record->texture), unsigned(kMergedSide));
    EXPECT_EQ(Width(mergedTexture), unsigned(kMergedSide));
    EXPECT_EQ(FreeImage_GetImageType(mergedTexture), FIT_RGBAF);
    EXPECT_EQ(currentImage, kMergedResultImage);
    EXPECT_EQ(f->imageStrip->selectedRow, kMergedResultImage);
    EXPECT_EQ(f->resultButton->selected, 1);
    ASSERT_TRUE(f->resultButton->thumbnail.IsOk());
    // The preview shows the merged texture as the view does (gamma-encoded), not tone-mapped:
    // the centre of the face has the display colour of the texture's centre.
    {
        const BitmapPtr display = GammaEncodedCopy(mergedTexture);
        ASSERT_NE(display, nullptr);
        const unsigned side = FreeImage_GetWidth(display.get());
        const wxImage preview = f->resultButton->thumbnail.ConvertToImage();
        double shown[3] = {0, 0, 0}, expected[3] = {0, 0, 0};
        int count = 0;
        for (int dy = -10; dy <= 10; ++dy) {
            for (int dx = -10; dx <= 10; ++dx) {
                const wxColour p = PixelOf(preview, 75 + dx, 75 + dy);
                shown[0] += p.Red();
                shown[1] += p.Green();
                shown[2] += p.Blue();
                // Preview row y is texture scan line side - 1 - y * side / 150.
                const unsigned x = unsigned((75 + dx) * side / 150), y = side - 1 - unsigned((75 + dy) * side / 150);
                const auto* line = reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(display.get(), y));
                expected[0] += 255.0 * std::clamp(line[x].red, 0.0f, 1.0f);
                expected[1] += 255.0 * std::clamp(line[x].green, 0.0f, 1.0f);
                expected[2] += 255.0 * std::clamp(line[x].blue, 0.0f, 1.0f);
                ++count;
            }
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(shown[c] / count, expected[c] / count, 8.0) << "channel " << c;
    }

    Screenshot(window, wxSize(kMinFrameWidth, kMinFrameHeight), "main_window_merged_1280x800.png");
    Screenshot(window, wxSize(1600, 1000), "main_window_merged_1600x1000.png");

    // Selecting a row and pressing the result button shows the merged result again. The window
    // with the second row selected is the README's picture (docs/main_window.png).
    MainWindow::ClickControl(sourceImages[1]->thumbnailButton);
    EXPECT_EQ(currentImage, 1);
    EXPECT_EQ(f->resultButton->selected, 0);
    Screenshot(window, wxSize(kMinFrameWidth, kMinFrameHeight), "main_window_merged_second_selected_1280x800.png");
    window.Click(idResultButton);
    EXPECT_EQ(currentImage, kMergedResultImage);
    EXPECT_EQ(f->resultButton->selected, 1);

    // Save Individual Object of image 1: the name proposed is the photograph's.
    MainWindow::ClickControl(sourceImages[1]->thumbnailButton);
    dialogs.ChooseFile(folder.File("closer.final.png"));
    dialogs.Press(wxID_OK);
    window.Click(idSaveIndividualObject);
    ASSERT_GE(dialogs.shown.size(), 3u);
    const apptest::ShownDialog& saveDialog = dialogs.shown[dialogs.shown.size() - 2];
    EXPECT_EQ(saveDialog.message, "Save Object File");
    EXPECT_EQ(saveDialog.proposed, fs::path(photos[1]).stem().string());
    EXPECT_EQ(dialogs.Messages().back(), "Saved");
    EXPECT_FALSE(fs::exists(folder.File("closer.final.png"))) << "the chosen name itself is not written";
    FIBITMAP* png = FreeImage_Load(FIF_PNG, folder.File("TEX_closer.final.png").c_str(), 0);
    EXPECT_EQ(Width(png), unsigned(kMergedSide));
    if (png)
        FreeImage_Unload(png);
    std::string error;
    const ObjectMesh saved = ReadObj(folder.File("OBJ_closer.final.obj"), &error);
    EXPECT_EQ(saved.VertexCount(), size_t(kFaceUvCount)) << error;
    EXPECT_TRUE(fs::exists(folder.File("OBJ_closer.final.mat")));

    // Saving again asks about the files it would replace; "No" writes nothing.
    const auto before = fs::last_write_time(folder.File("OBJ_closer.final.obj"));
    dialogs.ChooseFile(folder.File("closer.final.png"));
    dialogs.Press(wxID_NO);
    window.Click(idSaveIndividualObject);
    const apptest::ShownDialog& question = dialogs.shown.back();
    EXPECT_EQ(question.title, "Replace Files");
    EXPECT_NE(question.message.find("TEX_closer.final.png"), std::string::npos) << question.message;
    // The wording "Save Transformed Obj" uses too: the folder once, then the files by name.
    EXPECT_EQ(question.message,
              "These files exist already in " + folder.path.string() +
                  ":\nTEX_closer.final.png\nOBJ_closer.final.obj\nOBJ_closer.final.mat\n\nReplace them?");
    EXPECT_EQ(fs::last_write_time(folder.File("OBJ_closer.final.obj")), before);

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
    EXPECT_EQ(Width(exr), unsigned(kMergedSide));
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

// The photograph models open in the background while the window starts: windows closed at
// once (the first while its models may still be opening) close cleanly, and a Match Current
// right after a start gives the face and texture of the library's own match of the photograph,
// the sessions having been opened at most once for all of them (none when an earlier test of
// this process opened them).
TEST(MainWindowRoad, ModelsOpenInTheBackgroundWhileTheWindowStarts)
{
    if (!HaveModels({"obj/human.obj"}))
        return;
    const long long before = FaceModelsOpened();
    for (int i = 0; i < 3; ++i)
        MainWindow closedAtOnce;
    const long long afterStarts = FaceModelsOpened();
    EXPECT_LE(afterStarts - before, 1) << "opened at most once (by the first window), kept for the next ones";

    MainWindow window;
    ScratchFolder folder("warm");
    const std::vector<std::string> photos = apptest::ThreePhotographs(folder);
    ASSERT_FALSE(photos.empty());
    DialogAnswers dialogs;
    dialogs.ChooseFile(photos[0]);
    MainWindow::ClickControl(window.frame->imageStrip->addButton);
    window.Settle();
    ASSERT_EQ(sourceImages.size(), 1u);
    MainWindow::ClickControl(sourceImages[0]->thumbnailButton);
    window.Click(idAddImageOrMatchCurrent);
    const SourceImage& matched = *sourceImages[0];
    ASSERT_EQ(matched.face.VertexCount(), size_t(kFaceUvCount));
    ASSERT_NE(matched.texture, nullptr);
    EXPECT_EQ(FaceModelsOpened(), afterStarts) << "the match found the sessions open";

    SourceImage record;
    record.SetFromBitmap(matched.source, -1, -1);
    MatchSetup setup;
    setup.textureSize = window.frame->textureSizeSlider->value;
    setup.uvU = &faceUvU;
    setup.uvV = &faceUvV;
    MatchImage({&record}, 0, kMatchCurrent, setup);
    ASSERT_NE(record.texture, nullptr);
    EXPECT_TRUE(record.face.x == matched.face.x && record.face.y == matched.face.y && record.face.z == matched.face.z);
    EXPECT_TRUE(record.face.hidden == matched.face.hidden && record.face.facing == matched.face.facing);
    ASSERT_EQ(Width(record.texture), Width(matched.texture));
    const size_t bytes = size_t(FreeImage_GetPitch(record.texture)) * FreeImage_GetHeight(record.texture);
    EXPECT_EQ(std::memcmp(FreeImage_GetBits(record.texture), FreeImage_GetBits(matched.texture), bytes), 0);
    EXPECT_EQ(dialogs.unexpected, 0);
}

// The window's video road: "Open Video Player" with a face clip, a frame snapped into a new
// image row and matched like a photograph, then the rest of the clip tracked into an MDD file
// with the progress shown (the window keeps answering) and the file read back.
TEST(MainWindowRoad, FromAVideoToASnapshotRowAndAnMddPointCache)
{
    if (!HaveModels({"obj/human.obj"}))
        return;
    MainWindow window;
    MyFrame* f = window.frame;
    ScratchFolder folder("video");
    DialogAnswers dialogs;
    tracktest::FaceClip faceClip;
    faceClip.frames = 12;
    std::string error;
    const std::string clip = tracktest::MakeFaceClip(faceClip, &error);
    ASSERT_FALSE(clip.empty()) << error;

    dialogs.ChooseFile(clip);
    window.Click(idOpenVideo);
    VideoPlayerDialog* player = f->videoPlayer;
    ASSERT_TRUE(WaitFor([&] { return player->IsShownOnScreen(); }));
    ASSERT_TRUE(player->video.loaded);
    EXPECT_EQ(player->frameLabel->GetLabel(), "Frame 0 / 12");
    window.Settle();
    KeepScreenshot(player, "video_player_from_main_window.png");

    // Frame 2 snapped into a new row, holding exactly the frame the player shows; matched
    // like a photograph, it is the reference face the tracked frames are moved onto.
    MainWindow::RealClick(player->stepForwardButton);
    MainWindow::RealClick(player->stepForwardButton);
    ASSERT_EQ(player->video.currentFrame, 2);
    MainWindow::RealClick(player->snapButton);
    ASSERT_EQ(sourceImages.size(), 1u);
    SourceImage* snap = sourceImages[0];
    ASSERT_NE(snap->source, nullptr);
    const BitmapPtr shown = player->GetFrameBitmap();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(snap->source), FreeImage_GetWidth(shown.get()));
    EXPECT_EQ(FreeImage_GetHeight(snap->source), FreeImage_GetHeight(shown.get()));
    int differing = 0;
    for (unsigned y = 0; y < FreeImage_GetHeight(shown.get()); y += 7) {
        for (unsigned x = 0; x < FreeImage_GetWidth(shown.get()); x += 7) {
            RGBQUAD a{}, b{};
            FreeImage_GetPixelColor(snap->source, x, y, &a);
            FreeImage_GetPixelColor(shown.get(), x, y, &b);
            differing += a.rgbRed != b.rgbRed || a.rgbGreen != b.rgbGreen || a.rgbBlue != b.rgbBlue;
        }
    }
    EXPECT_EQ(differing, 0) << "the row holds the frame the player shows";
    ASSERT_TRUE(snap->thumbnail.IsOk());
    EXPECT_EQ(currentImage, kNoCurrentImage);
    MainWindow::ClickControl(snap->thumbnailButton);
    window.Click(idAddImageOrMatchCurrent);
    ASSERT_EQ(snap->face.VertexCount(), size_t(kFaceUvCount));
    ASSERT_NE(snap->texture, nullptr);

    // Track from frame 2 to the end. The progress dialog is up while the frames run, counting
    // the 10 frames to go, and the event loop keeps going (a timer fires inside the tracking).
    dialogs.ChooseFile(folder.File("take.mov"));
    bool sawProgress = false;
    int ticks = 0;
    std::vector<std::string> progressSeen;  // "<value>/<range> <message>" as the dialog showed it
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        for (wxWindow* top : wxTopLevelWindows) {
            auto* progress = dynamic_cast<wxProgressDialog*>(top);
            if (progress == nullptr || !top->IsShownOnScreen())
                continue;
            const std::string seen = std::to_string(progress->GetValue()) + "/" + std::to_string(progress->GetRange()) +
                                     " " + progress->GetMessage().utf8_string();
            if (progressSeen.empty() || progressSeen.back() != seen)
                progressSeen.push_back(seen);
            // Kept once the dialog has shown a few frames' progress.
            if (!sawProgress || ticks == 15)
                KeepScreenshot(top, "video_tracking_progress.png");
            sawProgress = true;
        }
    });
    watch.Start(20);
    MainWindow::RealClick(player->trackButton);
    watch.Stop();
    window.Settle();
    ASSERT_GE(dialogs.shown.size(), 2u);
    const apptest::ShownDialog& save = dialogs.shown.back();
    EXPECT_EQ(save.kind, "file");
    EXPECT_EQ(save.message, track_export::kDialogMessage);
    EXPECT_TRUE(save.style & wxFD_OVERWRITE_PROMPT);
    EXPECT_TRUE(sawProgress) << "no progress dialog while tracking (" << ticks << " timer ticks)";
    EXPECT_GT(ticks, 0) << "the event loop stood still while tracking";
    // Determinate: frame k + 1 of the 10 frames to go, at value k.
    for (const std::string& seen : progressSeen) {
        const size_t slash = seen.find('/'), space = seen.find(' ');
        const int value = std::stoi(seen.substr(0, slash));
        EXPECT_EQ(seen.substr(slash, space - slash), "/10") << seen;
        const std::string message = seen.substr(space + 1);
        if (message == track_export::kWritingProgressText) {
            EXPECT_EQ(value, 10) << seen;
        } else {
            EXPECT_EQ(message, "Frame " + std::to_string(value + 1) + " of 10") << seen;
        }
    }
    EXPECT_TRUE(dialogs.Messages().empty()) << dialogs.Messages().front();
    EXPECT_EQ(dialogs.unexpected, 0);

    const tracktest::MddFile mdd = tracktest::ReadMdd(folder.File("take.mdd"));
    ASSERT_TRUE(mdd.ok) << mdd.why;
    EXPECT_FALSE(fs::exists(folder.File("take.mov"))) << "only the MDD file is written";
    EXPECT_EQ(mdd.frames, 10);
    EXPECT_EQ(mdd.points, kFaceUvCount);
    ASSERT_EQ(mdd.times.size(), 10u);
    EXPECT_NEAR(mdd.times.front(), 2 / 25.0, 1e-6);
    EXPECT_NEAR(mdd.times.back(), 11 / 25.0, 1e-6);
    // Every frame's face moved onto the snapped face: same centroid and size.
    double reference[3] = {0, 0, 0};
    std::vector<float> snapPoints;
    for (size_t v = 0; v < snap->face.VertexCount(); ++v) {
        snapPoints.push_back(float(snap->face.x[v]));
        snapPoints.push_back(float(snap->face.y[v]));
        snapPoints.push_back(float(snap->face.z[v]));
    }
    double referenceExtent = 0;
    tracktest::FrameCentroidExtent(snapPoints, reference, referenceExtent);
    for (const std::vector<float>& frame : mdd.positions) {
        double centroid[3] = {0, 0, 0};
        double extent = 0;
        tracktest::FrameCentroidExtent(frame, centroid, extent);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(centroid[c], reference[c], 1e-3 * referenceExtent);
        EXPECT_NEAR(extent, referenceExtent, 1e-3 * referenceExtent);
    }
    // The player followed to the last frame, its slider too (the progress dialog had disabled
    // the player's window meanwhile).
    EXPECT_TRUE(player->video.atEnd);
    EXPECT_EQ(player->frameLabel->GetLabel(), "Frame 11 / 12");
    EXPECT_EQ(player->frameSlider->GetValue(), 11);
    EXPECT_TRUE(player->IsEnabled()) << "the progress dialog gave the window back";

    // Stopped with the progress dialog's Cancel: nothing is written, nothing is said.
    MainWindow::RealClick(player->stopButton);
    ASSERT_EQ(player->video.currentFrame, 0);
    dialogs.ChooseFile(folder.File("stopped.mov"));
    bool pressed = false;
    wxTimer stopper;
    stopper.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* progress = dynamic_cast<wxProgressDialog*>(top);
            wxWindow* cancel = progress ? progress->FindWindow(wxID_CANCEL) : nullptr;
            if (pressed || cancel == nullptr || !progress->IsShownOnScreen())
                continue;
            wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
            press.SetEventObject(cancel);
            cancel->GetEventHandler()->ProcessEvent(press);
            pressed = true;
        }
    });
    stopper.Start(20);
    MainWindow::RealClick(player->trackButton);
    stopper.Stop();
    window.Settle();
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(fs::exists(folder.File("stopped.mdd")));
    EXPECT_LT(player->video.currentFrame, 11) << "the tracking went on to the end";
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(dialogs.unexpected, 0);
    player->Close();
}

}  // namespace
