// MyFrame: the program's one main window, and MyFileDropTarget, which hands files dropped on
// it to the window.
//
// Contents
//   construction, menus, command table, fixed layout     my_frame.cpp
//   image rows: adding, selecting, switches, removal      image_rows.cpp
//   processing commands: match, merge, texture size, brush, video player   frame_commands.cpp
//   save commands and video tracking                      frame_saves.cpp
//
// Layout (client pixels, no sizers): left the result preview, the "Source Images" label and the
// image strip; middle the 3D view with the brush sliders above it; right a 200-pixel column of
// the texture-size controls, the video button and the command buttons in three sections.
// The window is never smaller than 1280 x 800.
//
// The work itself lives GUI-free in core/, face/, mesh/ and video/; the handlers here call it and
// update the strip, the result button and the 3D view. Runtime failures of a command are
// caught and reported; nothing leaves an event handler. GUI thread only.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <wx/dnd.h>
#include <wx/frame.h>

#include "app/model_warm_up.h"
#include "app/remembering_file_dialog.h"  // the file dialogs of the handlers
#include "core/image_io.h"
#include "core/object_mesh.h"
#include "face/face_match.h"

class CommandUi;
struct FIBITMAP;
class FrameUi;
class MyConfigDialog;
class MyImageScroll;
class MyPopupNew;
class MyResultButton;
class MySliderNew;
class MyXIcns;
class VideoFacePipeline;
class VideoPlayerDialog;
class WMGLCanvas;
class wxStaticText;

// Window ids of the menu items and the command controls.
enum MainWindowId {
    idMenuNew = 205,
    idMenuConfiguration = 206,
    idAddImageOrMatchCurrent = 208,  // menu "Add Image" and the button "Match Current"
    idTextureSizeChooser = 209,
    idCalculateMerge = 210,
    idRegenerateTexture = 211,
    idSaveIndividualObject = 212,
    idRadiusSlider = 213,
    idOpacitySlider = 214,
    idResultButton = 215,
    idMatchAll = 217,
    idSaveTransformedObj = 218,
    idOpenVideo = 219,
    idVideoSnap = 666,   // a frame handed over by the video player
    idVideoTrack = 667,  // a tracking request of the video player
};

// Smallest outer size of the main window.
constexpr int kMinFrameWidth = 1280;
constexpr int kMinFrameHeight = 800;

// Texture sides offered by the texture-size chooser, in item order; the chooser starts on the
// side the sliders hold at start.
constexpr int kTextureSides[] = {512, 1024, 2048, 4096, 8192};

class MyFrame : public wxFrame {
public:
    explicit MyFrame(const wxString& title);
    ~MyFrame() override;

    // ---- controls (created by the constructor, owned by the toolkit) ----
    wxStaticText* mergeLabel = nullptr;
    MyXIcns* calculateMergeButton = nullptr;
    MyXIcns* saveTransformedButton = nullptr;
    wxStaticText* individualLabel = nullptr;
    MyXIcns* matchCurrentButton = nullptr;
    MyXIcns* matchAllButton = nullptr;
    MyXIcns* regenerateButton = nullptr;
    MyXIcns* saveIndividualButton = nullptr;
    wxStaticText* exportLabel = nullptr;
    MyXIcns* openVideoButton = nullptr;
    MyResultButton* resultButton = nullptr;
    wxStaticText* textureSizeLabel = nullptr;
    MyPopupNew* textureSizeChooser = nullptr;
    MySliderNew* textureSizeSlider = nullptr;   // its value, truncated, is the side of every baked texture
    MySliderNew* textureSizeSlider2 = nullptr;  // set with the first, read by nothing
    wxStaticText* opacityLabel = nullptr;
    wxStaticText* radiusLabel = nullptr;
    MySliderNew* opacitySlider = nullptr;
    MySliderNew* radiusSlider = nullptr;
    WMGLCanvas* glCanvas = nullptr;
    wxStaticText* sourceImagesLabel = nullptr;
    MyImageScroll* imageStrip = nullptr;
    MyPopupNew* bodyModelChooser = nullptr;    // picks the body of "Save Transformed Obj"
    MyConfigDialog* configDialog = nullptr;    // hidden between its showings
    VideoPlayerDialog* videoPlayer = nullptr;  // hidden until "Open Video Player"

    // Folder of the executable (LoadSettings).
    wxString exeDir;

    // The video-frame face pipeline of the tracking export (models, stabiliser, tracking state);
    // made on first use, kept for the next export.
    std::unique_ptr<VideoFacePipeline> videoPipeline;

    // Opens the photograph models in the background while the window starts (made first in the
    // constructor; the destructor waits for it).
    std::unique_ptr<ModelWarmUp> modelWarmUp;

    // ---- start-up ----
    // Sets exeDir and reads the settings file; at the first start (no file) shows the
    // configuration dialog first.
    void LoadSettings();
    // Options > Configuration: the configuration dialog, the settings file written after OK.
    void OnConfiguration(wxCommandEvent& event);
    // Help > About (F1).
    void OnAbout(wxCommandEvent& event);

    // ---- layout and painting ----
    // Places every control for the current client size (see the file comment).
    void LayoutControls();
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);

    // ---- image rows (image_rows.cpp) ----
    void OnAddImage(wxCommandEvent& event);
    // Appends one row per file, in order; nothing becomes current.
    void AddDroppedFiles(const wxArrayString& files);
    void OnVideoSnap(wxCommandEvent& event);
    // How every image comes in: appends record to sourceImages, which owns it from here on
    // (RemoveImage deletes it), and builds its row (AddImageRow: fromMemory 0 loads the
    // photograph from record->path first). Returns the new image's index. Call ShowAddedRows
    // once after the last one.
    int AppendImage(std::unique_ptr<SourceImage> record, int fromMemory);
    // After rows were added: places every row, colours the rows by the strip's selection and
    // repaints the strip.
    void ShowAddedRows();
    // Builds the row of image `index`; fromMemory 0 loads the photograph from its path first.
    void AddImageRow(int index, int fromMemory);
    // Places every row's controls and the strip's "Add Images" button.
    void LayoutImageRows();
    void OnRemoveImage(wxCommandEvent& event);
    // Releases image `index` with its row and keeps the current image and the strip's
    // selection pointing at the same image (or at none when it was the one removed).
    void RemoveImage(int index);
    void OnSelectImage(wxCommandEvent& event);
    void OnToggleObj(wxCommandEvent& event);
    void OnToggleTxt(wxCommandEvent& event);
    void OnToggleBlend(wxCommandEvent& event);
    // Uploads the current image's baked texture to the 3D view (when it has a face and a
    // texture; else the view's texture is emptied) and repaints the view at once.
    void ShowCurrentTexture();
    // The 3D view's texture becomes that of image `index`, as the texture of its face (the view
    // draws a face only with its own texture); an image without a face or texture empties it.
    // Nothing is repainted.
    void PutTextureOf(int index);

    // ---- processing commands (frame_commands.cpp) ----
    void OnMatchCurrent(wxCommandEvent& event);
    void OnMatchAll(wxCommandEvent& event);
    void OnRegenerateTexture(wxCommandEvent& event);
    void OnCalculateMerge(wxCommandEvent& event);
    void OnResultButton(wxCommandEvent& event);
    void OnTextureSize(wxCommandEvent& event);
    void OnRadius(wxCommandEvent& event);
    void OnOpacity(wxCommandEvent& event);
    // "Open Video Player": asks for a video, loads it into the player (a failure is logged and
    // the empty player shown) and shows the player centred on the screen.
    void ON_OpenVideo(wxCommandEvent& event);
    // (Re)makes the face and texture of image `index` (mode 0 match, 1 regenerate keeping the
    // painted weights, 2 batch without display update).
    void MatchImage(int index, MatchMode mode);
    // What the matches run with: the texture side of textureSizeSlider (the commands take the
    // canonical table from the program's state).
    MatchSetup MatchSettings();
    // The display step after a match of image `index`: its row selected, its texture shown.
    void ShowMatchedImage(int index);
    // The window's answers to a command that matches images: dialogs with the frame as parent,
    // progress under `title` and the display step ShowMatchedImage.
    FrameUi MatchUi(const wxString& title);
    // Makes image `index` the current one: its row selected, the result button not, its
    // texture in the view.
    void ShowImage(int index);
    void AlignToReference(ObjectMesh& mesh, const ObjectMesh& reference);
    BitmapPtr MergeTextures();
    bool MergeFaces();
    // Shows the merged result: current image -5, result button selected, the gamma-encoded
    // merged texture in the 3D view.
    void ShowMergedResult();

    // ---- save commands (frame_saves.cpp) ----
    void OnSaveIndividualObject(wxCommandEvent& event);
    void OnSaveTransformedObj(wxCommandEvent& event);
    bool WriteFaceObj(const std::string& basePath, const ObjectMesh& mesh, const std::string& texturePath);
    // The player's track request (id 667): the tracking export from the frame the player
    // shows to the end of the video into an MDD file, with a progress dialog.
    void OnVideoTrack(wxCommandEvent& event);

    // ---- asking and telling the user ----
    // A message box with the frame as parent.
    void Tell(const wxString& text, const wxString& caption = "Message", long icon = 0);

private:
    void CreateControls();
    void CreateMenus();
    void FillBodyModelChooser();
    // Runs a command, turning a runtime failure into a message instead of ending the program.
    template <typename Command>
    void Guarded(const char* name, Command&& command)
    {
        try {
            command();
        } catch (const std::exception& e) {
            Tell(wxString::Format("%s failed: %s", name, wxString::FromUTF8(e.what())), "Message", wxICON_ERROR);
        }
    }

    bool constructed_ = false;  // size events before the end of construction are ignored

    wxDECLARE_EVENT_TABLE();
};

// Copies every row's switches into its record (OBJ, BLEND, TXT).
void SyncRowSwitches();

// Hands files dropped on a window of the main window to MyFrame::AddDroppedFiles. File URIs
// ("file:///...") are turned into paths.
class MyFileDropTarget : public wxFileDropTarget {
public:
    explicit MyFileDropTarget(MyFrame* frame) : frame_(frame) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    MyFrame* frame_;
};
