/*
 * Turns one face detection into the landmarker's 256 x 256 model input, and turns the model's
 * output back into image pixels. ComputeLandmarkCrop builds the image-to-crop map. CutLandmarkCrop
 * warps with that map and MapLandmarksToImage inverts it, so the same LandmarkCrop must serve both
 * the cut and the mapping back. LandmarkerLayoutFromShape reads the layout from the model's input
 * shape, and FillLandmarkerInput writes the cut crop in that layout. ChooseLandmarkOutput and
 * LandmarksAreNormalised decide which output holds the points and in which units.
 */
#include "face/landmark_crop.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "face/image_warp.h"
#include "face/runtime_failure.h"

// Reads d.keypoints[0] and [1], so the detection needs at least two keypoints. Example: keypoints
// (100, 100) and (200, 100) give theta 0, and a 100 x 80 box with margin 0.25 gives side 1.5 * 100
// = 150.
bool ComputeLandmarkCrop(const FaceDetection& d, float cropMargin, LandmarkCrop& crop)
{
    const FaceKeypoint& k0 = d.keypoints[0];
    const FaceKeypoint& k1 = d.keypoints[1];
    // The angle passes through degrees in single precision, as the detector's keypoints do.
    const float thetaF = std::atan2(k1.y - k0.y, k1.x - k0.x);
    const float degrees = thetaF * 180.0f / static_cast<float>(CV_PI);
    // The float round trip fixes theta to the single-precision value before it widens to double.
    crop.theta = static_cast<double>(degrees) * CV_PI / 180.0;

    const float larger = d.width >= d.height ? d.width : d.height;
    crop.side = (2.0f * cropMargin + 1.0f) * larger;
    // Also refuses NaN and infinity.
    if (!(crop.side > 1.0f) || !std::isfinite(crop.side) || !std::isfinite(crop.theta))
        return false;

    // Crop pixels per image pixel: side 150 gives 256 / 150, about 1.707, and side 512 gives 0.5.
    const double scale = static_cast<double>(kLandmarkerInputSide) / static_cast<double>(crop.side);
    const double a = scale * std::cos(crop.theta);
    const double b = scale * std::sin(crop.theta);
    const float cxF = d.x + d.width / 2.0f;
    const float cyF = d.y + d.height / 2.0f;
    // The centre is summed in float and then widened, so a float overflow to infinity is caught by
    // the test below.
    const double cx = cxF, cy = cyF;
    if (!std::isfinite(cx) || !std::isfinite(cy))
        return false;
    // Row check: the box centre maps to x = a*cx + b*cy + half - a*cx - b*cy = half, and y
    // likewise to half, so the centre lands at (128, 128).
    const double half = kLandmarkerInputSide / 2.0;
    // Rotation by -theta: the keypoint direction (cos, sin) maps to (scale, 0).
    crop.imageToCrop = cv::Matx23d(a, b, half - a * cx - b * cy, -b, a, half + b * cx - a * cy);
    return true;
}

cv::Mat CutLandmarkCrop(const cv::Mat& image, const LandmarkCrop& crop)
{
    return WarpAffineLinear(image, crop.imageToCrop, cv::Size(kLandmarkerInputSide, kLandmarkerInputSide));
}

int LandmarkerLayoutFromShape(const std::vector<int64_t>& shape)
{
    if (shape.size() != 4)
        throw FaceModelError("FaceLandmarker: expected a 4D ONNX input tensor.");
    // shape[0], the batch, is never compared, so a fixed or dynamic batch is accepted.
    const int64_t side = kLandmarkerInputSide;
    if (shape[1] == 3 && shape[2] == side && shape[3] == side)
        return kLayoutPlanar;
    if (shape[1] == side && shape[2] == side && shape[3] == 3)
        return kLayoutInterleaved;
    std::string text = "FaceLandmarker: unsupported ONNX input shape: ";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            text += " x ";
        text += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
    }
    throw FaceModelError(text);
}

void FillLandmarkerInput(const cv::Mat& crop, const FaceLandmarkerOptions& options, float* input)
{
    CV_Assert(crop.type() == CV_8UC3 && crop.rows == kLandmarkerInputSide && crop.cols == kLandmarkerInputSide);
    for (int i = 0; i < kLandmarkerInputSide; ++i) {
        const unsigned char* p = crop.ptr<unsigned char>(i);
        for (int j = 0; j < kLandmarkerInputSide; ++j, p += 3) {
            // The crop is blue-green-red, so reading p[2], p[1], p[0] puts red first; channelSwap
            // 1 swaps it back to blue first.
            float c[3] = {static_cast<float>(p[2]), static_cast<float>(p[1]), static_cast<float>(p[0])};
            if (options.scaleTo01) {
                for (float& v : c)
                    v /= 255.0f;
            }
            if (options.channelSwap == 1)
                std::swap(c[0], c[2]);
            // Row-major pixel index: i 1, j 2 gives 258. Interleaved puts its red at 774 and green
            // at 775; planar puts red at 258 and green at 65,536 + 258.
            const size_t pixel = static_cast<size_t>(i) * kLandmarkerInputSide + static_cast<size_t>(j);
            for (size_t k = 0; k < 3; ++k) {
                if (options.inputLayout == kLayoutInterleaved)
                    input[pixel * 3 + k] = c[k];
                else
                    input[k * kLandmarkerPlaneSize + pixel] = c[k];
            }
        }
    }
}

int ChooseLandmarkOutput(const std::vector<LandmarkOutputInfo>& outputs, int expectedLandmarks)
{
    // A negative expectedLandmarks counts as 0, so then any float tensor matches; 468 landmarks
    // need 1,404 elements.
    const size_t needed = static_cast<size_t>(std::max(expectedLandmarks, 0)) * 3;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const LandmarkOutputInfo& o = outputs[i];
        if (o.isTensor && o.isFloat && o.elementCount >= needed)
            return static_cast<int>(i);
    }
    return -1;
}

bool LandmarksAreNormalised(const float* xyz, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // Only x and y are tested; z is never read here.
        const float x = xyz[3 * i], y = xyz[3 * i + 1];
        // NaN fails the test, so garbage is not blown up by 256.
        if (!(std::fabs(x) <= kNormalisedLimit && std::fabs(y) <= kNormalisedLimit))
            return false;
    }
    return true;
}

bool MapLandmarksToImage(const float* xyz, size_t n, bool normalised, const LandmarkCrop& crop,
                         std::vector<cv::Point3f>& points)
{
    points.clear();
    cv::Mat inverse;
    cv::invertAffineTransform(cv::Mat(crop.imageToCrop), inverse);
    // These checks guard the conversion to Matx23d below, which takes a 2 x 3 double matrix.
    if (inverse.empty() || inverse.type() != CV_64F)
        return false;
    const cv::Matx23d m(inverse);
    const double side = crop.side;
    const double input = kLandmarkerInputSide;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        double px = xyz[3 * i], py = xyz[3 * i + 1];
        const double z = xyz[3 * i + 2];
        if (normalised) {
            // Normalised points become crop pixels first: (0.5, 0.5) becomes (128, 128), which
            // maps back to the box centre.
            px *= input;
            py *= input;
        }
        const double X = m(0, 0) * px + m(0, 1) * py + m(0, 2);
        const double Y = m(1, 0) * px + m(1, 1) * py + m(1, 2);
        // z is only scaled, not rotated: with side 512, a z of 10 becomes 20 image pixels.
        const double Z = z * side / input;
        points.emplace_back(static_cast<float>(X), static_cast<float>(Y), static_cast<float>(Z));
    }
    return true;
}
