// MyFrame: the handlers of the save commands: Save Individual Object (one photograph's face,
// texture and material), Save Transformed Obj (the merged face fitted into a body model) and
// the video tracking into an MDD file; each hands the program's state and the window's
// FrameUi to its command (commands/).
#include <string>
#include <vector>

#include <wx/utils.h>

#include "app/frame_ui.h"
#include "app/my_frame.h"
#include "app/program_state.h"
#include "app/program_globals.h"
#include "commands/save_individual_object.h"
#include "commands/save_transformed_obj.h"
#include "commands/track_video.h"
#include "core/source_image.h"
#include "face/video_pipeline.h"
#include "mesh/face_obj_writer.h"
#include "video/player/video_player_dialog.h"
#include "widgets/popup_chooser.h"
#include "widgets/value_slider.h"

bool MyFrame::WriteFaceObj(const std::string& basePath, const ObjectMesh& mesh, const std::string& texturePath)
{
    return ::WriteFaceObj(basePath, mesh, texturePath);
}

void MyFrame::OnSaveIndividualObject(wxCommandEvent&)
{
    FrameUi ui(this, "Save Individual Object");
    ui.SetSaveDialogKind(FileDialogKind::IndividualObject);
    wxBusyCursor busy;
    CommandState state = ProgramCommandState();
    Guarded("Save Individual Object", [&] { SaveIndividualObject(state, ui); });
}

void MyFrame::OnSaveTransformedObj(wxCommandEvent&)
{
    TransformedExportSettings settings;
    for (const wxString& path : bodyModelPaths)
        settings.bodyModelPaths.push_back(path.utf8_string());
    settings.bodyModelIndex = bodyModelChooser->chosenIndex;
    FrameUi ui(this, "Save Transformed Obj");
    ui.SetSaveDialogKind(FileDialogKind::TransformedObject);
    wxBusyCursor busy;
    CommandState state = ProgramCommandState();
    Guarded("Save Transformed Obj", [&] { SaveTransformedObj(state, settings, ui); });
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
