// Face matching and alignment: make (or remake) the face and the baked texture of one
// photograph record, and move faces onto the face of image 0.
//
// Contents
//   MatchMode, MatchSetup, MatchStats
//   MatchImage         the match of one record in modes 0, 1, 2
//   MatchAll           "Match All": every record in mode 2, with progress
//   AlignToReference   translation and uniform scale onto a reference face (no rotation;
//                      MeshCentroid and MeshExtent of face/mesh_measures.h)
//
// MatchImage (images, index, mode), step by step:
//   1. side = the texture-size value truncated towards zero; side < 1 or index outside the
//      list: nothing happens.
//   2. the photograph as 8-bit BGR, flipped so that row 0 is the top of the picture;
//   3. mode 1, when the face has vertices: remember every vertex's bake weight
//      (1 - hidden) x facing, facing and hidden (weights the brush may have painted);
//   4. empty the face;
//   5. genface (face/photo_pipeline.h); after a failure the face stays empty; when the
//      record's last genface call had the very same inputs (photograph pixels, model files,
//      model threads, triangle table; face/face_match_record.h), its face is taken again and
//      the records it sent are sent again in their order instead (same face, same messages);
//   6. weights: the remembered ones (mode 1, when the face had as many vertices before as the
//      new face has, which faces of one photograph always do), else (1 - hidden) x facing of
//      the new face;
//   7. mode 1 with remembered values: the new face takes the remembered facing and hidden;
//   8. bake (BakeMapper) the photograph into a side x side texture with the face's photograph
//      coordinates as source and the canonical table as target; the old texture is released,
//      the new one (or null) stored, baked = 1; a texture baked before from the very same
//      inputs (photograph, coordinates, weights, triangles, side; face/bake_record.h) and not
//      changed since is kept instead, since baking again would give the same bytes;
//   9. index >= 1: AlignToReference (face, face of image 0);
//  10. the face's u, v become the canonical table's entries (a table that does not have one
//      entry per vertex gets a warning, and vertices without an entry get (0, 0));
//  11. modes 0 and 1: the display step CommandUi::ShowMatched (the main window selects the
//      row, repaints the strip and uploads the texture).
// A runtime failure (a model file missing or broken, a failing model run, memory) does not
// leave MatchImage: it is logged as an error naming the cause ("MatchImage"), the face stays
// empty, the previous texture stays in place, the display step still runs in modes 0 and 1,
// and no other record is touched. GUI-free; GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face/command_ui.h"
#include "face/face_log.h"
#include "face/face_uvs.h"
#include "face/mesh_measures.h"
#include "face/object_mesh.h"
#include "face/photo_pipeline.h"
#include "face/source_image.h"

// The texture side of a bake until the user chooses another, and the largest side the
// texture-size slider offers.
inline constexpr int kDefaultTextureSide = 2048;
inline constexpr int kLargestTextureSide = 10000;

// The three callers of MatchImage.
enum MatchMode {
    kMatchCurrent = 0,       // "Match Current": weights from the new face; display updated
    kMatchRegenerate = 1,    // "Regenerate Texture" and the merge: keeps weights, hidden, facing
    kMatchAll = 2,           // "Match All": like 0, display not touched
};

struct MatchSetup {
    double textureSize = 2048;                    // the texture-size slider's value (pixels)
    const std::vector<double>* uvU = nullptr;     // canonical texture-coordinate table (468 entries);
    const std::vector<double>* uvV = nullptr;     // null: none (the faces keep no u, v; bakes nothing)
    PhotoPipelineSetup pipeline;                  // models, triangle table and the log sink of the match
    CommandUi* ui = nullptr;                      // ShowMatched after modes 0 and 1; null: no display step
};

// What one MatchImage call did.
struct MatchStats {
    bool ran = false;            // false: side < 1 or index out of range, nothing changed
    bool runtimeFailure = false; // a runtime failure was caught and logged
    std::string failure;         // its cause
    int side = 0;                // texture side used
    PhotoPipelineStats pipeline;  // stage times 0 when the face was kept
    bool faceKept = false;        // the face of the last match was kept (no detection, landmarks, geometry)
    bool textureKept = false;     // the texture of the last bake was kept (not baked again)
    double bakeMs = 0;
};

// Texture side for a slider value: truncated towards zero; 0 for NaN, values below 1 and
// values beyond the int range (which then bake nothing).
int TextureSideFromValue(double value);

// The match of images[index] as described above. images holds the records (the program's
// sourceImages); image 0 is the reference face. Null records are left alone.
void MatchImage(const std::vector<SourceImage*>& images, int index, MatchMode mode, const MatchSetup& setup = {},
                MatchStats* stats = nullptr);

// Progress text of "Match All" before image `index` (0-based) of `count`.
std::string MatchAllProgressText(int index, int count);

// "Match All": MatchImage(images, i, kMatchAll, setup) for every record in order, after
// ui.Progress(i, count, MatchAllProgressText(i, count)); then ui.Progress(count, count, "").
// Returns false when the user stopped it: the images matched before stay matched, the others
// keep what they had. stats, when given, receives one MatchStats per image matched.
bool MatchAll(const std::vector<SourceImage*>& images, const MatchSetup& setup, CommandUi& ui,
              std::vector<MatchStats>* stats = nullptr);

// Moves the vertices of mesh so that its centroid and extent become those of reference:
// p = (p - c) * (f / e) + r in double (c, e of mesh; r, f of reference). Unchanged when either
// mesh has no vertex or e <= 0 (or is not finite). reference is only read.
void AlignToReference(ObjectMesh& mesh, const ObjectMesh& reference);
