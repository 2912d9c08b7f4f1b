// The program's state as a command under test takes it (commands/command_state.h): the test's
// image list with a current image, a merged face and a merged texture of its own, and the
// canonical texture-coordinate table of tests/support/face_uv_table.h (or the tables given).
// The merged texture is released at the end.
#pragma once

#include <vector>

#include "commands/command_state.h"
#include "core/image_io.h"
#include "core/object_mesh.h"
#include "core/source_image.h"
#include "tests/support/face_uv_table.h"

namespace testsupport {

struct TestCommandState {
    explicit TestCommandState(std::vector<SourceImage*>& images, const std::vector<double>& uvU = faceUvU,
                              const std::vector<double>& uvV = faceUvV)
        : state{images, currentImage, uvU, uvV, mergedTexture, result}
    {}
    TestCommandState(const TestCommandState&) = delete;
    TestCommandState& operator=(const TestCommandState&) = delete;
    ~TestCommandState()
    {
        if (mergedTexture != nullptr)
            FreeImage_Unload(mergedTexture);
    }

    int currentImage = kNoCurrentImage;
    FIBITMAP* mergedTexture = nullptr;
    ObjectMesh result;
    CommandState state;
};

}  // namespace testsupport
