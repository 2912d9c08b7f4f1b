// MyFrame: the processing commands: Match Current, Match All, Regenerate Texture, Calculate
// Merge, the result button, the texture size, the brush sliders and Open Video Player.
#include <exception>

#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "app/frame_ui.h"
#include "app/my_frame.h"
#include "app/program_state.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "face/face_match.h"
#include "face/texture_blend.h"
#include "mesh/face_merge.h"
#include "video/player/video_player_dialog.h"
#include "view3d/gl_canvas.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/popup_chooser.h"
#include "widgets/value_slider.h"

namespace {

// The videos the player opens. GTK matches patterns case-sensitively: both cases are listed;
// "*" is every file ("*.*" would hide names without a dot).
constexpr const char* kVideoWildcard =
    "Video files (*.mp4;*.mov;*.avi;*.mkv)|*.mp4;*.MP4;*.mov;*.MOV;*.avi;*.AVI;*.mkv;*.MKV|All files (*)|*";

}  // namespace

void MyFrame::MatchImage(int index, MatchMode mode)
{
    FrameUi ui(this, "Match", [this](int matched) { ShowMatchedImage(matched); });
    MatchImage(index, mode, ui);
}

MatchSetup MyFrame::MatchSetupFor(MatchMode mode, CommandUi& ui)
{
    MatchSetup setup;
    setup.textureSize = textureSizeSlider->value;
    setup.uvU = &faceUvU;
    setup.uvV = &faceUvV;
    if (mode != kMatchAll)
        setup.ui = &ui;
    return setup;
}

void MyFrame::MatchImage(int index, MatchMode mode, CommandUi& ui)
{
    ::MatchImage(sourceImages, index, mode, MatchSetupFor(mode, ui));
}

void MyFrame::ShowMatchedImage(int matched)
{
    imageStrip->SelectRow(matched);
    ShowCurrentTexture();
}

void MyFrame::AlignToReference(ObjectMesh& mesh, const ObjectMesh& reference)
{
    ::AlignToReference(mesh, reference);
}

BitmapPtr MyFrame::MergeTextures()
{
    return ::MergeTextures(sourceImages);
}

bool MyFrame::MergeFaces()
{
    FrameUi ui(this, "Calculate Merge");
    return ::MergeFaces(sourceImages, ObjectResult, ui);
}

void MyFrame::OnMatchCurrent(wxCommandEvent&)
{
    if (currentImage < 0 || currentImage >= static_cast<int>(sourceImages.size()))
        return;
    wxBusyCursor busy;
    Guarded("Match Current", [&] { MatchImage(currentImage, kMatchCurrent); });
}

void MyFrame::OnMatchAll(wxCommandEvent&)
{
    SyncRowSwitches();
    const int count = static_cast<int>(sourceImages.size());
    if (count == 0)
        return;
    wxBusyCursor busy;
    Guarded("Match All", [&] {
        FrameUi ui(this, "Match All");
        ::MatchAll(sourceImages, MatchSetupFor(kMatchAll, ui), ui);
    });
    ShowImage(0);
}

void MyFrame::OnRegenerateTexture(wxCommandEvent&)
{
    if (TextureSideFromValue(textureSizeSlider->value) < 1)
        return;
    if (currentImage < 0 || currentImage >= static_cast<int>(sourceImages.size()))
        return;
    wxBusyCursor busy;
    Guarded("Regenerate Texture", [&] { MatchImage(currentImage, kMatchRegenerate); });
}

void MyFrame::OnCalculateMerge(wxCommandEvent&)
{
    const int count = static_cast<int>(sourceImages.size());
    if (count == 0)
        return;
    wxBusyCursor busy;
    bool merged = false;
    Guarded("Calculate Merge", [&] {
        FrameUi ui(this, "Calculate Merge", [this](int matched) { ShowMatchedImage(matched); });
        MergeCommandSteps steps;
        steps.matchImage = [&](int index, MatchMode mode) { MatchImage(index, mode, ui); };
        steps.alignToReference = [this](ObjectMesh& mesh, const ObjectMesh& reference) {
            AlignToReference(mesh, reference);
        };
        merged = CalculateMerge(sourceImages, steps, ui, ObjectResult, mergedTexture);
    });
    if (!merged)
        return;
    // The preview shows the merged texture as the 3D view does: gamma-encoded for display.
    resultButton->SetImage(GammaEncodedCopy(mergedTexture).get(), 150, 150);
    resultButton->Refresh();
    ShowMergedResult();
}

void MyFrame::ShowMergedResult()
{
    currentImage = kMergedResultImage;
    imageStrip->SelectRow(kMergedResultImage);
    resultButton->selected = 1;
    resultButton->Refresh();
    glCanvas->UploadTexture(1, GammaEncodedCopy(mergedTexture).get());
    glCanvas->Refresh();
}

void MyFrame::OnResultButton(wxCommandEvent&)
{
    if (ObjectResult.VertexCount() == 0)
        return;
    ShowMergedResult();
}

void MyFrame::OnTextureSize(wxCommandEvent&)
{
    const int index = textureSizeChooser->chosenIndex;
    if (index < 0 || index >= static_cast<int>(std::size(kTextureSides)))
        return;
    textureSizeSlider->SetValue(kTextureSides[index]);
    textureSizeSlider2->SetValue(kTextureSides[index]);
}

void MyFrame::OnRadius(wxCommandEvent&)
{
    glCanvas->SetBrushRadius(radiusSlider->value);
}

void MyFrame::OnOpacity(wxCommandEvent&)
{
    glCanvas->SetBrushOpacity(opacitySlider->value);
}

void MyFrame::ON_OpenVideo(wxCommandEvent&)
{
    RememberingFileDialog dialog(this, FileDialogKind::Video, "Choose video", wxEmptyString, wxEmptyString,
                                 kVideoWildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = dialog.GetPath();
    bool loaded = false;
    {
        wxBusyCursor busy;
        Guarded("Open Video Player", [&] { loaded = videoPlayer->LoadVideo(path); });
    }
    if (!loaded)
        wxLogError("Could not open video:\n%s", path);
    videoPlayer->CentreOnScreen();
    videoPlayer->Show();
    videoPlayer->Raise();
}
