// Detector arithmetic without a model: anchors, letterbox, input planes, decoding,
// suppression, mapping back.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "face/detection_math.h"

namespace {

// Fills all 17 values: the score, centre x and y, width, height, then twelve keypoint values k +
// keypointValue for k 5..16. Different keypointValue arguments make merged keypoints tell apart;
// for example, 1 gives c[5] = 6.
DetectorCandidate Candidate(float score, float cx, float cy, float w, float h, float keypointValue = 0.0f)
{
    DetectorCandidate c{};
    c[0] = score;
    c[1] = cx;
    c[2] = cy;
    c[3] = w;
    c[4] = h;
    for (int k = 5; k < 17; ++k)
        c[k] = keypointValue + static_cast<float>(k);
    return c;
}

// Zeroed regressors for every anchor, and a logit of -20 for every anchor, whose sigmoid (about
// 2e-9) is below any positive threshold. Tests then change only the anchors they study.
struct Outputs {
    std::vector<float> regressors = std::vector<float>(kDetectorAnchorCount * kDetectorValuesPerAnchor, 0.0f);
    std::vector<float> scores = std::vector<float>(kDetectorAnchorCount, -20.0f);
};

}  // namespace

TEST(BlazeFaceAnchors, CountOrderAndCentres)
{
    const std::vector<DetectorAnchor> a = GenerateDetectorAnchors();
    // 16 x 16 x 2 = 512 anchors at stride 8, plus 8 x 8 x 6 = 384 at stride 16.
    ASSERT_EQ(a.size(), 896u);
    struct Case {
        size_t index;
        float x, y;
    };
    // Stride-8 group: 16 x 16 cells, 2 anchors each; stride-16 group: 8 x 8 cells, 6 each.
    const Case cases[] = {
        {0, 0.5f / 16, 0.5f / 16},      {1, 0.5f / 16, 0.5f / 16},  {2, 1.5f / 16, 0.5f / 16},
        {31, 15.5f / 16, 0.5f / 16},    {32, 0.5f / 16, 1.5f / 16}, {511, 15.5f / 16, 15.5f / 16},
        {512, 0.5f / 8, 0.5f / 8},      {517, 0.5f / 8, 0.5f / 8},  {518, 1.5f / 8, 0.5f / 8},
        {512 + 48, 0.5f / 8, 1.5f / 8}, {895, 7.5f / 8, 7.5f / 8},
    };
    // A centre is (cell + 0.5) / grid, with cells in row order. Index 31 is cell 15 of row 0 and
    // index 32 starts row 1. In the second group 512..517 share cell 0, and 560 starts its row 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_FLOAT_EQ(a[c.index].x, c.x);
        EXPECT_FLOAT_EQ(a[c.index].y, c.y);
    }
}

TEST(BlazeFaceLetterbox, ScaleAndOffsets)
{
    struct Case {
        int rows, cols;
        float scale, dx, dy;
    };
    const Case cases[] = {
        {512, 512, 0.25f, 0.0f, 0.0f},   // square
        {128, 256, 0.5f, 0.0f, 32.0f},   // wide: bands above and below
        {400, 100, 0.32f, 48.0f, 0.0f},  // tall: bands left and right
        {1, 1, 128.0f, 0.0f, 0.0f},      // tiny: blown up
        {1, 3, 128.0f / 3, 0.0f, 128.0f / 3}, {4000, 6000, 128.0f / 6000, 0.0f, (128.0f - 128.0f / 6000 * 4000) / 2},
    };
    // The scale is 128 over the longer side, and the shorter side is centred. For example, 128 x
    // 256 gives scale 0.5 and 64 rows, so dy = (128 - 64) / 2 = 32. 400 x 100 gives 0.32 and 32
    // columns, so dx = 48.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        const DetectorLetterbox b = ComputeDetectorLetterbox(c.rows, c.cols);
        EXPECT_FLOAT_EQ(b.scale, c.scale);
        // Offsets are compared within 1e-4, as the large case computes them in float.
        EXPECT_NEAR(b.dx, c.dx, 1e-4);
        EXPECT_NEAR(b.dy, c.dy, 1e-4);
    }
}

TEST(BlazeFaceLetterbox, WideImageFillsMiddleRowsAndPlanesAreRgb)
{
    // 256 columns by 128 rows of one colour: blue 0, green 128, red 255.
    cv::Mat image(128, 256, CV_8UC3, cv::Scalar(0, 128, 255));
    // Scale 0.5 places the 64 picture rows at 32..95. The bands hold zero bytes and so read as -1.
    const DetectorLetterbox box = ComputeDetectorLetterbox(image.rows, image.cols);
    const cv::Mat in = LetterboxForDetector(image, box);
    ASSERT_EQ(in.type(), CV_8UC3);
    ASSERT_EQ(in.rows, 128);
    ASSERT_EQ(in.cols, 128);
    // Prefilled with 7 so that any value FillDetectorInput fails to write shows.
    std::vector<float> planes(kDetectorInputSize, 7.0f);
    FillDetectorInput(in, planes.data());
    // Bytes are normalised as (v - 127.5) / 127.5, so 0 gives -1, 255 gives 1 and 128 gives about
    // 0.0039.
    const float green = (128.0f - 127.5f) / 127.5f;
    for (int r = 0; r < 128; ++r) {
        const bool picture = r >= 32 && r <= 95;
        for (int c : {0, 64, 127}) {
            SCOPED_TRACE(testing::Message() << "row " << r << " col " << c);
            // The planes are red, green, blue, each 128 x 128 in row order, though the image is
            // BGR: the red plane carries the 255.
            const int i = r * 128 + c;
            EXPECT_FLOAT_EQ(planes[i], picture ? 1.0f : -1.0f);                        // red
            EXPECT_FLOAT_EQ(planes[kDetectorPlaneSize + i], picture ? green : -1.0f);  // green
            EXPECT_FLOAT_EQ(planes[2 * kDetectorPlaneSize + i], -1.0f);                // blue
        }
    }
}

TEST(BlazeFaceDecode, RefusesShortOutputsBeforeReading)
{
    const std::vector<DetectorAnchor> anchors = GenerateDetectorAnchors();
    Outputs o;
    // Every score is high, so in the accepted case all 896 anchors become candidates.
    std::fill(o.scores.begin(), o.scores.end(), 5.0f);
    struct Case {
        size_t regressorCount, scoreCount;
        DetectorDecodeStatus status;
    };
    // A full output needs 896 * 16 = 14336 regressor values and 896 scores. One short in either is
    // refused, and nothing is added to out.
    const Case cases[] = {
        {896 * 16, 896, DetectorDecodeStatus::Ok},          {896 * 16 - 1, 896, DetectorDecodeStatus::ShortRegressors},
        {16, 896, DetectorDecodeStatus::ShortRegressors},   {0, 896, DetectorDecodeStatus::ShortRegressors},
        {896 * 16, 895, DetectorDecodeStatus::ShortScores}, {896 * 16, 1, DetectorDecodeStatus::ShortScores},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.regressorCount << " / " << c.scoreCount);
        // Copies of exactly the stated size, so reading past them shows under the sanitizers.
        std::vector<float> r(o.regressors.begin(), o.regressors.begin() + static_cast<long>(c.regressorCount));
        std::vector<float> s(o.scores.begin(), o.scores.begin() + static_cast<long>(c.scoreCount));
        std::vector<DetectorCandidate> out;
        EXPECT_EQ(DecodeDetectorOutputs(r.data(), r.size(), s.data(), s.size(), anchors, 0.3f, out), c.status);
        EXPECT_EQ(out.size(), c.status == DetectorDecodeStatus::Ok ? 896u : 0u);
    }
    std::vector<DetectorCandidate> out;
    // With both empty the regressors are reported, as they are checked first.
    EXPECT_EQ(DecodeDetectorOutputs(nullptr, 0, nullptr, 0, anchors, 0.3f, out), DetectorDecodeStatus::ShortRegressors);
}

TEST(BlazeFaceDecode, ThresholdAndNonFiniteValues)
{
    const std::vector<DetectorAnchor> anchors = GenerateDetectorAnchors();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float logit;
        float threshold;
        float regressorValue;  // written into anchor 7's first value
        bool candidate;
    };
    // The sigmoid of the logit must reach the threshold, equality included: logit 0 gives exactly
    // 0.5. Infinite or NaN logits, a NaN threshold and non-finite box values all reject the
    // anchor.
    const Case cases[] = {
        {"equal to the threshold passes", 0.0f, 0.5f, 0.0f, true},
        {"just below fails", -1e-3f, 0.5f, 0.0f, false},
        {"above passes", 2.0f, 0.5f, 0.0f, true},
        {"NaN logit with threshold 0", nan, 0.0f, 0.0f, false},
        {"+inf logit", inf, 0.3f, 0.0f, false},
        {"-inf logit with threshold 0", -inf, 0.0f, 0.0f, false},
        {"NaN threshold lets nothing through", 3.0f, nan, 0.0f, false},
        {"NaN box value", 3.0f, 0.3f, nan, false},
        {"infinite box value", 3.0f, 0.3f, inf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs o;
        o.scores[7] = c.logit;
        o.regressors[7 * 16] = c.regressorValue;
        // Regressor 2 is the width, decoded as 77 / 128, which picks this anchor out among any
        // others.
        o.regressors[7 * 16 + 2] = 77.0f;  // marks anchor 7's candidate by its width
        std::vector<DetectorCandidate> out;
        ASSERT_EQ(DecodeDetectorOutputs(o.regressors.data(), o.regressors.size(), o.scores.data(), o.scores.size(),
                                        anchors, c.threshold, out),
                  DetectorDecodeStatus::Ok);
        // With threshold 0 the background anchors (logit -20) pass as well.
        const size_t others = c.threshold == 0.0f ? 895u : 0u;
        ASSERT_EQ(out.size(), others + (c.candidate ? 1u : 0u));
        size_t marked = 0;
        for (const DetectorCandidate& cand : out) {
            if (cand[3] == 77.0f / 128) {
                ++marked;
                // The stored score is the sigmoid of the logit, not the logit.
                EXPECT_FLOAT_EQ(cand[0], 1.0f / (1.0f + std::exp(-c.logit)));
            }
        }
        EXPECT_EQ(marked, c.candidate ? 1u : 0u);
    }
}

TEST(BlazeFaceDecode, ValuesAreAnchorOffsetsInInputUnits)
{
    const std::vector<DetectorAnchor> anchors = GenerateDetectorAnchors();
    Outputs o;
    const size_t i = 600;  // in the stride-16 group
    o.scores[i] = 1.0f;
    float* r = &o.regressors[i * 16];
    for (int k = 0; k < 16; ++k)
        r[k] = static_cast<float>(k + 1) * (k % 2 ? -1.0f : 1.0f);
    std::vector<DetectorCandidate> out;
    DecodeDetectorOutputs(o.regressors.data(), o.regressors.size(), o.scores.data(), o.scores.size(), anchors, 0.5f,
                          out);
    ASSERT_EQ(out.size(), 1u);
    const DetectorCandidate& c = out[0];
    const DetectorAnchor a = anchors[i];
    // Positions are the anchor plus value / 128, so c[1] = a.x + 1/128 and c[2] = a.y - 2/128.
    EXPECT_FLOAT_EQ(c[1], a.x + r[0] / 128);
    EXPECT_FLOAT_EQ(c[2], a.y + r[1] / 128);
    EXPECT_FLOAT_EQ(c[3], r[2] / 128);  // size: no anchor added
    EXPECT_FLOAT_EQ(c[4], r[3] / 128);
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(c[5 + 2 * k], a.x + r[4 + 2 * k] / 128);
        EXPECT_FLOAT_EQ(c[6 + 2 * k], a.y + r[5 + 2 * k] / 128);
    }
}

TEST(BlazeFaceNms, OverlapOfBoxes)
{
    struct Case {
        const char* name;
        DetectorCandidate a, b;
        float overlap;
    };
    const Case cases[] = {
        {"same box", Candidate(1, 0.5f, 0.5f, 0.2f, 0.2f), Candidate(1, 0.5f, 0.5f, 0.2f, 0.2f), 1.0f},
        {"half of a unit box", Candidate(1, 0.5f, 0.5f, 1, 1), Candidate(1, 0.25f, 0.5f, 0.5f, 1), 0.5f},
        {"apart", Candidate(1, 0.2f, 0.2f, 0.1f, 0.1f), Candidate(1, 0.8f, 0.8f, 0.1f, 0.1f), 0.0f},
        {"touching edges", Candidate(1, 0.25f, 0.5f, 0.5f, 0.5f), Candidate(1, 0.75f, 0.5f, 0.5f, 0.5f), 0.0f},
        {"two empty boxes", Candidate(1, 0.5f, 0.5f, 0, 0), Candidate(1, 0.5f, 0.5f, 0, 0), 0.0f},
        {"negative size counts as empty", Candidate(1, 0.5f, 0.5f, -0.2f, -0.2f), Candidate(1, 0.5f, 0.5f, 0.2f, 0.2f),
         0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Intersection over union: a half box inside a unit box shares 0.5 of a union of 1.
        // Touching edges share no area, and two empty boxes give 0 rather than 0/0. Each pair is
        // also checked in both orders.
        EXPECT_NEAR(CandidateOverlap(c.a, c.b), c.overlap, 1e-6);
        EXPECT_NEAR(CandidateOverlap(c.b, c.a), c.overlap, 1e-6);
    }
}

TEST(BlazeFaceNms, ClustersAndWeightedMeans)
{
    // Keypoint values 1, 3 and 5 keep the three candidates' keypoints apart.
    const DetectorCandidate strong = Candidate(0.9f, 0.50f, 0.50f, 0.30f, 0.30f, 1.0f);
    const DetectorCandidate weak = Candidate(0.6f, 0.52f, 0.49f, 0.32f, 0.28f, 3.0f);
    const DetectorCandidate far = Candidate(0.7f, 0.10f, 0.10f, 0.05f, 0.05f, 5.0f);
    const DetectorCandidate unitA = Candidate(0.8f, 0.5f, 0.5f, 1, 1);
    const DetectorCandidate unitHalf = Candidate(0.7f, 0.25f, 0.5f, 0.5f, 1);

    {
        SCOPED_TRACE("single candidate comes back unchanged");
        std::vector<DetectorCandidate> in = {strong};
        const auto out = WeightedNonMaxSuppression(in, 0.3f);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], strong);
    }
    {
        SCOPED_TRACE("0.9 and 0.6 merge into one of score 0.9 and weighted values");
        // The weak candidate comes first, yet the leader is the strongest. The merged score stays
        // the leader's 0.9, while the other 16 values are means weighted by score, over 0.9 + 0.6
        // = 1.5.
        std::vector<DetectorCandidate> in = {weak, strong};
        ASSERT_GT(CandidateOverlap(strong, weak), 0.3f);
        const auto out = WeightedNonMaxSuppression(in, 0.3f);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_FLOAT_EQ(out[0][0], 0.9f);
        for (int v = 1; v < 17; ++v)
            EXPECT_NEAR(out[0][v], (0.9f * strong[v] + 0.6f * weak[v]) / 1.5f, 1e-5) << "value " << v;
    }
    {
        SCOPED_TRACE("overlap equal to the threshold does not merge");
        // A merge needs an overlap strictly above the threshold. 0.5 is exact in float, so the
        // equality assertion is safe.
        ASSERT_EQ(CandidateOverlap(unitA, unitHalf), 0.5f);
        std::vector<DetectorCandidate> in = {unitA, unitHalf};
        EXPECT_EQ(WeightedNonMaxSuppression(in, 0.5f).size(), 2u);
        EXPECT_EQ(WeightedNonMaxSuppression(in, 0.49f).size(), 1u);
    }
    {
        SCOPED_TRACE("results in falling score order, input sorted in place");
        // The input is also left sorted by falling score.
        std::vector<DetectorCandidate> in = {Candidate(0.5f, 0.1f, 0.1f, 0.1f, 0.1f),
                                             Candidate(0.9f, 0.5f, 0.5f, 0.1f, 0.1f),
                                             Candidate(0.7f, 0.9f, 0.9f, 0.1f, 0.1f)};
        const auto out = WeightedNonMaxSuppression(in, 0.3f);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_FLOAT_EQ(out[0][0], 0.9f);
        EXPECT_FLOAT_EQ(out[1][0], 0.7f);
        EXPECT_FLOAT_EQ(out[2][0], 0.5f);
        EXPECT_FLOAT_EQ(in[0][0], 0.9f);
        EXPECT_FLOAT_EQ(in[2][0], 0.5f);
    }
    {
        SCOPED_TRACE("overlap is measured against the leader, not the running mean");
        // B overlaps A, C overlaps B but not A: A+B merge, C stays alone.
        const DetectorCandidate a = Candidate(0.9f, 0.30f, 0.5f, 0.2f, 0.2f);
        const DetectorCandidate b = Candidate(0.8f, 0.36f, 0.5f, 0.2f, 0.2f);
        const DetectorCandidate c = Candidate(0.7f, 0.44f, 0.5f, 0.2f, 0.2f);
        ASSERT_GT(CandidateOverlap(a, b), 0.3f);
        ASSERT_GT(CandidateOverlap(b, c), 0.3f);
        ASSERT_LE(CandidateOverlap(a, c), 0.3f);
        std::vector<DetectorCandidate> in = {c, b, a};
        const auto out = WeightedNonMaxSuppression(in, 0.3f);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_FLOAT_EQ(out[0][0], 0.9f);
        EXPECT_NEAR(out[0][1], (0.9f * 0.30f + 0.8f * 0.36f) / 1.7f, 1e-6);
        // A lone candidate comes back exactly, with no averaging.
        EXPECT_EQ(out[1], c);
    }
    {
        SCOPED_TRACE("a leader without area keeps its values and swallows nothing");
        // The empty box overlaps nothing, so it leads by score 0.95 and the others stay separate.
        const DetectorCandidate empty = Candidate(0.95f, 0.5f, 0.5f, 0, 0);
        std::vector<DetectorCandidate> in = {strong, empty, far};
        const auto out = WeightedNonMaxSuppression(in, 0.3f);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0], empty);
        EXPECT_EQ(out[1], strong);
        EXPECT_EQ(out[2], far);
    }
    {
        SCOPED_TRACE("threshold 1: nothing ever overlaps strictly more");
        // Identical boxes overlap by exactly 1, which is not above 1, so even duplicates stay
        // apart.
        std::vector<DetectorCandidate> in = {strong, strong, weak};
        const auto out = WeightedNonMaxSuppression(in, 1.0f);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0], strong);
        EXPECT_EQ(out[2], weak);
    }
    {
        SCOPED_TRACE("no candidates");
        std::vector<DetectorCandidate> in;
        EXPECT_TRUE(WeightedNonMaxSuppression(in, 0.3f).empty());
    }
}

TEST(BlazeFaceMapBack, BoxesAndKeypointsInImagePixels)
{
    // 256 columns x 128 rows: scale 0.5, dx 0, dy 32.
    const DetectorLetterbox box = ComputeDetectorLetterbox(128, 256);
    struct Case {
        const char* name;
        float cx, cy, w, h;
        float x, y, width, height;
    };
    const Case cases[] = {
        {"inside", 0.5f, 0.5f, 0.25f, 0.25f, 96, 32, 64, 64},
        {"clipped left and top", 0.0625f, 0.25f + 0.03125f, 0.25f, 0.25f, 0, 0, 48, 40},
        {"clipped right and bottom", 1.0f, 0.75f, 0.25f, 0.25f, 224, 96, 32, 32},
        {"wholly left of the image", -0.5f, 0.5f, 0.25f, 0.25f, 0, 0, 0, 0},
        {"wholly in the top band", 0.5f, 0.1f, 0.1f, 0.1f, 0, 0, 0, 0},
        {"touching the right edge from outside", 1.125f, 0.5f, 0.25f, 0.25f, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorCandidate cand = Candidate(0.77f, c.cx, c.cy, c.w, c.h);
        cand[5] = -0.5f;  // keypoint 0 far outside: not clipped
        cand[6] = 0.25f;
        cand[7] = 0.75f;
        cand[8] = 0.5f;
        const FaceDetection d = CandidateToImageDetection(cand, box, 128, 256);
        EXPECT_FLOAT_EQ(d.score, 0.77f);
        EXPECT_NEAR(d.x, c.x, 1e-4);
        EXPECT_NEAR(d.y, c.y, 1e-4);
        EXPECT_NEAR(d.width, c.width, 1e-4);
        EXPECT_NEAR(d.height, c.height, 1e-4);
        // Keypoints are mapped but never clipped: -0.5 gives (-64 - 0) / 0.5 = -128, and 0.25
        // gives (32 - 32) / 0.5 = 0.
        EXPECT_FLOAT_EQ(d.keypoints[0].x, -128.0f);
        EXPECT_FLOAT_EQ(d.keypoints[0].y, 0.0f);
        EXPECT_FLOAT_EQ(d.keypoints[1].x, 192.0f);
        EXPECT_FLOAT_EQ(d.keypoints[1].y, 64.0f);
    }
}

// Strips too long for one letterbox are looked at in windows as high as the strip: they cover
// it end to end, and a face up to half a window wide lies whole in the one window that keeps it
// (the window whose centre is nearest); pictures of both sides below 32,767 keep one letterbox.
TEST(BlazeFaceWindows, StripsAreCoveredSoThatEachFaceLiesWholeInTheWindowThatKeepsIt)
{
    // Windows are used once either side reaches 32767, whichever it is.
    EXPECT_FALSE(DetectorUsesWindows(4000, 6000));
    EXPECT_FALSE(DetectorUsesWindows(600, 32766));
    EXPECT_TRUE(DetectorUsesWindows(600, 32767));
    EXPECT_TRUE(DetectorUsesWindows(32767, 600));
    struct Case {
        int rows, cols;
        int step, count;  // along the long side
    };
    const Case cases[] = {
        {600, 33000, 300, 109},  // square windows of 600, overlapping by 300
        {33000, 600, 300, 109},  // the same along the rows
        {601, 33000, 301, 109},  // an odd height: windows one pixel longer than high
        {8192, 32767, 4096, 7},  // the most pixels the loader takes
        {2, 40000, 313, 127},    // a thin strip: longer windows, never more than about 256
        {1, 1 << 28, 1 << 21, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        // The windows run along whichever side is longer; for a square picture that is the
        // columns.
        const bool across = c.cols >= c.rows;
        const int longSide = across ? c.cols : c.rows;
        const std::vector<cv::Rect> windows = DetectorWindows(c.rows, c.cols);
        ASSERT_EQ(static_cast<int>(windows.size()), c.count);
        EXPECT_LE(windows.size(), static_cast<size_t>(kMostDetectorWindows));
        int reach = 0;  // how far along the long side the windows cover without a gap
        for (size_t i = 0; i < windows.size(); ++i) {
            const cv::Rect& w = windows[i];
            // Every window lies in the picture and spans the whole short side. Along the long side
            // it is two steps long, or the whole side if that is shorter.
            EXPECT_EQ(w & cv::Rect(0, 0, c.cols, c.rows), w) << i;
            EXPECT_EQ(across ? w.height : w.width, across ? c.rows : c.cols) << i;
            EXPECT_EQ(across ? w.width : w.height, std::min(longSide, 2 * c.step)) << i;
            const int start = across ? w.x : w.y;
            // Each window must start no later than the coverage so far, which also requires the
            // windows in order along the long side.
            EXPECT_LE(start, reach) << i;
            reach = std::max(reach, start + (across ? w.width : w.height));
        }
        EXPECT_EQ(reach, longSide);
        // Box centres along the long side (and at both ends): the keeping window holds a box of
        // half a window around it, as far as the picture goes.
        const float half = static_cast<float>(c.step) / 2.0f;
        for (double t = 0; t <= 1.0; t += 1.0 / 997) {
            const float centre = static_cast<float>(t * longSide);
            // NearestDetectorWindow takes x then y; the other coordinate is fixed at the middle of
            // the short side.
            const size_t k = across ? NearestDetectorWindow(windows, centre, c.rows / 2.0f)
                                    : NearestDetectorWindow(windows, c.cols / 2.0f, centre);
            const cv::Rect& w = windows[k];
            const float start = static_cast<float>(across ? w.x : w.y);
            const float end = start + static_cast<float>(across ? w.width : w.height);
            // The keeping window must reach half a step on either side of the centre, clipped to
            // the picture.
            EXPECT_LE(start, std::max(centre - half, 0.0f)) << centre;
            EXPECT_GE(end, std::min(centre + half, static_cast<float>(longSide))) << centre;
        }
    }
}
