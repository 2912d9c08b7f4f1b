// "Save Transformed Obj": fits the merged face into a body model and writes four files side by
// side: the merged texture as EXR, the fitted body as FBX with one blend shape per selected
// photograph, and the fitted body as OBJ with its MTL material library.
//
// Contents
//   texts                    the messages, captions and progress texts of the command
//   TransformedExportSettings the body models, the chooser's index, where SaveFBX logs
//   TransformedExportFigures  what one export did besides its report (for tessavant-bench)
//   ExportTransformedObject  the export into a chosen folder and base name
//   SaveTransformedObj       the whole command: checks, save dialog, export
//
// GUI-free: the file question, the questions, the messages and the progress go through the
// CommandUi the caller supplies (core/command_ui.h); the fitting and the file names are
// mesh/transformed_export.h's. GUI thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/command_report.h"
#include "commands/command_state.h"
#include "core/command_ui.h"
#include "core/log.h"
#include "mesh/face_body_fitter.h"
#include "mesh/transformed_export.h"

// Texts and captions the export shows.
inline constexpr const char* kExportSaveDialogMessage = "Save Merged Object File";
inline constexpr const char* kExportSaveDialogWildcard = "all files (*.*)|*.*";
inline constexpr const char* kExportMessageCaption = "Message";
inline constexpr const char* kExportCountMismatchCaption = "Count Mismatch";
inline constexpr const char* kExportNoResultText = "No ONNX result.";
inline constexpr const char* kExportNoBodyModelText =
    "There is no body model: put one or more \"*.obj\" files in the \"obj\" folder beside the program "
    "and start it again.";
inline constexpr const char* kExportCorrelateFailedText = "Could not correlate face to body.";
inline constexpr const char* kExportTransformFailedText = "CalculateTransform failed. See console.";
inline constexpr const char* kExportTransformBodyFailedText = "TransformBody failed.";
inline constexpr const char* kExportExactFaceFailedText = "ApplyExactFace failed.";
inline constexpr const char* kExportSavedText = "Saved successfully.";
inline constexpr const char* kExportNoFaceUvsText =
    "The face texture will not fit this body model: none of its polygons lies on the canonical face, or the "
    "canonical texture coordinates (\"face_mesh_uvs.txt\") are missing. The files are written with the body "
    "model's own texture coordinates.";

// Progress texts of the export's stages.
inline constexpr const char* kExportProgressFitting = "Fitting the face into the body model";
inline constexpr const char* kExportProgressTexture = "Writing the texture";
inline constexpr const char* kExportProgressFbx = "Writing the FBX file";
inline constexpr const char* kExportProgressObj = "Writing the OBJ and MTL files";
// Number of progress steps of one export.
inline constexpr int kExportProgressSteps = 4;

// What the export takes besides the program's state (of which it reads the merged face, the
// merged texture, the source images' BLEND switches and faces, and the canonical
// texture-coordinate table; it changes nothing of it).
struct TransformedExportSettings {
    std::vector<std::string> bodyModelPaths;  // the chooser's body models
    int bodyModelIndex = 0;                   // the chooser's chosen index
    LogSink log;                              // where SaveFBX logs; empty = the default sink
};

// What one export did besides its report (CommandReport: the outcome, the message told last,
// the FBX export's warnings about blend shapes left out).
struct TransformedExportFigures {
    TransformedExportPaths paths;
    std::string bodyPath;
    bool textureWritten = false, fbxWritten = false, objWritten = false, mtlWritten = false;
    std::vector<std::string> shapeNames;  // blend shapes written
    bool faceUvsTransferred = false;      // the body's face region got the canonical texture coordinates
    FaceBodyFitStats fit;                 // what the fitting steps measured (as far as they ran)
    int propagated = 0;                   // vertices moved by the snap propagation
    double tolerance = 0;                 // the propagation's tolerance (body units)
    // Milliseconds of the stages, in this order: "fit" (reading the body model to the snap
    // propagation), then each writer's own time, "texture", "fbx" and "obj" (OBJ and MTL),
    // which overlap when the writers run at the same time, and "write", the wall time from
    // the start of the first writer to the end of the last.
    std::vector<std::pair<std::string, double>> stageMs;
};

// The export into folder `outputFolder` with base name `baseName`, after the save dialog:
//   1. an empty merged face: kExportNoResultText, outcome NotRun; file names longer than 255
//      bytes: "Error writing:" and FileNamesTooLongText of the four paths (core/file_names.h;
//      error icon), nothing done, outcome Refused; when any of the four output files exists:
//      AskToReplaceFiles (commands/replace_files.h); no: nothing written, outcome Declined;
//   2. FitMergedFaceIntoBody (mesh/transformed_export.h) with the settings' body model: an
//      empty list, or a file that cannot be read or that ReadBodyModel refuses (its message
//      names the file and the line): a message, nothing written (outcome Refused);
//   3. when no polygon received the canonical texture coordinates, kExportNoFaceUvsText
//      (warning icon) is told once the fitting has succeeded, and the files are still written
//      (figures faceUvsTransferred false);
//   4. posref and the merged face must have the same vertex count, else "CRITICAL: posref
//      (<n>) != ObjectResult (<m>).\nThese must match exactly. Export aborted."
//      (kExportCountMismatchCaption, error icon);
//   5. each failed fitting step: its fixed message, nothing written (outcome Refused); a body
//      without a face region matching the canonical face (too far from it, or with fewer
//      vertices than it) gets a second line that says so, with the measured figure;
//   6. the texture (SaveTextureExr; no merged texture counts as a failed texture file), the FBX
//      (SaveFBX with the body as read, untouched, as mapping body and posref as reference face;
//      texture on "Face"), the OBJ (WriteObj, texture on "Face"), then the MTL written after
//      the OBJ with FinalMaterialList, the texture map on "Face". With more than one worker
//      thread (core/worker_threads.h) the FBX and the OBJ with its MTL are written on helper
//      threads while the texture is written; SaveFBX's log records are held and sent to their
//      sink after the texture step, as one thread would send them, and the files, messages and
//      progress steps are the same for any thread count;
//   7. kExportSavedText when all four files were written (outcome Done); otherwise one message
//      "Error writing in <folder>:" with a line "<file name>: <cause>" for each file that
//      failed (an OBJ whose material file could not be written says so; outcome PartlyDone).
//      SaveFBX's error is in that message only (it takes a report), so the log does not show
//      it a second time.
// Progress: ui.Progress(k, kExportProgressSteps, text) before the fitting (k = 0), the
// texture, the FBX and the OBJ with its MTL, then (kExportProgressSteps, kExportProgressSteps,
// ""). When the user stops it at the fitting or at the texture, nothing is written (outcome
// Cancelled); once the first file is being written the four files are written together and
// the answer is not taken. Every file goes through a temporary file that replaces the target.
// A runtime failure (memory) is caught and told (outcome Failed); files written before it stay.
CommandReport ExportTransformedObject(CommandState& state, const TransformedExportSettings& settings,
                                      const std::string& outputFolder, const std::string& baseName, CommandUi& ui,
                                      TransformedExportFigures* figures = nullptr);

// The "Save Transformed Obj" command: an empty merged face tells kExportNoResultText; an empty
// body-model list tells kExportNoBodyModelText (both outcome NotRun); then the save dialog
// (ui.ChooseSaveFile with kExportSaveDialogMessage, DefaultExportFileName of the state's
// images, kExportSaveDialogWildcard, no overwrite prompt of its own: the export asks about the
// files it will really replace); cancelling ends the command (NotRun); otherwise
// ExportTransformedObject into the chosen file's folder with ExportBaseName of it. The chosen
// file itself is never written.
CommandReport SaveTransformedObj(CommandState& state, const TransformedExportSettings& settings, CommandUi& ui,
                                 TransformedExportFigures* figures = nullptr);
