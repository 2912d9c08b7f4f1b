// MyFrame: the save commands: Save Individual Object (one photograph's face, texture and
// material), Save Transformed Obj (the merged face fitted into a body model), the video
// tracking into an MDD file, and the dialogs they ask through.
#include <string>
#include <vector>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/frame_ui.h"
#include "app/my_frame.h"
#include "app/program_state.h"
#include "app/program_globals.h"
#include "commands/track_video.h"
#include "core/source_image.h"
#include "face/video_pipeline.h"
#include "mesh/face_obj_writer.h"
#include "mesh/individual_export.h"
#include "mesh/transformed_export.h"
#include "video/player/video_player_dialog.h"
#include "widgets/popup_chooser.h"
#include "widgets/value_slider.h"

namespace {

// "*" for every file: GTK matches patterns literally, "*.*" would hide names without a dot.
constexpr const char* kAllFilesWildcard = "all files (*)|*";

}  // namespace

bool MyFrame::ChooseSaveFile(FileDialogKind kind, const wxString& message, const wxString& defaultName,
                             const wxString& wildcard, long style, wxString& path)
{
    RememberingFileDialog dialog(this, kind, message, wxEmptyString, defaultName, wildcard, style);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    return !path.empty();
}

bool MyFrame::WriteFaceObj(const std::string& basePath, const ObjectMesh& mesh, const std::string& texturePath)
{
    return ::WriteFaceObj(basePath, mesh, texturePath);
}

void MyFrame::OnSaveIndividualObject(wxCommandEvent&)
{
    if (currentImage < 0 || currentImage >= static_cast<int>(sourceImages.size()))
        return;
    const SourceImage* record = sourceImages[static_cast<size_t>(currentImage)];
    if (record->face.VertexCount() == 0 || record->texture == nullptr) {
        Tell(kIndividualNothingToSaveText);
        return;
    }
    wxString chosen;
    const wxString proposed = wxFileName(wxString::FromUTF8(record->path)).GetName();
    // No overwrite prompt for the chosen name, which is never written; the files that are
    // replaced are asked about below.
    if (!ChooseSaveFile(FileDialogKind::IndividualObject, kIndividualSaveDialogMessage, proposed, kAllFilesWildcard,
                        wxFD_SAVE, chosen))
        return;
    const wxFileName chosenName(chosen);
    const IndividualExportPaths paths =
        MakeIndividualExportPaths(chosenName.GetPath().utf8_string(), ExportBaseName(chosen.utf8_string()));
    const std::vector<std::string> existing = ExistingIndividualFiles(paths);
    if (!existing.empty() && !Ask(wxString::FromUTF8(ReplaceFilesQuestion(existing)), kIndividualReplaceCaption))
        return;

    wxBusyCursor busy;
    std::string error;
    bool saved = false;
    Guarded("Save Individual Object", [&] { saved = SaveIndividualObject(record->face, record->texture, paths, &error); });
    if (saved)
        Tell(kIndividualSavedText);
    else if (!error.empty())
        Tell("Error writing:\n" + wxString::FromUTF8(error), "Message", wxICON_ERROR);
}

void MyFrame::OnSaveTransformedObj(wxCommandEvent&)
{
    std::vector<std::string> bodies;
    for (const wxString& path : bodyModelPaths)
        bodies.push_back(path.utf8_string());
    TransformedExportInput input;
    input.objectResult = &ObjectResult;
    input.mergedTexture = mergedTexture;
    input.bodyModelPaths = &bodies;
    input.bodyModelIndex = bodyModelChooser->chosenIndex;
    input.images = &sourceImages;
    input.faceUvU = &faceUvU;
    input.faceUvV = &faceUvV;
    FrameUi ui(this, "Save Transformed Obj");
    ui.SetSaveDialogKind(FileDialogKind::TransformedObject);
    wxBusyCursor busy;
    Guarded("Save Transformed Obj", [&] { ::OnSaveTransformedObj(input, ui); });
    while (wxIsBusy())
        wxEndBusyCursor();
}

void MyFrame::OnVideoTrack(wxCommandEvent& event)
{
    auto* player = dynamic_cast<VideoPlayerDialog*>(event.GetEventObject());
    if (player == nullptr)
        player = videoPlayer;
    if (player == nullptr)
        return;
    TrackVideoSettings settings;
    settings.textureSize = textureSizeSlider->value;
    wxBusyCursor busy;
    // The file dialog and the progress belong to the player, the window the user is in; the
    // progress dialog keeps both windows answering while every frame is tracked.
    Guarded("Tracking the video", [&] {
        if (!videoPipeline)
            videoPipeline = std::make_unique<VideoFacePipeline>();
        FrameUi ui(player, "Tracking");
        ui.SetSaveDialogKind(FileDialogKind::Mdd);
        CommandState state = ProgramCommandState();
        TrackVideo(state, player->video, *videoPipeline, settings, ui);
    });
}
