// Shared by the detector and landmarker tests: the public photographs they run on, the
// model files, and a loader giving the pipelines' 8-bit BGR matrix (row 0 at the top).
#pragma once

#include <string>
#include <vector>

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "core/image_io.h"
#include "core/source_image.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/image_matrix.h"

namespace face_photos {

// Debian's python3-imageio ships these two.
inline const char* kAstronaut = "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png";
inline const char* kChelsea = "/usr/lib/python3/dist-packages/imageio/resources/images/chelsea.png";

// python-matplotlib-data (or python3-skimage) ships the Grace Hopper portrait; its folder
// differs between releases.
inline std::string GraceHopperPath()
{
    for (const char* p : {"/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
                          "/usr/share/matplotlib/sample_data/grace_hopper.jpg",
                          "/usr/lib/python3/dist-packages/skimage/data/grace_hopper.jpg"}) {
        if (FILE* f = std::fopen(p, "rb")) {
            std::fclose(f);
            return p;
        }
    }
    return {};
}

// The portraits the geometry and bake tests run on: the astronaut, and Grace Hopper when
// installed (a test failure names the package otherwise).
inline std::vector<std::string> Portraits()
{
    std::vector<std::string> paths = {kAstronaut};
    const std::string hopper = GraceHopperPath();
    if (hopper.empty())
        ADD_FAILURE() << "the Grace Hopper portrait is not installed (tools/setup.sh packages test)";
    else
        paths.push_back(hopper);
    return paths;
}

// The photograph as the pipelines see it; empty (with a test failure) when it cannot be read.
inline cv::Mat LoadBgr(const std::string& path)
{
    SourceImage record;
    record.LoadFile(path, 0, 0);
    if (!record.loaded) {
        ADD_FAILURE() << "cannot load " << path << " (tools/setup.sh packages test installs it)";
        return {};
    }
    cv::Mat bgr = FreeImageToBgr(record.source);
    cv::Mat top;
    cv::flip(bgr, top, 0);
    return top;
}

// True when the staged model file is in the working directory (build/bin); adds a failure
// naming the set-up step otherwise.
inline bool HaveModel(const char* file)
{
    if (FILE* f = std::fopen(file, "rb")) {
        std::fclose(f);
        return true;
    }
    ADD_FAILURE() << file << " is not in the working directory: run tools/setup.sh models and "
                  << "tools/setup.sh stage <build>/bin";
    return false;
}

// True when both staged face models (detector and landmarker) are in the working directory;
// adds a failure naming the set-up step for the first one missing otherwise.
inline bool HaveFaceModels()
{
    return HaveModel(kDetectorModelFile) && HaveModel(kLandmarkerModelFile);
}

// True when the face models and the triangle table are in the working directory, as the video
// pipeline needs them; adds a failure naming the set-up step for the first one missing otherwise.
inline bool HaveFaceModelsAndTriangles()
{
    return HaveFaceModels() && HaveModel("face_mesh_triangles.txt");
}

inline std::string Fixture(const std::string& name)
{
    return std::string(TESSAVANT_SOURCE_DIR) + "/tests/data/" + name;
}

}  // namespace face_photos
