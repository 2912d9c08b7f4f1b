// FaceMatchRecord: what the photograph pipeline (genface) made of a record's photograph the last
// time, with everything that result depends on, so that a match asked again with unchanged
// inputs (Calculate Merge re-matches every image; Regenerate Texture after a match) keeps the
// face instead of running detection, landmarks and geometry again.
//
// Contents
//   FaceMatchInputs         what a genface call reads besides the photograph's pixels' meaning
//   FaceMatchInputsNow      those inputs at the time of a call
//   FaceMatchRecord         the inputs of one call, its result, face, statistics and records
//   FaceMatchStillHolds     true when a call with these inputs would give the recorded result
//
// genface is a pure function of the photograph's pixels, the real model files (and their
// optimised forms and stamps), the models' thread count and the triangle table file; its face
// and every record it sent (the user's texts and the stages' diagnostic lines, in order) follow
// from them. The photograph is compared by pointer and fingerprint (face/bake_record.h), the
// files by identity (core/file_identity.h). Calls with models other than the real ones (a
// factory in the setup) are never recorded, nor are calls that failed at run time (they left
// by an exception), so a kept result never owes a failure. GUI-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_identity.h"
#include "core/log.h"
#include "core/object_mesh.h"
#include "face/photo_pipeline.h"

struct FIBITMAP;

struct FaceMatchInputs {
    bool recordable = false;              // false: models from a factory (nothing is recorded or kept)
    const FIBITMAP* source = nullptr;     // the photograph
    std::uint64_t sourceFingerprint = 0;  // BitmapFingerprint of it
    std::vector<FileIdentity> models;     // FaceModelFileIdentities()
    int modelThreads = 0;                 // ModelIntraOpThreads()
    std::string trianglePath;             // the setup's triangle table name, as given
    FileIdentity triangles;               // and that file's identity

    bool operator==(const FaceMatchInputs& o) const;
};

// The inputs of genface(face, photograph of source, setup) now: looks at the files and
// fingerprints the photograph (null source: fingerprint 0). With a models factory in setup only
// recordable = false is set.
FaceMatchInputs FaceMatchInputsNow(FIBITMAP* source, const PhotoPipelineSetup& setup);

struct FaceMatchRecord {
    FaceMatchInputs inputs;
    int result = 1;            // genface's return value
    ObjectMesh face;           // the arrays genface wrote into an empty face
    PhotoPipelineStats stats;  // its statistics (stage times of that call) and
                               // every record it sent, in order (stats.sent)
};

// True when record holds a call of recordable inputs equal to `now`.
bool FaceMatchStillHolds(const FaceMatchRecord* record, const FaceMatchInputs& now);
