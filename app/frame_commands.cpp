// MyFrame: the processing commands: Match Current, Match All, Regenerate Texture, Calculate
// Merge, the result button, the texture size and the brush sliders.
#include <exception>

#include <wx/progdlg.h>
#include <wx/utils.h>

#include "app/frame_ui.h"
#include "app/my_frame.h"
#include "app/program_state.h"
#include "face/face_match.h"
#include "face/image_io.h"
#include "face/source_image.h"
#include "face/texture_blend.h"
#include "mesh/face_merge.h"
#include "view3d/gl_canvas.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/popup_chooser.h"
#include "widgets/value_slider.h"

void MyFrame::MatchImage(int index, MatchMode mode)
{
    FrameUi ui(this, "Match", [this](int matched) { ShowMatchedImage(matched); });
    MatchImage(index, mode, ui);
}

void MyFrame::MatchImage(int index, MatchMode mode, CommandUi& ui)
{
    MatchSetup setup;
    setup.textureSize = textureSizeSlider->value;
    setup.uvU = &faceUvU;
    setup.uvV = &faceUvV;
    if (mode != kMatchAll)
        setup.ui = &ui;
    ::MatchImage(sourceImages, index, mode, setup);
}

void MyFrame::ShowMatchedImage(int matched)
{
    imageStrip->selectedRow = matched;
    imageStrip->UpdateRowColours();
    imageStrip->Refresh();
    imageStrip->Update();
    ShowCurrentTexture();
}

void MyFrame::AlignToReference(ObjectMesh& mesh, const ObjectMesh& reference)
{
    ::AlignToReference(mesh, reference);
}

FIBITMAP* MyFrame::MergeTextures()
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
        for (int i = 0; i < count; ++i) {
            if (!ui.Progress(i, count, MatchAllProgressText(i, count)))
                break;
            MatchImage(i, kMatchAll, ui);
        }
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
    resultButton->SetImage(mergedTexture, 150, 150);
    resultButton->Refresh();
    ShowMergedResult();
}

void MyFrame::ShowMergedResult()
{
    currentImage = kMergedResultImage;
    imageStrip->selectedRow = kMergedResultImage;
    imageStrip->UpdateRowColours();
    imageStrip->Refresh();
    imageStrip->Update();
    resultButton->selected = 1;
    resultButton->Refresh();
    FIBITMAP* display = GammaEncodedCopy(mergedTexture);
    glCanvas->UploadTexture(1, display);
    if (display)
        FreeImage_Unload(display);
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
