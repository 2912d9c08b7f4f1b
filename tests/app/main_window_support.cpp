#include "tests/app/main_window_support.h"

#include "tests/face/face_landmarker_photos.h"

namespace apptest {

std::vector<std::string> ThreePhotographs(const ScratchFolder& folder)
{
    const std::string grace = face_photos::GraceHopperPath();
    if (grace.empty()) {
        ADD_FAILURE() << "the Grace Hopper portrait is not installed (tools/setup.sh packages test)";
        return {};
    }
    InitFreeImage();
    FIBITMAP* photo = FreeImage_Load(FIF_PNG, face_photos::kAstronaut, 0);
    if (photo == nullptr || !FreeImage_FlipHorizontal(photo)) {
        ADD_FAILURE() << "cannot read " << face_photos::kAstronaut;
        if (photo)
            FreeImage_Unload(photo);
        return {};
    }
    const std::string mirrored = folder.File("astronaut_mirrored.png");
    const bool saved = FreeImage_Save(FIF_PNG, photo, mirrored.c_str(), 0) != 0;
    FreeImage_Unload(photo);
    if (!saved) {
        ADD_FAILURE() << "cannot write " << mirrored;
        return {};
    }
    return {face_photos::kAstronaut, grace, mirrored};
}

}  // namespace apptest
