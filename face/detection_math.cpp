/*
 * Holds the geometry behind the BlazeFace detector. It builds the anchor grid, fits a picture into
 * the square model input (letterbox), fills the input planes, decodes raw outputs into candidates
 * and merges them by score-weighted suppression. It also maps candidates back to image pixels and
 * cuts very long strips into overlapping windows. A candidate is one array: score, box centre and
 * size as fractions of the input side, then six keypoint pairs. Every function here is free of
 * shared state.
 */
#include "face/detection_math.h"

#include <algorithm>
#include <cmath>

#include "face/image_warp.h"

std::vector<DetectorAnchor> GenerateDetectorAnchors()
{
    const int strides[] = {8, 16, 16, 16};
    const int layerCount = 4;
    const int anchorsPerLayer = 2;
    std::vector<DetectorAnchor> anchors;
    anchors.reserve(kDetectorAnchorCount);
    int layer = 0;
    while (layer < layerCount) {
        // One group: the run of consecutive layers with the same stride.
        int last = layer;
        // Consecutive layers with the same stride share one grid. With strides {8, 16, 16, 16} on
        // a 128 input, this gives 16 x 16 cells x 2 = 512 anchors, then 8 x 8 cells x 6 = 384, for
        // 896 in all.
        while (last + 1 < layerCount && strides[last + 1] == strides[layer])
            ++last;
        const int perCell = anchorsPerLayer * (last - layer + 1);
        const int side = kDetectorInputSide / strides[layer];
        for (int row = 0; row < side; ++row) {
            for (int col = 0; col < side; ++col) {
                // Each anchor is a cell centre in [0, 1]; for example, column 0 of a 16-cell side
                // gives 0.5 / 16 = 0.03125.
                const float x = (static_cast<float>(col) + 0.5f) / static_cast<float>(side);
                const float y = (static_cast<float>(row) + 0.5f) / static_cast<float>(side);
                for (int k = 0; k < perCell; ++k)
                    anchors.push_back({x, y});
            }
        }
        layer = last + 1;
    }
    return anchors;
}

DetectorLetterbox ComputeDetectorLetterbox(int rows, int cols)
{
    DetectorLetterbox box;
    const float input = static_cast<float>(kDetectorInputSide);
    // The longer side fills the input and the image is centred. For 640 x 480, scale is 128 / 640
    // = 0.2, dx is (128 - 128) / 2 = 0 and dy is (128 - 96) / 2 = 16.
    box.scale = input / static_cast<float>(std::max(rows, cols));
    box.dx = (input - box.scale * static_cast<float>(cols)) / 2.0f;
    box.dy = (input - box.scale * static_cast<float>(rows)) / 2.0f;
    return box;
}

cv::Mat LetterboxForDetector(const cv::Mat& bgr, const DetectorLetterbox& box)
{
    // Maps source pixel (x, y) to (scale x + dx, scale y + dy), the same map that
    // CandidateToImageDetection inverts.
    const cv::Matx23d m(box.scale, 0.0, box.dx, 0.0, box.scale, box.dy);
    return WarpAffineLinear(bgr, m, cv::Size(kDetectorInputSide, kDetectorInputSide));
}

void FillDetectorInput(const cv::Mat& letterboxed, float* planes)
{
    CV_Assert(letterboxed.type() == CV_8UC3 && letterboxed.rows == kDetectorInputSide &&
              letterboxed.cols == kDetectorInputSide);
    float* red = planes;
    float* green = planes + kDetectorPlaneSize;
    float* blue = planes + 2 * kDetectorPlaneSize;
    for (int r = 0; r < kDetectorInputSide; ++r) {
        const unsigned char* p = letterboxed.ptr<unsigned char>(r);
        for (int c = 0; c < kDetectorInputSide; ++c, p += 3) {
            const int i = r * kDetectorInputSide + c;
            // The source bytes are blue, green, red, so p[2] goes to the red plane. 0 maps to -1
            // and 255 to 1. `planes` must hold three planes of kDetectorPlaneSize floats.
            red[i] = (static_cast<float>(p[2]) - 127.5f) / 127.5f;
            green[i] = (static_cast<float>(p[1]) - 127.5f) / 127.5f;
            blue[i] = (static_cast<float>(p[0]) - 127.5f) / 127.5f;
        }
    }
}

DetectorDecodeStatus DecodeDetectorOutputs(const float* regressors, size_t regressorCount, const float* scores,
                                           size_t scoreCount, const std::vector<DetectorAnchor>& anchors,
                                           float scoreThreshold, std::vector<DetectorCandidate>& candidates)
{
    const size_t anchorCount = kDetectorAnchorCount;
    // Both size checks come before any read, so a short output is refused instead of being read
    // past its end.
    if (regressors == nullptr || regressorCount < anchorCount * kDetectorValuesPerAnchor)
        return DetectorDecodeStatus::ShortRegressors;
    if (scores == nullptr || scoreCount < anchorCount)
        return DetectorDecodeStatus::ShortScores;

    const float input = static_cast<float>(kDetectorInputSide);
    // A shorter anchor list limits how many predictions are decoded; extra predictions are
    // ignored.
    const size_t count = std::min(anchorCount, anchors.size());
    for (size_t i = 0; i < count; ++i) {
        // A raw score that is not finite is a broken output, never a face; the comparison is
        // written so that a NaN threshold lets nothing through either.
        if (!std::isfinite(scores[i]))
            continue;
        // The raw value is passed through a sigmoid: a raw 0 gives 0.5, and a strongly negative
        // one tends to 0.
        const float score = 1.0f / (1.0f + std::exp(-scores[i]));
        if (!(score >= scoreThreshold))
            continue;
        const float* r = regressors + i * kDetectorValuesPerAnchor;
        bool finite = true;
        for (int k = 0; k < kDetectorValuesPerAnchor; ++k)
            finite = finite && std::isfinite(r[k]);
        if (!finite)
            continue;
        const DetectorAnchor& a = anchors[i];
        DetectorCandidate c;
        c[0] = score;
        // The offsets are in input pixels and are divided by the input side to join the anchor's
        // unit space. For example, anchor x 0.53125 with r[0] = 12.8 gives 0.53125 + 0.1 =
        // 0.63125. Width and height take no anchor term.
        c[1] = a.x + r[0] / input;
        c[2] = a.y + r[1] / input;
        c[3] = r[2] / input;
        c[4] = r[3] / input;
        for (int k = 0; k < 6; ++k) {
            // The six keypoints follow the box values in x, y pairs, at regressor positions 4 to
            // 15 and candidate positions 5 to 16.
            c[5 + 2 * k] = a.x + r[4 + 2 * k] / input;
            c[6 + 2 * k] = a.y + r[5 + 2 * k] / input;
        }
        // Candidates are appended, so the list keeps whatever the caller already had in it.
        candidates.push_back(c);
    }
    return DetectorDecodeStatus::Ok;
}

float CandidateOverlap(const DetectorCandidate& a, const DetectorCandidate& b)
{
    // Intersection over union of two centre-and-size boxes. Two 0.2 x 0.2 boxes offset by 0.1 in x
    // meet in 0.02, within a union of 0.06, giving 0.333.
    const float ax1 = a[1] - a[3] / 2.0f, ax2 = a[1] + a[3] / 2.0f;
    const float ay1 = a[2] - a[4] / 2.0f, ay2 = a[2] + a[4] / 2.0f;
    const float bx1 = b[1] - b[3] / 2.0f, bx2 = b[1] + b[3] / 2.0f;
    const float by1 = b[2] - b[4] / 2.0f, by2 = b[2] + b[4] / 2.0f;
    const float iw = std::max(0.0f, std::min(ax2, bx2) - std::max(ax1, bx1));
    const float ih = std::max(0.0f, std::min(ay2, by2) - std::max(ay1, by1));
    const float intersection = iw * ih;
    const float areaA = std::max(0.0f, ax2 - ax1) * std::max(0.0f, ay2 - ay1);
    const float areaB = std::max(0.0f, bx2 - bx1) * std::max(0.0f, by2 - by1);
    // Flooring the union keeps two empty boxes from dividing zero by zero.
    return intersection / std::max(kDetectorTinyArea, areaA + areaB - intersection);
}

std::vector<DetectorCandidate> WeightedNonMaxSuppression(std::vector<DetectorCandidate>& candidates,
                                                         float overlapThreshold)
{
    // Leaders are taken in falling score; the stable sort keeps input order among equal scores.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const DetectorCandidate& a, const DetectorCandidate& b) { return a[0] > b[0]; });
    std::vector<char> suppressed(candidates.size(), 0);
    std::vector<DetectorCandidate> merged;
    std::vector<size_t> cluster;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (suppressed[i])
            continue;
        cluster.clear();
        float sum = 0.0f;
        for (size_t j = i; j < candidates.size(); ++j) {
            if (suppressed[j])
                continue;
            // Membership is tested against the leader only, never against the averaged box. A box
            // of zero area does not even join its own cluster.
            if (CandidateOverlap(candidates[i], candidates[j]) > overlapThreshold) {
                cluster.push_back(j);
                sum += candidates[j][0];
            }
        }
        DetectorCandidate result = candidates[i];
        // A cluster of the leader alone keeps its values exactly (no v * s / s rounding).
        const bool alone = cluster.size() == 1 && cluster[0] == i;
        // Every value but the score is averaged with score weights, while the score stays the
        // leader's. Scores 0.9 and 0.6 with x values 0.5 and 0.6 give (0.45 + 0.36) / 1.5 = 0.54.
        if (sum > kDetectorTinyArea && !alone) {
            for (size_t v = 1; v < result.size(); ++v) {
                float weighted = 0.0f;
                for (size_t k : cluster)
                    weighted += candidates[k][v] * candidates[k][0];
                result[v] = weighted / sum;
            }
        }
        merged.push_back(result);
        for (size_t k : cluster)
            suppressed[k] = 1;
    }
    return merged;
}

bool DetectorUsesWindows(int rows, int cols)
{
    return !WarpTakesWhole(rows, cols);
}

std::vector<cv::Rect> DetectorWindows(int rows, int cols)
{
    const bool across = cols >= rows;
    const long long longSide = across ? cols : rows;
    const long long shortSide = across ? rows : cols;
    // The step is at least half the short side (rounded up) and at least the long side divided by
    // kMostDetectorWindows (rounded up). long long keeps these sums from overflowing int.
    const long long step = std::max((shortSide + 1) / 2, (longSide + kMostDetectorWindows - 1) / kMostDetectorWindows);
    // Windows are two steps long, so neighbouring windows overlap by one step, except where the
    // last one is pulled back.
    const long long length = std::min(longSide, 2 * step);
    std::vector<cv::Rect> windows;
    for (long long start = 0;; start += step) {
        // The last window is pulled back to end exactly at the long side. If the step comes out at
        // 50 on a long side of 230, the windows start at 0, 50, 100 and 130.
        const long long at = std::min(start, longSide - length);
        windows.push_back(across ? cv::Rect(int(at), 0, int(length), rows) : cv::Rect(0, int(at), cols, int(length)));
        if (at + length >= longSide)
            break;
    }
    return windows;
}

size_t NearestDetectorWindow(const std::vector<cv::Rect>& windows, float x, float y)
{
    // Every window spans the picture's whole short side, so the windows' centres differ along
    // the long side only, and the nearest centre in the plane is the nearest along that side.
    size_t nearest = 0;
    double best = HUGE_VAL;
    for (size_t i = 0; i < windows.size(); ++i) {
        const cv::Rect& w = windows[i];
        const double dx = double(x) - (w.x + w.width / 2.0);
        const double dy = double(y) - (w.y + w.height / 2.0);
        const double d = dx * dx + dy * dy;
        // The strict comparison sends ties to the earlier window. An empty list gives 0.
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    return nearest;
}

FaceDetection CandidateToImageDetection(const DetectorCandidate& c, const DetectorLetterbox& box, int rows, int cols)
{
    const float input = static_cast<float>(kDetectorInputSide);
    const float s = box.scale;
    FaceDetection d;
    d.score = c[0];
    const float w = input * c[3] / s;
    const float h = input * c[4] / s;
    // Inverts the letterbox and turns centre and size into a top-left corner. With scale 0.2, dx
    // 0, dy 16 and c = (0.5, 0.5, 0.25, 0.25), this gives a 160 x 160 box at (240, 160).
    const float x = (input * c[1] - box.dx) / s - w / 2.0f;
    const float y = (input * c[2] - box.dy) / s - h / 2.0f;
    const float x0 = std::max(x, 0.0f);
    const float y0 = std::max(y, 0.0f);
    const float clippedW = std::min(static_cast<float>(cols), x + w) - x0;
    const float clippedH = std::min(static_cast<float>(rows), y + h) - y0;
    // A box that lies wholly outside the picture keeps the position and size FaceDetection starts
    // with; its score and keypoints are still set.
    if (clippedW > 0.0f && clippedH > 0.0f) {
        d.x = x0;
        d.y = y0;
        d.width = clippedW;
        d.height = clippedH;
    }
    // Keypoints go through the same inverse map but are not clipped, so they may lie outside the
    // picture.
    for (int k = 0; k < 6; ++k) {
        d.keypoints[k].x = (input * c[5 + 2 * k] - box.dx) / s;
        d.keypoints[k].y = (input * c[6 + 2 * k] - box.dy) / s;
    }
    return d;
}
