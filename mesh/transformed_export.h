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
//   ExportTransformedObject  the export into a chosen folder and base name
//   OnSaveTransformedObj     the whole command: checks, save dialog, export
//
// GUI-free: the file question, the questions, the messages and the progress go through the
// CommandUi the caller supplies (core/command_ui.h). Diagnostic lines of the fitting go to the
// default log sink (core/log.h). GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/command_ui.h"
#include "core/image_io.h"
#include "core/log.h"
#include "core/object_mesh.h"
#include "core/source_image.h"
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
inline constexpr const char* kExportNoFaceUvsText =
    "The face texture will not fit this body model: none of its polygons lies on the canonical face, or the "
    "canonical texture coordinates (\"face_mesh_uvs.txt\") are missing. The files are written with the body "
    "model's own texture coordinates.";
// The material that carries the face texture.
inline constexpr const char* kExportTexturedMaterial = "Face";

// The four output files of one export.
struct TransformedExportPaths {
    std::string texture;  // <folder>/TEX_<base>.exr
    std::string fbx;      // <folder>/FBX_<base>.fbx
    std::string obj;      // <folder>/OBJ_<base>.obj
    std::string mtl;      // <folder>/OBJ_<base>.mtl
};

// Longest file name a folder holds, in bytes (Linux file systems).
constexpr size_t kMaxFileNameBytes = 255;

// The output paths of folder (UTF-8, without a trailing '/' needed) and base name. A base name
// too long for the four names ("TEX_" + base + ".exr" longer than kMaxFileNameBytes) is cut to
// fit, before a UTF-8 character, so that the files can be made at all.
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
// Sends the diagnostic line "Propagated snap to <count> nearby vertices (tolerance=<tolerance>)"
// (statistics, numbers as a stream writes them) to the default log sink. fittedBody and untransformedBody must have the same vertex count;
// map entries outside the body are ignored; a body of another vertex count is left as it is
// (count 0). The vertices are searched on the worker threads, each with the same result as
// on one thread. Returns the number of vertices moved.
int PropagateSnap(ObjectMesh& fittedBody, const ObjectMesh& untransformedBody, const std::vector<int>& faceToBody,
                  const Similarity& transform, double tolerance);

// Progress texts of the export's stages.
inline constexpr const char* kExportProgressFitting = "Fitting the face into the body model";
inline constexpr const char* kExportProgressTexture = "Writing the texture";
inline constexpr const char* kExportProgressFbx = "Writing the FBX file";
inline constexpr const char* kExportProgressObj = "Writing the OBJ and MTL files";
// Number of progress steps of one export.
inline constexpr int kExportProgressSteps = 4;

// What the export reads. Nothing of it is changed.
struct TransformedExportInput {
    const ObjectMesh* objectResult = nullptr;              // the merged face (one-based), 468 vertices
    FIBITMAP* mergedTexture = nullptr;                     // the merged texture; null = none
    const std::vector<std::string>* bodyModelPaths = nullptr;  // the chooser's body models
    int bodyModelIndex = 0;                                // the chooser's chosen index
    const std::vector<SourceImage*>* images = nullptr;     // the source images (BLEND switches, faces)
    const std::vector<double>* faceUvU = nullptr;          // the canonical texture-coordinate table
    const std::vector<double>* faceUvV = nullptr;          // (face/face_uvs.h); null: none
    LogSink log;                                           // where SaveFBX logs; empty = the default sink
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
        Cancelled,     // the user stopped it before any file was written
    };
    Outcome outcome = Outcome::NotRun;
    TransformedExportPaths paths;
    std::string bodyPath;
    bool textureWritten = false, fbxWritten = false, objWritten = false, mtlWritten = false;
    std::string message;                 // the last message told (or "" when none)
    std::vector<std::string> fbxWarnings;// blend shapes left out
    std::vector<std::string> shapeNames; // blend shapes written
    bool faceUvsTransferred = false;     // the body's face region got the canonical texture coordinates
    FaceBodyFitStats fit;                // what the fitting steps measured (as far as they ran)
    int propagated = 0;                  // vertices moved by the snap propagation
    double tolerance = 0;                // the propagation's tolerance (body units)
    // Milliseconds of the stages, in this order: "fit" (reading the body model to the snap
    // propagation), then each writer's own time, "texture", "fbx" and "obj" (OBJ and MTL),
    // which overlap when the writers run at the same time, and "write", the wall time from
    // the start of the first writer to the end of the last.
    std::vector<std::pair<std::string, double>> stageMs;
};

// The export into folder `outputFolder` with base name `baseName`, after the save dialog:
//   1. when any of the four output files exists: ask "These files exist already: ... Replace
//      them?" (kExportReplaceCaption); no: nothing written, outcome Declined;
//   2. body = ReadObj(ChooseBodyModelPath); an empty list or an unreadable file: a message,
//      nothing written;
//   3. canonical UV transfer onto the body; when no polygon received the canonical texture
//      coordinates, kExportNoFaceUvsText (warning icon) is told once the fitting has succeeded,
//      and the files are still written (report faceUvsTransferred false);
//   4. posref and the merged face must have the same vertex count, else "CRITICAL: posref
//      (<n>) != ObjectResult (<m>).\nThese must match exactly. Export aborted."
//      (kExportCountMismatchCaption, error icon);
//   5. fitting: CorrelateFaceToBody, CalculateTransform, TransformBody, ApplyExactFace (each
//      failure: its fixed message, nothing written), then PropagateSnap;
//   6. the texture (SaveTextureExr; no merged texture counts as a failed texture file), the FBX
//      (SaveFBX with the body as read, untouched, as mapping body and posref as reference face;
//      texture on "Face"), the OBJ (WriteObj, texture on "Face"), then the MTL written after
//      the OBJ with the materials "Body", "Face" and every other material the OBJ's "usemtl"
//      lines name, the texture map on "Face". With more than one worker thread
//      (core/worker_threads.h) the FBX and the OBJ with its MTL are written on helper threads
//      while the texture is written; SaveFBX's log records are held and sent to their sink
//      after the texture step, as one thread would send them, and the files, messages and
//      progress steps are the same for any thread count;
//   7. kExportSavedText when all four files were written; otherwise one message "Error
//      writing:" with a line "<file name>: <cause>" for each file that failed (an OBJ whose
//      material file could not be written says so). SaveFBX's error is in that message only
//      (it takes a report), so the log does not show it a second time.
// Progress: ui.Progress(k, kExportProgressSteps, text) before the fitting (k = 0), the
// texture, the FBX and the OBJ with its MTL, then (kExportProgressSteps, kExportProgressSteps,
// ""). When the user stops it at the fitting, nothing is written (outcome Cancelled); once the
// first file is being written the four files are written together and the answer is not taken.
// Every file goes through a temporary file that replaces the target. A runtime failure
// (memory) is caught and told; files written before it stay. Returns the outcome.
TransformedExportReport::Outcome ExportTransformedObject(const TransformedExportInput& input,
                                                         const std::string& outputFolder,
                                                         const std::string& baseName, CommandUi& ui,
                                                         TransformedExportReport* report = nullptr);

// The "Save Transformed Obj" command: an empty merged face tells kExportNoResultText; an empty
// body-model list tells kExportNoBodyModelText; then the save dialog (ui.ChooseSaveFile with
// kExportSaveDialogMessage, DefaultExportFileName, kExportSaveDialogWildcard, no overwrite
// prompt of its own: the export asks about the files it will really replace); cancelling ends
// the command; otherwise ExportTransformedObject into the chosen file's folder with
// ExportBaseName of it. The chosen file itself is never written.
void OnSaveTransformedObj(const TransformedExportInput& input, CommandUi& ui,
                          TransformedExportReport* report = nullptr);
