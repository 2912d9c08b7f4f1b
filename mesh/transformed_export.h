// The data side of the "Save Transformed Obj" export: the merged face fitted into a body
// model and what the four files are called. The command itself (its questions, messages,
// progress and the writing of the four files) is SaveTransformedObj in
// commands/save_transformed_obj.h.
//
// Contents
//   TransformedExportPaths   the four output paths of a folder and base name
//   ExportBaseName           base name of the file chosen in the save dialog
//   DefaultExportFileName    what the save dialog proposes
//   ChooseBodyModelPath      the body model of the chooser's index
//   PropagateSnap            carries the exact-face move over to nearby body vertices
//   FinalMaterialList        the materials of the final MTL file
//   FitMergedFaceIntoBody    reads the body model and fits the merged face into it
//
// GUI-free. Diagnostic lines of the fitting go to the default log sink (core/log.h).
#pragma once

#include <string>
#include <vector>

#include "core/object_mesh.h"
#include "core/source_image.h"
#include "mesh/face_body_fitter.h"

// The material that carries the face texture.
inline constexpr const char* kExportTexturedMaterial = "Face";

// The four output files of one export.
struct TransformedExportPaths {
    std::string texture;  // <folder>/TEX_<base>.exr
    std::string fbx;      // <folder>/FBX_<base>.fbx
    std::string obj;      // <folder>/OBJ_<base>.obj
    std::string mtl;      // <folder>/OBJ_<base>.mtl
};

// The output paths of folder (UTF-8, without a trailing '/' needed) and base name, the base
// name whole: a name too long for the file names is refused (FileNamesTooLongText,
// core/file_names.h, and the writers), never shortened, so that two long names cannot end in
// the same files.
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

// The materials of the final library: "Body" and "Face", then every other name the body's
// polygons use, in the body's order, so that each "usemtl" line of the OBJ is defined.
std::vector<std::string> FinalMaterialList(const ObjectMesh& body);

// What fitting the merged face into a body model gave.
struct BodyFit {
    // Where the fitting stopped; None: the body is fitted.
    enum class Failure {
        None,
        NoBodyModel,     // the list of body models is empty
        UnreadableBody,  // the body model could not be read, was refused or holds no vertices
        CountMismatch,   // posref and the merged face differ in vertex count
        Correlate,       // FaceBodyFitter::CorrelateFaceToBody failed
        Transform,       // FaceBodyFitter::CalculateTransform failed
        TransformBody,   // FaceBodyFitter::TransformBody failed
        ExactFace,       // FaceBodyFitter::ApplyExactFace failed
    };
    Failure failure = Failure::None;
    std::string bodyPath;             // the body model read ("" without one)
    std::string readError;            // UnreadableBody: the reader's message ("" when it gave none)
    ObjectMesh posref;                // the canonical face (BuildPosRef)
    ObjectMesh mappingBody;           // the body as read: the frame in which posref lies on its face region
    ObjectMesh body;                  // the fitted body (failure None)
    bool faceUvsTransferred = false;  // the body's face region got the canonical texture coordinates
    FaceBodyFitStats fit;             // what the fitting steps measured (as far as they ran)
    int propagated = 0;               // vertices moved by the snap propagation
    double tolerance = 0;             // the propagation's tolerance (body units)
};

// Fits mergedFace (one-based, 468 vertices) into the body model the chooser's index picks:
//   1. body = ReadBodyModel(ChooseBodyModelPath(bodyModelPaths, bodyModelIndex)); an empty list,
//      a file it refuses (readError names the file and the line) or a body without vertices ends
//      it (NoBodyModel, UnreadableBody);
//   2. canonical UV transfer (TransferFaceUvs with the table faceUvU, faceUvV) onto the body;
//   3. posref and mergedFace must have the same vertex count (else CountMismatch);
//   4. CorrelateFaceToBody, CalculateTransform (posref -> mergedFace positions), TransformBody,
//      ApplyExactFace, each failure ending it at its step, then PropagateSnap.
// Nothing is written and nothing shown; the fitting's diagnostic lines go to the default log
// sink.
BodyFit FitMergedFaceIntoBody(const ObjectMesh& mergedFace, const std::vector<std::string>& bodyModelPaths,
                              int bodyModelIndex, const std::vector<double>& faceUvU,
                              const std::vector<double>& faceUvV);
