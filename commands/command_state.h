// CommandState: the program's working state as the commands see it. The window owns the
// state (app/program_state.h) and hands references to it; tessavant-bench and the tests hand
// their own. GUI thread only, as the state itself.
#pragma once

#include <vector>

#include "core/object_mesh.h"
#include "core/source_image.h"

struct FIBITMAP;

struct CommandState {
    std::vector<SourceImage*>& sourceImages;  // image 0 is the reference face
    int& currentImage;                        // the shown image, or kNoCurrentImage / kMergedResultImage
    const std::vector<double>& faceUvU;       // the canonical texture coordinates
    const std::vector<double>& faceUvV;
    FIBITMAP*& mergedTexture;  // replaced only by Calculate Merge
    ObjectMesh& ObjectResult;  // the merged face
};
