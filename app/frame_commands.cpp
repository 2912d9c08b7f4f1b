// MyFrame: the processing commands: Match Current, Match All, Regenerate Texture, Calculate
// Merge, the result button, the texture size, the brush sliders and Open Video Player.
#include <exception>

#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "app/frame_ui.h"
#include "app/log_forwarding.h"
#include "app/my_frame.h"
#include "app/program_state.h"
#include "commands/calculate_merge.h"
#include "commands/match_commands.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "face/texture_blend.h"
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
    "Video files (*.mp4;*.mov;*.avi;*.mkv;*.webm)|*.mp4;*.MP4;*.mov;*.MOV;*.avi;*.AVI;*.mkv;*.MKV;*.webm;*.WEBM|"
    "All files (*)|*";

}  // namespace

void MyFrame::MatchImage(int index, MatchMode mode)
{
    FrameUi ui = MatchUi("Match");
    CommandState state = ProgramCommandState();
    MatchAndShow(state, index, mode, MatchSettings(), ui);
}

MatchSetup MyFrame::MatchSettings()
{
    MatchSetup setup;
    setup.textureSize = textureSizeSlider->value;
    return setup;
}

FrameUi MyFrame::MatchUi(const wxString& title)
{
    return FrameUi(this, title, [this](int matched) { ShowMatchedImage(matched); });
}

void MyFrame::ShowMatchedImage(int matched)
{
    // The new texture before the strip's repaint, which repaints the view too.
    ShowCurrentTexture();
    imageStrip->SelectRow(matched);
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
    CommandState state = ProgramCommandState();
    return MergeFacesOrTell(state, ui);
}

void MyFrame::OnMatchCurrent(wxCommandEvent&)
{
    wxBusyCursor busy;
    Guarded("Match Current", [&] {
        FrameUi ui = MatchUi("Match");
        CommandState state = ProgramCommandState();
        ::MatchCurrent(state, MatchSettings(), ui);
    });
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
        CommandState state = ProgramCommandState();
        ::MatchAll(state, MatchSettings(), ui);
    });
    ShowImage(0);
}

void MyFrame::OnRegenerateTexture(wxCommandEvent&)
{
    wxBusyCursor busy;
    Guarded("Regenerate Texture", [&] {
        FrameUi ui = MatchUi("Match");
        CommandState state = ProgramCommandState();
        ::RegenerateTexture(state, MatchSettings(), ui);
    });
}

void MyFrame::OnCalculateMerge(wxCommandEvent&)
{
    const int count = static_cast<int>(sourceImages.size());
    if (count == 0)
        return;
    wxBusyCursor busy;
    CommandReport report;
    Guarded("Calculate Merge", [&] {
        FrameUi ui = MatchUi("Calculate Merge");
        CommandState state = ProgramCommandState();
        report = ::CalculateMerge(state, MatchSettings(), ui);
    });
    if (report.outcome != CommandReport::Outcome::Done && report.outcome != CommandReport::Outcome::PartlyDone)
        return;
    // The preview shows the merged texture as the 3D view does: gamma-encoded for display.
    resultButton->SetImage(GammaEncodedCopy(mergedTexture).get(), 150, 150);
    resultButton->Refresh();
    ShowMergedResult();
}

void MyFrame::ShowMergedResult()
{
    // The merged texture before the merged face, as in ShowImage.
    glCanvas->UploadTexture(1, GammaEncodedCopy(mergedTexture).get(), &ObjectResult);
    currentImage = kMergedResultImage;
    glCanvas->Refresh();
    glCanvas->Update();
    imageStrip->SelectRow(kMergedResultImage);
    resultButton->selected = 1;
    resultButton->Refresh();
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
    // The person goes on in the player: what the opening logged is told over it.
    ShowLogOver(videoPlayer);
    // The press on "Open Video Player" is still being handled: once this returns, the toolkit
    // gives the focus to the button, which brings the main window up over the player when a
    // box had the focus meanwhile. The player comes back on top after that, unless a dialog
    // came up meanwhile (the player's own, which the player must not cover).
    CallAfter([this] {
        if (videoPlayer->IsShown() && !ModalDialogRunning())
            videoPlayer->Raise();
    });
}
