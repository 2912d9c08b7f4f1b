// Face matching and alignment: make (or remake) the face and the baked texture of one
// photograph record, and move faces onto the face of image 0.
//
// Contents
//   MatchMode, MatchSetup, MatchStats
//   MatchImage         the match of one record in modes 0, 1, 2
//   PreparedMatch, PrepareMatch, CommitMatch
//                      the same match in two halves: the work of one record alone (any thread)
//                      and storing it (GUI thread, in image order)
//   AlignToReference   translation and uniform scale onto a reference face (no rotation;
//                      MeshCentroid and MeshExtent of core/geometry/mesh_measures.h)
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
//      entry per vertex gets a warning, and vertices without an entry get (0, 0)).
// The display step of modes 0 and 1 (select the row, show the texture) is the commands' own
// (commands/match_commands.h). A runtime failure (a model file missing or broken, a failing
// model run, memory) does not leave MatchImage: it is logged as an error naming the cause
// ("MatchImage"), the face stays empty, the previous texture stays in place, and no other
// record is touched. GUI-free; GUI thread only.
//
// Steps 2 to 8 need nothing but the record itself, the setup and the shared model sessions;
// PrepareMatch does them without changing the record, holding every message it would send
// (core/log.h LogHold). CommitMatch then stores the face, its face record and the
// texture, sends the held messages in the order they were said, and does steps 9 and 10. The
// face, texture and messages are those of a match done in one piece.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/geometry/mesh_measures.h"
#include "core/image_io.h"
#include "core/log.h"
#include "core/object_mesh.h"
#include "core/source_image.h"
#include "face/bake_record.h"
#include "face/face_uvs.h"
#include "face/photo_pipeline.h"

struct FIBITMAP;

// The texture side of a bake until the user chooses another, and the largest side the
// texture-size slider offers.
inline constexpr int kDefaultTextureSide = 2048;
inline constexpr int kLargestTextureSide = 10000;

// The three callers of MatchImage.
enum MatchMode {
    kMatchCurrent = 0,     // "Match Current": weights from the new face
    kMatchRegenerate = 1,  // "Regenerate Texture" and the merge: keeps weights, hidden, facing
    kMatchAll = 2,         // "Match All": like 0 (the command does not touch the display)
};

struct MatchSetup {
    double textureSize = 2048;                 // the texture-size slider's value (pixels)
    const std::vector<double>* uvU = nullptr;  // canonical texture-coordinate table (468 entries);
    const std::vector<double>* uvV = nullptr;  // null: none (the faces keep no u, v; bakes nothing)
    PhotoPipelineSetup pipeline;               // models, triangle table and the log sink of the match
    int bakeWorkers = 0;                       // most worker threads of the bake; 0: WorkerThreads()
};

// What one MatchImage call did.
struct MatchStats {
    bool ran = false;             // false: side < 1 or index out of range, nothing changed
    bool runtimeFailure = false;  // a runtime failure was caught and logged
    bool modelFailure = false;    // it came from opening or running the face models (IsFaceModelFailure)
    std::string failure;          // its cause (RuntimeFailureCause)
    int side = 0;                 // texture side used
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

// What PrepareMatch made for one record and CommitMatch stores. Owns its texture until then.
struct PreparedMatch {
    PreparedMatch() = default;
    PreparedMatch(const PreparedMatch&) = delete;
    PreparedMatch& operator=(const PreparedMatch&) = delete;

    MatchStats stats;                                  // ran, side, pipeline, faceKept, textureKept, bakeMs; failure
                                                       // holds a runtime failure's cause
    ObjectMesh face;                                   // the new face (photograph coordinates in u, v; not aligned)
    bool failed = false;                               // a runtime failure was caught (stats.failure says which)
    bool textureDropped = false;                       // the failure came after the record's old texture was given up
    bool replacesFaceMatch = false;                    // genface ran: faceMatch replaces the record's
    std::shared_ptr<const FaceMatchRecord> faceMatch;  // what it was made from (null: not recordable
                                                       // or genface failed at run time)
    BitmapPtr texture;                                 // the new texture (null: nothing baked or kept)
    std::shared_ptr<const BakeRecord> bake;            // what it was baked from (null when the bake sent a message)
    std::vector<HeldLogRecord> messages;               // everything said on the way, in order (LogHold)
};

// Steps 1 to 8 of the match of images[index] in `mode`, into `prepared` (pass a fresh one);
// images[index] and every other record are only read. May run on any thread, for several
// records at once, while nothing changes the records it reads (this one and none else).
void PrepareMatch(const std::vector<SourceImage*>& images, int index, MatchMode mode, const MatchSetup& setup,
                  PreparedMatch& prepared);

// Stores `prepared` in images[index] (the face, the texture, baked = 1, or the runtime
// failure's outcome), sends the held messages, aligns the face to image 0's and sets u, v from
// the canonical table. GUI thread; image 0's
// CommitMatch must come before the others' for them to be aligned to its new face.
void CommitMatch(const std::vector<SourceImage*>& images, int index, const MatchSetup& setup, PreparedMatch& prepared,
                 MatchStats* stats = nullptr);

// Moves the vertices of mesh so that its centroid and extent become those of reference:
// p = (p - c) * (f / e) + r in double (c, e of mesh; r, f of reference). Unchanged when either
// mesh has no vertex or e <= 0 (or is not finite). reference is only read.
void AlignToReference(ObjectMesh& mesh, const ObjectMesh& reference);
