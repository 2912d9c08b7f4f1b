// The "Save Transformed Obj" export: fits the merged face into a body model and writes four
// files side by side: the merged texture as EXR, the fitted body as FBX with one blend shape
// per selected photograph, and the fitted body as OBJ with its MTL material library.
//
// Contents
//   TransformedExportPaths   the four output paths of a folder and base name
//   ExportBaseName           base name of the file chosen in the save dialog
//   DefaultExportFileName    what the save dialog proposes
//   ChooseBodyModelPath      the body model of the chooser's index
//   PropagateSnap            carries the exact-face move over to nearby body vertices
//   ExportUi                 what the export asks and tells the user (bound to dialogs by the
//                            main window, answered by tests and the bench)
//   ExportTransformedObject  the export into a chosen folder and base name
//   OnSaveTransformedObj     the whole command: checks, save dialog, export
//
// GUI-free: the main window binds ExportUi to its file dialog and message boxes. Diagnostics of
// the fitting and of the propagation go to the standard streams; messages for the user go
// through ExportUi::tell. GUI thread only.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "face/face_log.h"
#include "face/image_io.h"
#include "face/object_mesh.h"
#include "face/source_image.h"
#include "mesh/face_body_fitter.h"

// Texts and captions the export shows.
inline constexpr const char* kExportSaveDialogMessage = "Save Merged Object File";
inline constexpr const char* kExportSaveDialogWildcard = "all files (*.*)|*.*";
inline constexpr const char* kExportMessageCaption = "Message";
inline constexpr const char* kExportCountMismatchCaption = "Count Mismatch";
inline constexpr const char* kExportReplaceCaption = "Replace Files";
inline constexpr const char* kExportNoResultText = "No ONNX result.";
inline constexpr const char* kExportNoBodyModelText =
    "There is no body model: put one or more \"*.obj\" files in the \"obj\" folder beside the program "
    "and start it again.";
inline constexpr const char* kExportCorrelateFailedText = "Could not correlate face to body.";
inline constexpr const char* kExportTransformFailedText = "CalculateTransform failed. See console.";
inline constexpr const char* kExportTransformBodyFailedText = "TransformBody failed.";
inline constexpr const char* kExportExactFaceFailedText = "ApplyExactFace failed.";
inline constexpr const char* kExportSavedText = "Saved successfully.";
// The material that carries the face texture.
inline constexpr const char* kExportTexturedMaterial = "Face";

// The four output files of one export.
struct TransformedExportPaths {
    std::string texture;  // <folder>/TEX_<base>.exr
    std::string fbx;      // <folder>/FBX_<base>.fbx
    std::string obj;      // <folder>/OBJ_<base>.obj
    std::string mtl;      // <folder>/OBJ_<base>.mtl
};

// The output paths of folder (UTF-8, without a trailing '/' needed) and base name.
TransformedExportPaths MakeTransformedExportPaths(const std::string& folder, const std::string& baseName);

// The base name of the file chosen in the save dialog: its name without folder and without
// its extension (the part from the last dot on; a leading dot starts none): "head.obj" ->
// "head", "my.face.obj" -> "my.face", "head" -> "head".
std::string ExportBaseName(const std::string& chosenPath);

// The file name the save dialog proposes: image 0's file name without folder and extension;
// "" when there is no image or image 0 is a video snapshot.
std::string DefaultExportFileName(const std::vector<SourceImage*>& images);

// The body model of chooser index `index`: paths[index] when 0 <= index < paths.size(), else
// paths[0]; "" when paths is empty.
std::string ChooseBodyModelPath(const std::vector<std::string>& paths, int index);

// Snap propagation. The exact-face step moved every mapped body vertex (faceToBody) from its
// transformed position onto the merged face; this gives every unmapped vertex near the face the
// same move as its nearest mapped vertex:
//   1. displacement[b] = fitted[b] - transform.Apply(untransformed[b]) for every mapped b;
//   2. for every unmapped vertex i in index order: the mapped vertex b nearest to it in the
//      untransformed body (squared distance; among equal distances the one first in
//      faceToBody); when that squared distance is strictly below tolerance², fitted[i] +=
//      displacement[b].
// Distances are measured in the untransformed body, where the tolerance was derived (body
// units); each propagated vertex moves rigidly with its nearest mapped vertex, with no falloff.
// Writes "Propagated snap to <count> nearby vertices (tolerance=<tolerance>)" to `out` with the
// stream's own formatting. fittedBody and untransformedBody must have the same vertex count;
// map entries outside the body are ignored; a body of another vertex count is left as it is
// (count 0). Returns the number of vertices moved.
int PropagateSnap(ObjectMesh& fittedBody, const ObjectMesh& untransformedBody, const std::vector<int>& faceToBody,
                  const Similarity& transform, double tolerance, std::ostream& out);

// Icons of the messages.
enum class ExportMessageIcon { Information, Warning, Error };

// What the export asks and tells. The main window binds these to its dialogs; every member
// may be left empty (see each).
struct ExportUi {
    // The save dialog (message kExportSaveDialogMessage, the proposed file name, wildcard
    // kExportSaveDialogWildcard, no overwrite prompt of its own: the export asks about the
    // files it will really replace). Returns true with the chosen full path (UTF-8), false
    // when the user cancelled. Empty: the command ends as if cancelled.
    std::function<bool(const std::string& proposedName, std::string& chosenPath)> chooseFile;
    // A yes / no question (text, caption); true = yes. Empty: yes.
    std::function<bool(const std::string& text, const std::string& caption)> ask;
    // A message (text, caption, icon). Empty: not shown.
    std::function<void(const std::string& text, const std::string& caption, ExportMessageIcon icon)> tell;
};

// What the export reads. Nothing of it is changed.
struct TransformedExportInput {
    const ObjectMesh* objectResult = nullptr;              // the merged face (one-based), 468 vertices
    FIBITMAP* mergedTexture = nullptr;                     // the merged texture; null = none
    const std::vector<std::string>* bodyModelPaths = nullptr;  // the chooser's body models
    int bodyModelIndex = 0;                                // the chooser's chosen index
    const std::vector<SourceImage*>* images = nullptr;     // the source images (BLEND switches, faces)
    FaceLogSink log;                                       // where SaveFBX logs; empty = wx log
    std::ostream* diagnostics = nullptr;                   // the propagation line; null = std::cout
};

// What one export did.
struct TransformedExportReport {
    enum class Outcome {
        NotRun,        // no result, no body model or cancelled before anything was computed
        Declined,      // the user kept the existing files
        Refused,       // a check or a fitting step failed: nothing written
        Written,       // all four files written
        PartlyWritten, // at least one file failed (named in message)
        Failed,        // a runtime failure (named in message); files written before it stay
    };
    Outcome outcome = Outcome::NotRun;
    TransformedExportPaths paths;
    std::string bodyPath;
    bool textureWritten = false, fbxWritten = false, objWritten = false, mtlWritten = false;
    std::string message;                 // the last message told (or "" when none)
    std::vector<std::string> fbxWarnings;// blend shapes left out
    std::vector<std::string> shapeNames; // blend shapes written
    int propagated = 0;                  // vertices moved by the snap propagation
    double tolerance = 0;                // the propagation's tolerance (body units)
    std::vector<std::pair<std::string, double>> stageMs;  // "fit", "texture", "fbx", "obj" in order
};

// The export into folder `outputFolder` with base name `baseName`, after the save dialog:
//   1. when any of the four output files exists: ask "These files exist already: ... Replace
//      them?" (kExportReplaceCaption); no: nothing written, outcome Declined;
//   2. body = ReadObj(ChooseBodyModelPath); an empty list or an unreadable file: a message,
//      nothing written;
//   3. canonical UV transfer onto the body (result not looked at);
//   4. posref and the merged face must have the same vertex count, else "CRITICAL: posref
//      (<n>) != ObjectResult (<m>).\nThese must match exactly. Export aborted."
//      (kExportCountMismatchCaption, error icon);
//   5. fitting: CorrelateFaceToBody, CalculateTransform, TransformBody, ApplyExactFace (each
//      failure: its fixed message, nothing written), then PropagateSnap;
//   6. the texture (SaveTextureExr; no merged texture counts as a failed texture file), the FBX
//      (SaveFBX with the body as read, untouched, as mapping body and posref as reference face;
//      texture on "Face"), the OBJ (WriteObj, texture on "Face"), then the MTL written last
//      with the materials "Body", "Face" and every other material the OBJ's "usemtl" lines
//      name, the texture map on "Face";
//   7. kExportSavedText when all four files were written; otherwise one message "Error
//      writing:" naming each file that failed and why.
// Every file goes through a temporary file that replaces the target. A runtime failure
// (memory) is caught and told; files written before it stay. Returns the outcome.
TransformedExportReport::Outcome ExportTransformedObject(const TransformedExportInput& input,
                                                         const std::string& outputFolder,
                                                         const std::string& baseName, const ExportUi& ui,
                                                         TransformedExportReport* report = nullptr);

// The "Save Transformed Obj" command: an empty merged face tells kExportNoResultText; an empty
// body-model list tells kExportNoBodyModelText; then the save dialog proposes
// DefaultExportFileName; cancelling ends the command; otherwise ExportTransformedObject into
// the chosen file's folder with ExportBaseName of it. The chosen file itself is never written.
void OnSaveTransformedObj(const TransformedExportInput& input, const ExportUi& ui,
                          TransformedExportReport* report = nullptr);

// OnSaveTransformedObj on the globals ObjectResult, mergedTexture and sourceImages.
void OnSaveTransformedObj(const std::vector<std::string>& bodyModelPaths, int bodyModelIndex, const ExportUi& ui);
