/*
 * Opens a pipeline's models, taking the set-up's opener when it has one and the pipeline's own
 * otherwise, and turns the landmarker's answer into the face's mesh points. TakeFacePoints counts
 * those points with CountPointsInside to refuse a face lying mostly outside the image; on any
 * refusal the caller's points are left as they were.
 */
#include "face/face_pipeline_stages.h"

#include <cmath>
#include <utility>

#include "face/runtime_failure.h"

std::unique_ptr<FaceModels> OpenPipelineModels(const FacePipelineSetup& setup,
                                               std::unique_ptr<FaceModels> (*ownModels)())
{
    std::unique_ptr<FaceModels> models = setup.openModels ? setup.openModels() : ownModels();
    if (!models)
        throw FaceModelError("the face models could not be opened");
    return models;
}

int CountPointsInside(const std::vector<cv::Point3f>& points, int cols, int rows)
{
    int inside = 0;
    for (const cv::Point3f& p : points) {
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && p.x >= 0.0f &&
            p.x < static_cast<float>(cols) && p.y >= 0.0f && p.y < static_cast<float>(rows))
            ++inside;
    }
    return inside;
}

const char* TakeFacePoints(const std::vector<FaceLandmarks>& sets, int cols, int rows, int minInside,
                           std::vector<cv::Point3f>& points, int& insideCount)
{
    if (sets.empty())
        return "There is no landmark here";
    const std::vector<cv::Point3f>& all = sets.front().points;
    if (all.size() < static_cast<size_t>(face_mesh::kVertexCount))
        return "Invalid 256 landmark mesh count";
    // Only the first 468 points are copied, so the iris points of a 478-point set are never
    // counted as inside and never reach the result.
    std::vector<cv::Point3f> face(all.begin(), all.begin() + face_mesh::kVertexCount);
    insideCount = CountPointsInside(face, cols, rows);
    if (insideCount < minInside)
        return "Too much of the face is outside the image";
    points = std::move(face);
    return nullptr;
}
