// The canonical texture-coordinate table of a test program: its own copy of the two arrays the
// program keeps in app/program_state.h, under the same names, filled from the staged
// "face_mesh_uvs.txt" of the working folder (the bin folder).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/source_image.h"
#include "face/face_match.h"
#include "face/face_uvs.h"

namespace testsupport {

inline std::vector<double> faceUvU;
inline std::vector<double> faceUvV;

// Replaces faceUvU and faceUvV by the table at path; false (and the error in *error) when it
// cannot be read.
inline bool LoadCanonicalFaceUvs(const std::string& path = "face_mesh_uvs.txt", std::string* error = nullptr)
{
    std::string why;
    FaceUvTable table = LoadFaceUvs(path, &why);
    faceUvU = std::move(table.u);
    faceUvV = std::move(table.v);
    if (error != nullptr)
        *error = why;
    return why.empty();
}

// Loads the table once when it does not hold kFaceUvCount entries yet; true when it does then.
inline bool HaveCanonicalFaceUvs()
{
    if (faceUvU.size() != static_cast<size_t>(kFaceUvCount))
        LoadCanonicalFaceUvs();
    return faceUvU.size() == static_cast<size_t>(kFaceUvCount) && faceUvV.size() == faceUvU.size();
}

// A match set-up with the canonical table (faceUvU, faceUvV, as loaded), the texture-size
// slider at side (the texture is side x side texels, truncated) and the pipeline's messages
// going to log (empty: the default sink).
inline MatchSetup CanonicalMatchSetup(double side, LogSink log = {})
{
    MatchSetup setup;
    setup.uvU = &faceUvU;
    setup.uvV = &faceUvV;
    setup.textureSize = side;
    setup.pipeline.log = std::move(log);
    return setup;
}

// "Match Current" of one loaded record with the canonical table (loaded when it is not yet) and
// a texture of side x side texels: the library's own match, for comparing with other roads.
inline void MatchCurrentWithCanonicalUvs(SourceImage& record, int side)
{
    HaveCanonicalFaceUvs();
    MatchImage({&record}, 0, kMatchCurrent, CanonicalMatchSetup(side));
}

}  // namespace testsupport
