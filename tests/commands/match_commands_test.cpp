// Face matching and alignment as the match commands run it (MatchAndShow, MatchAll of
// commands/match_commands.h; MatchImage, AlignToReference, MeshCentroid, MeshExtent): the
// real models on the astronaut, prepared landmarks of the canonical face over synthetic
// photographs for orientation, the three modes with their display step, "Match All",
// alignment to image 0, runtime failures, and "Match All" when no thread can be started.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "commands/calculate_merge.h"
#include "commands/match_commands.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "face/ort/ort_exception.h"
#include "face/runtime_failure.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/face/pipeline_support.h"
#include "core/image_io.h"
#include "tests/support/command_state.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/recording_ui.h"
#include "tests/support/run_as_user.h"
#include "tests/support/worker_threads_scope.h"

using namespace pipeline_test;
using testsupport::faceUvU;
using testsupport::faceUvV;
using testsupport::RecordingUi;
using testsupport::TestCommandState;

namespace {

const cv::Vec3b kRed(255, 0, 0), kBlue(0, 0, 255);

// The canonical texture-coordinate table of the working folder, loaded once.
bool HaveTable()
{
    if (testsupport::HaveCanonicalFaceUvs())
        return true;
    ADD_FAILURE() << "face_mesh_uvs.txt with 468 entries is not in the working directory: run "
                     "tools/setup.sh stage <build>/bin";
    return false;
}

// Records owned by the test, handed to MatchImage as the image list.
struct PhotoRecords {
    std::vector<std::unique_ptr<SourceImage>> owned;
    std::vector<SourceImage*> list;
    void Add(FIBITMAP* photo)
    {
        owned.push_back(RecordOf(photo));
        list.push_back(owned.back().get());
    }
    SourceImage& operator[](size_t i) { return *owned[i]; }
};

FIBITMAP* RedOverBlue(int side = 512)
{
    return MakePicture(side, side, [&](int, int yTop) { return yTop < side / 2 ? kRed : kBlue; });
}

// `count` records of the red-over-blue picture of side x side pixels.
PhotoRecords RedOverBlueImages(int count, int side = 512)
{
    const BitmapPtr picture(RedOverBlue(side));
    PhotoRecords images;
    for (int i = 0; i < count; ++i)
        images.Add(picture.get());
    return images;
}

// Setup with prepared faces, a small texture and a sink that keeps the records.
MatchSetup PreparedSetup(PreparedFaces& faces, LogCatcher& log, double side = 128)
{
    MatchSetup setup = testsupport::CanonicalMatchSetup(side, log.Sink());
    setup.pipeline.openModels = PreparedFactory(faces);
    return setup;
}

// Texel of the texture at the canonical coordinate of face vertex i.
cv::Vec4b TexelAtVertex(FIBITMAP* texture, int i)
{
    const int side = int(FreeImage_GetWidth(texture));
    const int c = int(std::lround(faceUvU[i] * (side - 1)));
    const int r = int(std::lround(faceUvV[i] * (side - 1)));
    return Texel(texture, c, r);
}

std::vector<unsigned char> Pixels(FIBITMAP* bitmap)
{
    const size_t bytes = size_t(FreeImage_GetPitch(bitmap)) * FreeImage_GetHeight(bitmap);
    const BYTE* bits = FreeImage_GetBits(bitmap);
    return std::vector<unsigned char>(bits, bits + bytes);
}

double AlphaSum(FIBITMAP* texture, bool leftHalf)
{
    const int side = int(FreeImage_GetWidth(texture));
    double sum = 0;
    for (int r = 0; r < side; ++r)
        for (int c = leftHalf ? 0 : side / 2; c < (leftHalf ? side / 2 : side); ++c)
            sum += Texel(texture, c, r)[3];
    return sum;
}

}  // namespace

// The real models on a frontal photograph: a 468-vertex face with canonical coordinates and a
// texture in the canonical layout, whose texel at each well-seen vertex has the colour of the
// photograph at that landmark.
TEST(MatchImageTest, RealFrontalPhotographGivesCanonicalFaceAndTexture)
{
    if (!HaveTable() || !face_photos::HaveFaceModels())
        return;
    PhotoRecords images;
    auto record = std::make_unique<SourceImage>();
    record->LoadFile(face_photos::kAstronaut, -1, -1);
    ASSERT_EQ(record->loaded, 1);
    images.owned.push_back(std::move(record));
    images.list.push_back(images.owned.back().get());

    LogCatcher log{LogCatcher::kSinksOnly};
    MatchSetup setup = testsupport::CanonicalMatchSetup(512, log.Sink());
    RecordingUi ui;
    const std::vector<int>& shown = ui.shown;
    MatchStats stats;
    TestCommandState state(images.list);
    state.currentImage = 0;
    EXPECT_EQ(MatchCurrent(state.state, setup, ui, &stats).outcome, CommandReport::Outcome::Done);
    EXPECT_TRUE(log.records().empty()) << log.All();
    EXPECT_FALSE(stats.runtimeFailure);
    EXPECT_EQ(shown, std::vector<int>{0});
    SourceImage& image = images[0];
    ASSERT_EQ(image.face.VertexCount(), 468u);
    EXPECT_EQ(image.baked, 1);
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(image.texture), 512u);
    EXPECT_EQ(FreeImage_GetHeight(image.texture), 512u);
    for (size_t j = 0; j < 468; ++j) {
        ASSERT_EQ(image.face.u[j], faceUvU[j]);
        ASSERT_EQ(image.face.v[j], faceUvV[j]);
    }

    // Compare the texture with the photograph at the landmarks of well-seen vertices.
    PhotoPipelineStats again;
    ObjectMesh photoFace;
    const cv::Mat photo = face_photos::LoadBgr(face_photos::kAstronaut);
    ASSERT_EQ(genface(photoFace, photo, {}, &again), 0);
    int compared = 0, close = 0;
    for (int i = 0; i < 468; ++i) {
        if (photoFace.BakeWeight(i) < 0.5)
            continue;
        const int x = int(std::lround(photoFace.u[i] * (photo.cols - 1)));
        const int y = int(std::lround((1.0 - photoFace.v[i]) * (photo.rows - 1)));
        const cv::Vec3b bgr = photo.at<cv::Vec3b>(y, x);
        const cv::Vec4b t = TexelAtVertex(image.texture, i);
        ++compared;
        if (std::abs(t[0] - bgr[2]) < 40 && std::abs(t[1] - bgr[1]) < 40 && std::abs(t[2] - bgr[0]) < 40)
            ++close;
    }
    EXPECT_GT(compared, 300);
    EXPECT_GT(close, compared * 9 / 10) << close << " of " << compared << " texels match the photograph";
    // Upright: the forehead (10) sits in the upper half of the texture, the chin (152) lower.
    EXPECT_GT(faceUvV[10], 0.5);
    EXPECT_LT(faceUvV[152], 0.5);
}

// The prepared canonical face over a photograph whose top half is red: the forehead's texels
// are red and the chin's blue, so the face stands upright in the texture (v = 0 at the bottom).
TEST(MatchImageTest, TextureShowsTheFaceUprightInTheCanonicalLayout)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(1);
    // The picture's centre line crosses the face at canonical height 1.1, between the eyes
    // (about 3) and the nose tip (-1.1).
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose(0, 14, 256, 256 + 14 * 1.1)));
    LogCatcher log{LogCatcher::kSinksOnly};
    const MatchSetup setup = PreparedSetup(faces, log, 256);
    MatchImage(images.list, 0, kMatchCurrent, setup);
    ASSERT_NE(images[0].texture, nullptr) << log.All();
    for (int i : {151, 9, 8, 107, 336})  // forehead and brows
        EXPECT_EQ(TexelAtVertex(images[0].texture, i), cv::Vec4b(255, 0, 0, 255)) << "vertex " << i;
    for (int i : {199, 200, 175, 18})  // chin and below the lower lip
        EXPECT_EQ(TexelAtVertex(images[0].texture, i), cv::Vec4b(0, 0, 255, 255)) << "vertex " << i;
    // As a picture (top row first) the red part is on top.
    int redTop = 0, redBottom = 0;
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            const cv::Vec4b t = Texel(images[0].texture, c, r);
            if (t[3] == 255 && t[0] == 255)
                (r >= 128 ? redTop : redBottom) += 1;
        }
    }
    EXPECT_GT(redTop, 10 * std::max(redBottom, 1));
}

// Mode 1 keeps the weights painted since the last match: the texture leaves the painted-out
// half transparent and the rebuilt face keeps the painted facing and hidden; mode 0 after it
// takes the weights of the new face again.
TEST(MatchImageTest, RegenerateKeepsPaintedWeights)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(1);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    LogCatcher log{LogCatcher::kSinksOnly};
    const MatchSetup setup = PreparedSetup(faces, log);
    MatchImage(images.list, 0, kMatchCurrent, setup);
    ObjectMesh& face = images[0].face;
    ASSERT_EQ(face.VertexCount(), 468u);
    ASSERT_GT(AlphaSum(images[0].texture, true), 0.0);
    const ObjectMesh built = face;

    // Paint: every vertex on the texture's left half gets weight 0, one vertex a hidden flag.
    std::vector<double> paintedFacing = face.facing, paintedHidden = face.hidden;
    for (size_t i = 0; i < 468; ++i) {
        if (faceUvU[i] < 0.5)
            paintedFacing[i] = 0.0;
        else
            paintedFacing[i] = 1.0;
    }
    paintedHidden[300] = 1.0;
    face.facing = paintedFacing;
    face.hidden = paintedHidden;

    RecordingUi ui;
    const std::vector<int>& shown = ui.shown;
    TestCommandState state(images.list);
    state.currentImage = 0;
    EXPECT_EQ(RegenerateTexture(state.state, setup, ui).outcome, CommandReport::Outcome::Done);
    EXPECT_EQ(shown, std::vector<int>{0});
    ASSERT_EQ(face.VertexCount(), 468u);
    EXPECT_EQ(face.facing, paintedFacing);
    EXPECT_EQ(face.hidden, paintedHidden);
    EXPECT_EQ(face.x, built.x) << "the geometry is the one just built";
    EXPECT_EQ(face.cornerVertex[0], built.cornerVertex[0]);
    // Left half: only texels that triangles crossing the middle reach keep some alpha.
    ASSERT_NE(images[0].texture, nullptr);
    EXPECT_LT(AlphaSum(images[0].texture, true), 0.05 * AlphaSum(images[0].texture, false));

    MatchImage(images.list, 0, kMatchCurrent, setup);
    EXPECT_EQ(face.facing, built.facing);
    EXPECT_EQ(face.hidden, built.hidden);
    EXPECT_GT(AlphaSum(images[0].texture, true), 0.3 * AlphaSum(images[0].texture, false));
}

// A re-bake asked with the very inputs of the last bake keeps its texture (the same bytes a
// bake would give, as a fresh record's bake shows); a painted weight, a texture changed since,
// a photograph whose pixels changed and another side bake anew.
TEST(MatchImageTest, RebakeKeepsATextureOnlyWhileItsInputsAreUnchanged)
{
    if (!HaveTable())
        return;
    const BitmapPtr picture(RedOverBlue());
    PhotoRecords images;
    images.Add(picture.get());
    images.Add(picture.get());
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchSetup setup = PreparedSetup(faces, log);
    SourceImage& record = images[0];
    MatchImage(images.list, 0, kMatchAll, setup);
    ASSERT_NE(record.texture, nullptr);
    const FIBITMAP* first = record.texture;
    const std::vector<unsigned char> baked = Pixels(record.texture);

    MatchImage(images.list, 0, kMatchRegenerate, setup);
    EXPECT_EQ(record.texture, first) << "unchanged inputs: the texture is kept";
    MatchImage(images.list, 1, kMatchCurrent, setup);
    ASSERT_NE(images[1].texture, nullptr);
    EXPECT_EQ(Pixels(images[1].texture), baked) << "a bake of the same inputs gives the same bytes";

    // A painted weight: baked anew, and kept again while the paint stays.
    record.face.facing[1] = 0.0;
    MatchImage(images.list, 0, kMatchRegenerate, setup);
    ASSERT_NE(record.texture, nullptr);
    const std::vector<unsigned char> painted = Pixels(record.texture);
    EXPECT_NE(painted, baked);
    const FIBITMAP* paintedTexture = record.texture;
    MatchImage(images.list, 0, kMatchRegenerate, setup);
    EXPECT_EQ(record.texture, paintedTexture);

    // The texture changed in place since its bake: baked anew, as it was.
    const unsigned side = FreeImage_GetWidth(record.texture);
    BYTE* texel = FreeImage_GetScanLine(record.texture, int(side / 2)) + 4 * (side / 2);
    texel[0] ^= 0xff;
    texel[3] ^= 0xff;
    MatchImage(images.list, 0, kMatchRegenerate, setup);
    ASSERT_NE(record.texture, nullptr);
    EXPECT_EQ(Pixels(record.texture), painted);

    // The photograph's pixels changed in place (its landmarks are the prepared ones): the new
    // colours are baked.
    const unsigned photoWidth = FreeImage_GetWidth(record.source), photoHeight = FreeImage_GetHeight(record.source);
    for (unsigned r = 0; r < photoHeight; ++r) {
        BYTE* line = FreeImage_GetScanLine(record.source, int(r));
        for (unsigned c = 0; c < photoWidth; ++c)
            line[3 * c + FI_RGBA_GREEN] = 200;
    }
    MatchImage(images.list, 0, kMatchRegenerate, setup);
    ASSERT_NE(record.texture, nullptr);
    EXPECT_NE(Pixels(record.texture), painted);
    EXPECT_EQ(TexelAtVertex(record.texture, 4)[1], 200) << "green now";

    // Another side.
    setup.textureSize = 64;
    MatchImage(images.list, 0, kMatchRegenerate, setup);
    ASSERT_NE(record.texture, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(record.texture), 64u);
    EXPECT_EQ(log.Count(wxLOG_Warning), 0u) << log.All();

    // Releasing the images forgets the bake.
    record.ReleaseImages();
    EXPECT_EQ(record.textureBake, nullptr);
}

TEST(MatchImageTest, RegenerateOnANeverMatchedImageIsMatchCurrent)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(2);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose(15)));
    LogCatcher log{LogCatcher::kSinksOnly};
    const MatchSetup setup = PreparedSetup(faces, log);
    MatchImage(images.list, 0, kMatchRegenerate, setup);
    MatchImage(images.list, 1, kMatchCurrent, setup);
    ASSERT_NE(images[0].texture, nullptr);
    ASSERT_NE(images[1].texture, nullptr);
    EXPECT_EQ(Pixels(images[0].texture), Pixels(images[1].texture));
    EXPECT_EQ(images[0].face.facing, images[1].face.facing);
    EXPECT_EQ(images[0].face.hidden, images[1].face.hidden);
}

TEST(MatchImageTest, OnlyModesZeroAndOneUpdateTheDisplay)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(2);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchSetup setup = PreparedSetup(faces, log);
    RecordingUi ui;
    const std::vector<int>& shown = ui.shown;
    ui.onShowMatched = [&](int index) {
        // What the view draws at that moment already carries the canonical coordinates.
        EXPECT_EQ(images[size_t(index)].face.u, faceUvU);
    };
    TestCommandState state(images.list);
    MatchAndShow(state.state, 1, kMatchAll, setup, ui);
    MatchAndShow(state.state, 0, kMatchAll, setup, ui);
    EXPECT_TRUE(shown.empty());
    EXPECT_NE(images[1].texture, nullptr);
    MatchAndShow(state.state, 1, kMatchCurrent, setup, ui);
    MatchAndShow(state.state, 0, kMatchRegenerate, setup, ui);
    EXPECT_EQ(shown, (std::vector<int>{1, 0}));
}

// "Match All": every image in mode 2 after its progress step, no display step; stopped before
// the third image, the first two are matched and the third keeps what it had; stopped after the
// first, the others keep their textures although worker threads were preparing them.
TEST(MatchImageTest, MatchAllReportsEachImageAndStopsWhenAsked)
{
    if (!HaveTable())
        return;
    const BitmapPtr picture(RedOverBlue());
    PhotoRecords images;
    for (int i = 0; i < 3; ++i)
        images.Add(picture.get());
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchSetup setup = PreparedSetup(faces, log);

    RecordingUi ui;
    std::vector<MatchStats> stats;
    TestCommandState state(images.list);
    EXPECT_EQ(MatchAll(state.state, setup, ui, &stats).outcome, CommandReport::Outcome::Done);
    EXPECT_EQ(ui.calls,
              (std::vector<std::string>{"progress 0/3 Matching image 1 of 3", "progress 1/3 Matching image 2 of 3",
                                        "progress 2/3 Matching image 3 of 3", "progress 3/3 "}));
    ASSERT_EQ(stats.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(stats[size_t(i)].ran);
        EXPECT_EQ(images[size_t(i)].face.VertexCount(), 468u) << log.All();
    }
    EXPECT_TRUE(ui.shown.empty()) << "mode 2 does not touch the display";

    PhotoRecords fresh;
    for (int i = 0; i < 3; ++i)
        fresh.Add(picture.get());
    RecordingUi stopping;
    stopping.stopAtProgress = 2;
    TestCommandState freshState(fresh.list);
    EXPECT_EQ(MatchAll(freshState.state, setup, stopping, &stats).outcome, CommandReport::Outcome::Cancelled);
    EXPECT_EQ(stats.size(), 2u);
    EXPECT_EQ(fresh[0].face.VertexCount(), 468u);
    EXPECT_EQ(fresh[1].face.VertexCount(), 468u);
    EXPECT_EQ(fresh[2].face.VertexCount(), 0u);
    EXPECT_EQ(fresh[2].baked, 0);

    // Stopped after the first image while the others are under way on worker threads: they keep
    // the very textures (and sides) they had.
    FIBITMAP* const keptTexture1 = images[1].texture;
    FIBITMAP* const keptTexture2 = images[2].texture;
    ASSERT_NE(keptTexture1, nullptr);
    MatchSetup smaller = setup;
    smaller.textureSize = 64;
    RecordingUi stopEarly;
    stopEarly.stopAtProgress = 1;
    EXPECT_EQ(MatchAll(state.state, smaller, stopEarly, &stats).outcome, CommandReport::Outcome::Cancelled);
    EXPECT_EQ(stats.size(), 1u);
    ASSERT_NE(images[0].texture, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(images[0].texture), 64u);
    EXPECT_EQ(images[1].texture, keptTexture1);
    EXPECT_EQ(images[2].texture, keptTexture2);
    EXPECT_EQ(FreeImage_GetWidth(images[2].texture), 128u);
    EXPECT_EQ(images[2].face.VertexCount(), 468u);

    RecordingUi none;
    std::vector<SourceImage*> noImages;
    TestCommandState empty(noImages);
    EXPECT_EQ(MatchAll(empty.state, setup, none).outcome, CommandReport::Outcome::NotRun);
    EXPECT_EQ(none.calls, std::vector<std::string>{"progress 0/0 "});
}

// Where the user reads the messages of a whole command together (the main window), each one says
// which row and file it is about, rows counted from 1 as the strip shows them; a video snapshot
// has no file. Match All on one thread and on several, Match Current, Regenerate Texture and
// Calculate Merge (its re-bakes, and its refusal of an unmatched image 0). Without the ui asking,
// the texts stay as they are.
TEST(MatchImageTest, MessagesNameTheRowAndTheFileWhereTheUiAsks)
{
    if (!HaveTable())
        return;
    const BitmapPtr picture(RedOverBlue());
    // Row 1 a photograph with a face, row 2 a file that gave no picture, row 3 a snapshot.
    const auto threeRows = [&](PhotoRecords& images) {
        images.Add(picture.get());
        images[0].path = "/photos/front.png";
        images.owned.push_back(std::make_unique<SourceImage>());
        images.owned.back()->path = "/photos/blank_photo.jpg";
        images.owned.push_back(std::make_unique<SourceImage>());
        images.list = {images.owned[0].get(), images.owned[1].get(), images.owned[2].get()};
    };
    const std::vector<std::string> named = {"Row 2, blank_photo.jpg: There is no image here",
                                            "Row 3, snapshot: There is no image here"};
    const auto texts = [](const LogCatcher& log) {
        std::vector<std::string> all;
        for (const LogCatcher::Record& r : log.records())
            all.push_back(r.text);
        return all;
    };
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));

    for (const int threads : {1, 2}) {
        SCOPED_TRACE("worker threads " + std::to_string(threads));
        const testsupport::WorkerThreadsScope scope(threads);
        for (const bool naming : {true, false}) {
            PhotoRecords images;
            threeRows(images);
            LogCatcher log{LogCatcher::kSinksOnly};
            RecordingUi ui;
            ui.namesImages = naming;
            TestCommandState state(images.list);
            EXPECT_EQ(MatchAll(state.state, PreparedSetup(faces, log), ui).outcome, CommandReport::Outcome::PartlyDone);
            const std::vector<std::string> bare(2, "There is no image here");
            EXPECT_EQ(texts(log), naming ? named : bare);
        }
    }

    PhotoRecords images;
    threeRows(images);
    TestCommandState state(images.list);
    RecordingUi ui;
    ui.namesImages = true;
    {
        LogCatcher log{LogCatcher::kSinksOnly};
        state.currentImage = 1;
        EXPECT_EQ(MatchCurrent(state.state, PreparedSetup(faces, log), ui).outcome, CommandReport::Outcome::PartlyDone);
        state.currentImage = 2;
        EXPECT_EQ(RegenerateTexture(state.state, PreparedSetup(faces, log), ui).outcome,
                  CommandReport::Outcome::PartlyDone);
        EXPECT_EQ(texts(log), named);
    }
    {
        LogCatcher log{LogCatcher::kSinksOnly};
        state.currentImage = 0;
        ASSERT_EQ(MatchCurrent(state.state, PreparedSetup(faces, log), ui).outcome, CommandReport::Outcome::Done);
        EXPECT_EQ(CalculateMerge(state.state, PreparedSetup(faces, log), ui).outcome, CommandReport::Outcome::Done);
        EXPECT_EQ(texts(log), named) << "the re-bakes";
        EXPECT_TRUE(ui.told.empty());
    }

    // Image 0 without a face: the merge's refusal names it.
    std::swap(images.list[0], images.list[1]);
    const std::string refusal = "Row 1, blank_photo.jpg: " + std::string(kMergeUnmatchedText);
    LogCatcher log{LogCatcher::kSinksOnly};
    const CommandReport refused = CalculateMerge(state.state, PreparedSetup(faces, log), ui);
    EXPECT_EQ(refused.outcome, CommandReport::Outcome::Refused);
    EXPECT_EQ(refused.message, refusal);
    ASSERT_EQ(ui.told.size(), 1u);
    EXPECT_EQ(ui.told[0].text, refusal);
    EXPECT_EQ(ImageMessageLabel(images.list, 1), "Row 2, front.png");
}

// When the system refuses every thread (here its limit of processes for one user, as a user it
// applies to), "Match All" prepares every photograph on its own thread: the same progress, faces
// and textures as with helpers.
TEST(MatchImageTest, MatchAllWithoutThreadsMatchesEveryImageItself)
{
    if (!HaveTable())
        return;
    const std::string faults = testsupport::RunAsOrdinaryUser([](const std::string&, testsupport::Faults& f) {
        const testsupport::WorkerThreadsScope workers(4);
        const BitmapPtr picture(RedOverBlue());
        PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
        LogCatcher log{LogCatcher::kSinksOnly};
        const MatchSetup setup = PreparedSetup(faces, log);
        struct Run {
            PhotoRecords images;
            RecordingUi ui;
            CommandReport report;
        };
        const auto matchAll = [&](Run& run) {
            for (int i = 0; i < 3; ++i)
                run.images.Add(picture.get());
            TestCommandState state(run.images.list);
            run.report = MatchAll(state.state, setup, run.ui);
        };
        Run helped;
        matchAll(helped);
        struct rlimit processes {};
        processes.rlim_cur = processes.rlim_max = 1;
        if (::setrlimit(RLIMIT_NPROC, &processes) != 0) {
            f.Add("setrlimit failed");
            return;
        }
        Run alone;
        matchAll(alone);
        f.Expect(alone.report.outcome == CommandReport::Outcome::Done &&
                     helped.report.outcome == CommandReport::Outcome::Done,
                 "not every image matched: " + log.All());
        f.Expect(alone.ui.calls == helped.ui.calls, "other progress without threads");
        for (size_t i = 0; i < 3; ++i) {
            const std::string which = "image " + std::to_string(i) + ": ";
            const SourceImage& a = alone.images[i];
            const SourceImage& h = helped.images[i];
            f.Expect(a.face.VertexCount() == 468 && a.face.x == h.face.x && a.face.u == h.face.u,
                     which + "another face without threads");
            f.Expect(a.texture != nullptr && h.texture != nullptr && Pixels(a.texture) == Pixels(h.texture),
                     which + "another texture without threads");
        }
    });
    EXPECT_EQ(faults, "");
}

// While "Match All" waits for a photograph prepared on another thread it keeps the window
// answering; when the answer is "stop", the photograph it waits for is still stored, the
// photographs under way after it are finished and dropped, and the others keep what they had.
TEST(MatchImageTest, MatchAllKeepsTheWindowAnsweringWhileItWaitsAndStopsAtItsAnswer)
{
    if (!HaveTable())
        return;
    const testsupport::WorkerThreadsScope threads(4);
    ASSERT_GE(MatchAllInFlight(3), 2);

    // Detection waits until the window has been asked to answer (or 30 s have passed).
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    } gate;
    class GatedModels : public PreparedModels {
    public:
        GatedModels(PreparedFaces& faces, Gate& gate) : PreparedModels(faces), gate_(gate) {}
        std::vector<FaceDetection> Detect(const cv::Mat& image) override
        {
            std::unique_lock<std::mutex> lock(gate_.mutex);
            gate_.opened.wait_for(lock, std::chrono::seconds(30), [&] { return gate_.open; });
            lock.unlock();
            return PreparedModels::Detect(image);
        }

    private:
        Gate& gate_;
    };
    class StoppingUi : public RecordingUi {
    public:
        explicit StoppingUi(Gate& gate) : gate_(gate) {}
        int answers = 0;
        bool KeepAnswering() override
        {
            ++answers;
            {
                const std::lock_guard<std::mutex> lock(gate_.mutex);
                gate_.open = true;
            }
            gate_.opened.notify_all();
            return false;
        }

    private:
        Gate& gate_;
    };

    PhotoRecords images = RedOverBlueImages(3);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchSetup setup = PreparedSetup(faces, log);
    setup.pipeline.openModels = [&faces, &gate]() -> std::unique_ptr<FaceModels> {
        return std::make_unique<GatedModels>(faces, gate);
    };
    StoppingUi ui(gate);
    std::vector<MatchStats> stats;
    TestCommandState state(images.list);
    EXPECT_EQ(MatchAll(state.state, setup, ui, &stats).outcome, CommandReport::Outcome::Cancelled);
    EXPECT_GE(ui.answers, 1);
    EXPECT_EQ(ui.calls, std::vector<std::string>{"progress 0/3 Matching image 1 of 3"});
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_TRUE(stats[0].ran);
    EXPECT_EQ(images[0].face.VertexCount(), 468u) << log.All();
    EXPECT_NE(images[0].texture, nullptr);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(images[i].face.VertexCount(), 0u) << "image " << i;
        EXPECT_EQ(images[i].texture, nullptr) << "image " << i;
        EXPECT_EQ(images[i].baked, 0) << "image " << i;
    }
}

// Faces after the first take image 0's centroid and box diagonal; image 0 stays where the
// pipeline put it (centred on the origin, largest side 1) and does not move the others.
TEST(MatchImageTest, LaterImagesAreAlignedToImageZero)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(3);
    PreparedFaces frontal = OneFace(PoseLandmarks(PhotoPose(0, 14)));
    PreparedFaces turned = OneFace(PoseLandmarks(PhotoPose(30, 9, 200, 300)));
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchImage(images.list, 0, kMatchAll, PreparedSetup(frontal, log));
    const ObjectMesh reference = images[0].face;
    ASSERT_EQ(reference.VertexCount(), 468u);
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (size_t i = 0; i < 468; ++i) {
        const double p[3] = {reference.x[i], reference.y[i], reference.z[i]};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    EXPECT_NEAR(std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}), 1.0, 1e-6);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(lo[k] + hi[k], 0.0, 1e-6);

    // Make image 0's face distinct from what image 2 would get by itself.
    for (double& x : images[0].face.x)
        x = x * 3 + 5;
    const ObjectMesh moved = images[0].face;
    MatchImage(images.list, 2, kMatchCurrent, PreparedSetup(turned, log));
    const cv::Point3d c0 = MeshCentroid(moved), c2 = MeshCentroid(images[2].face);
    EXPECT_NEAR(c2.x, c0.x, 1e-9);
    EXPECT_NEAR(c2.y, c0.y, 1e-9);
    EXPECT_NEAR(c2.z, c0.z, 1e-9);
    EXPECT_NEAR(MeshExtent(images[2].face), MeshExtent(moved), 1e-9);

    const ObjectMesh second = images[2].face;
    MatchImage(images.list, 0, kMatchCurrent, PreparedSetup(frontal, log));
    EXPECT_EQ(images[2].face.x, second.x) << "matching image 0 does not move the others";
    EXPECT_EQ(images[0].face.x, reference.x);
}

TEST(MatchImageTest, TextureSizeIsTheSliderValueTruncated)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(1, 64);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose(0, 2, 32, 32)));
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchImage(images.list, 0, kMatchCurrent, PreparedSetup(faces, log, 64.9));
    ASSERT_NE(images[0].texture, nullptr) << log.All();
    EXPECT_EQ(FreeImage_GetWidth(images[0].texture), 64u);
    FIBITMAP* before = images[0].texture;
    const ObjectMesh face = images[0].face;

    // Values that make the match do nothing: below 1, NaN, beyond the int range; a bad index
    // (also the merged result's -5). Neither command runs.
    RecordingUi ui;
    const int opened = faces.opened;
    TestCommandState state(images.list);
    state.currentImage = 0;
    for (double value : {0.9, 0.0, -5.0, std::nan(""), 1e12}) {
        const MatchSetup setup = PreparedSetup(faces, log, value);
        EXPECT_EQ(MatchCurrent(state.state, setup, ui).outcome, CommandReport::Outcome::NotRun) << value;
        EXPECT_EQ(RegenerateTexture(state.state, setup, ui).outcome, CommandReport::Outcome::NotRun) << value;
    }
    const MatchSetup setup = PreparedSetup(faces, log, 64);
    for (int current : {1, -1, kMergedResultImage}) {
        state.currentImage = current;
        EXPECT_EQ(MatchCurrent(state.state, setup, ui).outcome, CommandReport::Outcome::NotRun) << current;
        EXPECT_EQ(RegenerateTexture(state.state, setup, ui).outcome, CommandReport::Outcome::NotRun) << current;
    }
    MatchAndShow(state.state, 1, kMatchCurrent, setup, ui);
    MatchAndShow(state.state, -1, kMatchCurrent, setup, ui);
    EXPECT_EQ(ui.shown.size(), 0u);
    EXPECT_EQ(faces.opened, opened);
    EXPECT_EQ(images[0].texture, before);
    EXPECT_EQ(images[0].face.x, face.x);
    EXPECT_EQ(TextureSideFromValue(2048.999), 2048);
    EXPECT_EQ(TextureSideFromValue(1.0), 1);
}

TEST(MatchImageTest, PhotographWithoutFaceLeavesEmptyFaceAndNoTexture)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(1);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchImage(images.list, 0, kMatchCurrent, PreparedSetup(faces, log));
    ASSERT_NE(images[0].texture, nullptr);

    PreparedFaces none;
    LogCatcher log2{LogCatcher::kSinksOnly};
    RecordingUi ui;
    const std::vector<int>& shown = ui.shown;
    const MatchSetup setup = PreparedSetup(none, log2);
    TestCommandState state(images.list);
    state.currentImage = 0;
    EXPECT_EQ(MatchCurrent(state.state, setup, ui).outcome, CommandReport::Outcome::PartlyDone);
    EXPECT_EQ(images[0].face.VertexCount(), 0u);
    EXPECT_EQ(images[0].face.PolygonCount(), 0u);
    EXPECT_TRUE(images[0].face.hidden.empty() && images[0].face.u.empty());
    EXPECT_EQ(images[0].texture, nullptr);
    EXPECT_EQ(images[0].baked, 1);
    EXPECT_EQ(shown, std::vector<int>{0});
    ASSERT_EQ(log2.records().size(), 1u) << log2.All();
    EXPECT_EQ(log2.records()[0].text, "There is no face here");

    // A record without a photograph: "There is no image here", nothing baked.
    images.owned.push_back(std::make_unique<SourceImage>());
    images.list.push_back(images.owned.back().get());
    LogCatcher log3{LogCatcher::kSinksOnly};
    MatchImage(images.list, 1, kMatchAll, PreparedSetup(faces, log3));
    EXPECT_EQ(images[1].face.VertexCount(), 0u);
    EXPECT_EQ(images[1].texture, nullptr);
    ASSERT_EQ(log3.records().size(), 1u);
    EXPECT_EQ(log3.records()[0].text, "There is no image here");
}

// A runtime failure (here: the model files are missing) does not leave MatchImage: an error
// names the cause, the face is empty, and the other images keep their faces and textures.
TEST(MatchImageTest, RuntimeFailureIsLoggedAndLeavesOtherImagesAlone)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(3);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    LogCatcher log{LogCatcher::kSinksOnly};
    for (int i = 0; i < 3; ++i)
        MatchImage(images.list, i, kMatchAll, PreparedSetup(faces, log));
    std::vector<ObjectMesh> faceBefore;
    std::vector<FIBITMAP*> textureBefore;
    std::vector<std::vector<unsigned char>> pixelsBefore;
    for (int i = 0; i < 3; ++i) {
        faceBefore.push_back(images[i].face);
        textureBefore.push_back(images[i].texture);
        pixelsBefore.push_back(Pixels(images[i].texture));
    }

    face_fixture::TempFolder empty;
    const std::vector<double> tableU = faceUvU, tableV = faceUvV;
    {
        WorkingFolder cwd(empty.File(""));
        LogCatcher failures{LogCatcher::kSinksOnly};
        MatchSetup setup;  // the real models, opened by bare name: not in this folder
        setup.textureSize = 128;
        setup.uvU = &tableU;
        setup.uvV = &tableV;
        setup.pipeline.log = failures.Sink();
        RecordingUi ui;
        const std::vector<int>& shown = ui.shown;
        MatchStats stats;
        TestCommandState state(images.list, tableU, tableV);
        state.currentImage = 1;
        const CommandReport report = MatchCurrent(state.state, setup, ui, &stats);
        EXPECT_TRUE(stats.runtimeFailure);
        EXPECT_EQ(report.outcome, CommandReport::Outcome::Failed);
        EXPECT_EQ(report.message, stats.failure);
        ASSERT_EQ(failures.records().size(), 1u) << failures.All();
        EXPECT_EQ(failures.records()[0].level, wxLOG_Error);
        EXPECT_EQ(failures.records()[0].function, "MatchImage");
        EXPECT_NE(failures.records()[0].text.find(kDetectorModelFile), std::string::npos) << failures.All();
        EXPECT_EQ(shown, std::vector<int>{1});
    }
    EXPECT_EQ(images[1].face.VertexCount(), 0u);
    EXPECT_EQ(images[1].face.PolygonCount(), 0u);
    EXPECT_EQ(images[1].texture, textureBefore[1]) << "the previous texture stays in place";
    for (int i : {0, 2}) {
        EXPECT_EQ(images[i].face.x, faceBefore[i].x) << i;
        EXPECT_EQ(images[i].face.u, faceBefore[i].u) << i;
        EXPECT_EQ(images[i].face.facing, faceBefore[i].facing) << i;
        EXPECT_EQ(images[i].texture, textureBefore[i]) << i;
        EXPECT_EQ(Pixels(images[i].texture), pixelsBefore[i]) << i;
    }

    // A failing model run of another kind, from the injected models: caught the same way.
    LogCatcher thrown{LogCatcher::kSinksOnly};
    MatchSetup setup = PreparedSetup(faces, thrown);
    setup.pipeline.openModels = []() -> std::unique_ptr<FaceModels> {
        throw Ort::Exception("Non-zero status code returned while running Conv node", ORT_RUNTIME_EXCEPTION);
    };
    MatchImage(images.list, 2, kMatchAll, setup);
    EXPECT_EQ(images[2].face.VertexCount(), 0u);
    ASSERT_EQ(thrown.records().size(), 1u);
    EXPECT_NE(thrown.records()[0].text.find("running Conv node"), std::string::npos);
    EXPECT_EQ(images[0].face.x, faceBefore[0].x);
}

namespace {

// Models that open and then run `detect` on the photograph instead of a detector.
class DetectingModels : public FaceModels {
public:
    explicit DetectingModels(std::function<void(const cv::Mat&)> detect) : detect_(std::move(detect)) {}
    std::vector<FaceDetection> Detect(const cv::Mat& image) override
    {
        detect_(image);
        return {};
    }
    std::vector<FaceLandmarks> Landmarks(const cv::Mat&, const std::vector<FaceDetection>&) override { return {}; }

private:
    std::function<void(const cv::Mat&)> detect_;
};

FaceModelsFactory Detecting(std::function<void(const cv::Mat&)> detect)
{
    return [detect] { return std::make_unique<DetectingModels>(detect); };
}

}  // namespace

// What a runtime failure was: the failures of the face models (opening a model file the
// landmarker cannot feed, a failing run of the runtime) say so; an image operation OpenCV
// refuses or memory running out do not. OpenCV's assertion text never reaches the message:
// the cause names the photograph and its size, and OpenCV's own line goes to the default sink
// as a statistics-level diagnostic (standard error, not the window).
TEST(MatchImageTest, RuntimeFailuresSayWhetherTheModelsFailedAndShowNoOpenCvText)
{
    if (!HaveTable())
        return;
    struct Case {
        const char* name;
        FaceModelsFactory models;
        bool modelFailure;
        std::string cause;  // the whole cause
    };
    const std::string shape = "FaceLandmarker: unsupported ONNX input shape: 1 x 3 x 192 x 192";
    const Case cases[] = {
        {"a model file the landmarker cannot feed",
         [] {
             FaceLandmarker landmarker(face_photos::Fixture("landmarker_192.onnx"), FaceLandmarkerOptions());
             return std::unique_ptr<FaceModels>();
         },
         true, shape},
        {"a failing model run",
         Detecting([](const cv::Mat&) { throw Ort::Exception("Non-zero status code", ORT_RUNTIME_EXCEPTION); }), true,
         "Non-zero status code"},
        {"a warp OpenCV refuses (a side of 32,767)", Detecting([](const cv::Mat& image) {
             cv::Mat out;
             cv::warpAffine(image, out, cv::Matx23d(0.1, 0, 0, 0, 0.1, 0), cv::Size(128, 128));
         }),
         false, "the photograph (32767 x 2 pixels) could not be processed"},
        {"memory running out", Detecting([](const cv::Mat&) { throw std::bad_alloc(); }), false, "std::bad_alloc"},
    };
    const BitmapPtr strip(MakePicture(32767, 2, [](int, int) { return kRed; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoRecords images;
        images.Add(strip.get());
        LogCatcher log{LogCatcher::kSinksOnly}, diagnostics{LogCatcher::kDefaultSink};
        MatchSetup setup = testsupport::CanonicalMatchSetup(64, log.Sink());
        setup.pipeline.openModels = c.models;
        MatchStats stats;
        MatchImage(images.list, 0, kMatchCurrent, setup, &stats);
        EXPECT_TRUE(stats.runtimeFailure);
        EXPECT_EQ(stats.modelFailure, c.modelFailure);
        EXPECT_EQ(stats.failure, c.cause);
        ASSERT_EQ(log.records().size(), 1u) << log.All();
        EXPECT_EQ(log.records()[0].text, "The face could not be made: " + c.cause);
        const std::string said = log.All() + diagnostics.All();
        const bool opencv = std::string(c.name).find("OpenCV") != std::string::npos;
        EXPECT_EQ(said.find("SHRT_MAX") != std::string::npos, opencv) << said;
        for (const LogCatcher::Record& r : diagnostics.records()) {
            if (r.text.find("SHRT_MAX") != std::string::npos) {
                EXPECT_TRUE(r.kind == LogKind::Diagnostic && r.level == wxLOG_Info) << r.text;
            }
        }
    }
}

// A texture-coordinate table without one entry per vertex: no texture (the bake refuses), a
// warning, and nothing read past the table.
TEST(MatchImageTest, ShortCoordinateTableGivesNoTextureAndAWarning)
{
    if (!HaveTable())
        return;
    PhotoRecords images = RedOverBlueImages(1);
    PreparedFaces faces = OneFace(PoseLandmarks(PhotoPose()));
    const std::vector<double> shortU(faceUvU.begin(), faceUvU.end() - 1), shortV(faceUvV.begin(), faceUvV.end() - 1);
    LogCatcher log{LogCatcher::kSinksOnly};
    MatchSetup setup = PreparedSetup(faces, log);
    setup.uvU = &shortU;
    setup.uvV = &shortV;
    MatchImage(images.list, 0, kMatchCurrent, setup);
    EXPECT_EQ(images[0].texture, nullptr);
    ASSERT_EQ(images[0].face.VertexCount(), 468u);
    EXPECT_EQ(images[0].face.u[466], faceUvU[466]);
    EXPECT_EQ(images[0].face.u[467], 0.0);
    EXPECT_EQ(images[0].face.v[467], 0.0);
    ASSERT_EQ(log.Count(wxLOG_Warning), 1u) << log.All();
    EXPECT_NE(log.All().find("467 entries for 468 face vertices"), std::string::npos) << log.All();
}

TEST(MeshMeasuresTest, CentroidAndExtentOfSmallMeshes)
{
    ObjectMesh empty;
    EXPECT_EQ(MeshCentroid(empty), cv::Point3d(0, 0, 0));
    EXPECT_EQ(MeshExtent(empty), 0.0);

    ObjectMesh one;
    one.x = {3};
    one.y = {-2};
    one.z = {7};
    EXPECT_EQ(MeshCentroid(one), cv::Point3d(3, -2, 7));
    EXPECT_EQ(MeshExtent(one), 0.0);

    // The first vertex's x is larger than every y: each axis starts from its own vertex 0.
    ObjectMesh box;
    box.x = {100, 90, 96};
    box.y = {1, 5, 2};
    box.z = {0, 0, 12};
    EXPECT_NEAR(MeshExtent(box), std::sqrt(10.0 * 10 + 4 * 4 + 12 * 12), 1e-12);
    const cv::Point3d c = MeshCentroid(box);
    EXPECT_NEAR(c.x, 286.0 / 3, 1e-12);
    EXPECT_NEAR(c.y, 8.0 / 3, 1e-12);
    EXPECT_NEAR(c.z, 4.0, 1e-12);
}

TEST(MeshMeasuresTest, AlignToReferenceMovesAndScalesOnly)
{
    ObjectMesh mesh;
    mesh.x = {0, 2, 0, 0};
    mesh.y = {0, 0, 2, 0};
    mesh.z = {0, 0, 0, 2};
    ObjectMesh reference;
    reference.x = {10, 16, 10, 10};
    reference.y = {-1, -1, 5, -1};
    reference.z = {3, 3, 3, 9};
    ObjectMesh aligned = mesh;
    AlignToReference(aligned, reference);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(aligned.x[i], reference.x[i], 1e-12);
        EXPECT_NEAR(aligned.y[i], reference.y[i], 1e-12);
        EXPECT_NEAR(aligned.z[i], reference.z[i], 1e-12);
    }

    // A reference whose vertices coincide: every vertex goes onto that point.
    ObjectMesh point;
    point.x = {4, 4};
    point.y = {5, 5};
    point.z = {6, 6};
    ObjectMesh collapsed = mesh;
    AlignToReference(collapsed, point);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(cv::Point3d(collapsed.x[i], collapsed.y[i], collapsed.z[i]), cv::Point3d(4, 5, 6));

    // Nothing to scale from (extent 0) or nothing to align to: unchanged.
    ObjectMesh flat = point;
    AlignToReference(flat, reference);
    EXPECT_EQ(flat.x, point.x);
    ObjectMesh same = mesh;
    AlignToReference(same, ObjectMesh());
    EXPECT_EQ(same.x, mesh.x);
    ObjectMesh none;
    AlignToReference(none, reference);
    EXPECT_TRUE(none.x.empty());
}
