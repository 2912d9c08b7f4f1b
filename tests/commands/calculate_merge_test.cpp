// Multi-image face merge (MergeFaces, through the command's MergeFacesOrTell) and the merge
// command's sequence (CalculateMerge), on prepared faces with known weights.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/calculate_merge.h"
#include "core/image_io.h"
#include "face/face_match.h"
#include "face/texture_blend.h"
#include "tests/mesh/fitting_test_support.h"
#include "tests/support/recording_ui.h"

namespace {

// One vertex of a prepared face: position, hidden, facing.
struct V {
    double x, y, z, hidden, facing;
};

// A face in the one-based convention: one u, v per vertex (u = offset + index / 10), one
// triangle per three vertices (corner 3 = 0).
ObjectMesh MakeFace(const std::vector<V>& vertices, double uvOffset = 0)
{
    ObjectMesh face;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const V& v = vertices[i];
        face.x.push_back(v.x);
        face.y.push_back(v.y);
        face.z.push_back(v.z);
        face.hidden.push_back(v.hidden);
        face.facing.push_back(v.facing);
        face.u.push_back(uvOffset + double(i) / 10);
        face.v.push_back(1 - double(i) / 10);
    }
    for (size_t i = 0; i + 2 < vertices.size(); i += 3) {
        face.cornerCount.push_back(3);
        for (int c = 0; c < 3; ++c)
            face.cornerVertex[c].push_back(int(i) + c + 1);
        face.cornerVertex[3].push_back(0);
    }
    return face;
}

struct Images {
    std::vector<std::unique_ptr<SourceImage>> records;
    std::vector<SourceImage*> list;
    SourceImage& Add(const ObjectMesh& face, int objState = 1)
    {
        records.push_back(std::make_unique<SourceImage>());
        records.back()->face = face;
        records.back()->objState = objState;
        list.push_back(records.back().get());
        return *records.back();
    }
};

using Message = testsupport::RecordingUi;

// MergeFaces as the merge command calls it: into result, telling ui when image 0 has no face.
bool MergeFaces(std::vector<SourceImage*>& images, ObjectMesh& result, Message& ui)
{
    int current = kNoCurrentImage;
    const std::vector<double> noTable;
    FIBITMAP* texture = nullptr;
    CommandState state{images, current, noTable, noTable, texture, result};
    return MergeFacesOrTell(state, ui);
}

// CalculateMerge with the test's steps on images, result and texture.
CommandReport::Outcome CalculateMerge(std::vector<SourceImage*>& images, const MergeCommandSteps& steps, Message& ui,
                                      ObjectMesh& result, FIBITMAP*& texture)
{
    int current = kNoCurrentImage;
    const std::vector<double> noTable;
    CommandState state{images, current, noTable, noTable, texture, result};
    return ::CalculateMerge(state, MatchSetup(), ui, nullptr, &steps).outcome;
}

using Outcome = CommandReport::Outcome;

void ExpectCopiedFromImage0(const ObjectMesh& result, const ObjectMesh& image0)
{
    EXPECT_EQ(result.u, image0.u);
    EXPECT_EQ(result.v, image0.v);
    EXPECT_EQ(result.hidden, image0.hidden);
    EXPECT_EQ(result.cornerCount, image0.cornerCount);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(result.cornerVertex[c], image0.cornerVertex[c]);
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(result.cornerUv[c].empty());
    EXPECT_TRUE(result.material.empty());
    EXPECT_TRUE(result.materialNames.empty());
}

// Three prepared faces of three vertices; the vertex weights (1 - hidden) x facing are:
//   vertex 0: 0.8, 0.2, and (OBJ switch) image 2's 1.0
//   vertex 1: 1, 1, 1
//   vertex 2: 0 everywhere (hidden, facing 0, a negative facing)
const std::vector<V> kFace0 = {{1, 2, 3, 0, 0.8}, {0, 0, 0, 0, 1}, {5, 5, 5, 1, 0.9}};
const std::vector<V> kFace1 = {{3, 4, 5, 0.5, 0.4}, {3, 6, 9, 0, 1}, {7, 7, 7, 0, 0}};
const std::vector<V> kFace2 = {{-1, -1, -1, 0, 1}, {6, 3, 0, 0, 1}, {9, 9, 9, 0, -0.5}};

TEST(MergeFaces, VerticesAreTheWeightedMeansOfTheContributingFaces)
{
    struct Case {
        const char* name;
        std::vector<int> obj;     // OBJ switch of each image
        std::vector<V> expected;  // merged x, y, z, hidden (image 0's), facing
    };
    const std::vector<Case> cases = {
        {"two faces, weights 0.8 and 0.2",
         {1, 1, 0},
         {{0.8 * 1 + 0.2 * 3, 0.8 * 2 + 0.2 * 4, 0.8 * 3 + 0.2 * 5, 0, 1.0}, {1.5, 3, 4.5, 0, 2}, {5, 5, 5, 1, 0.9}}},
        {"three faces",
         {1, 1, 1},
         {{(0.8 * 1 + 0.2 * 3 - 1) / 2, (0.8 * 2 + 0.2 * 4 - 1) / 2, (0.8 * 3 + 0.2 * 5 - 1) / 2, 0, 2.0},
          {3, 3, 3, 0, 3},
          {5, 5, 5, 1, 0.9}}},
        {"every OBJ switch off", {0, 0, 0}, {{1, 2, 3, 0, 0.8}, {0, 0, 0, 0, 1}, {5, 5, 5, 1, 0.9}}},
        {"image 0 switched off",
         {0, 1, 1},
         {{(0.2 * 3 - 1) / 1.2, (0.2 * 4 - 1) / 1.2, (0.2 * 5 - 1) / 1.2, 0, 1.2},
          {4.5, 4.5, 4.5, 0, 2},
          {5, 5, 5, 1, 0.9}}},
    };
    for (const Case& c : cases) {
        Images images;
        images.Add(MakeFace(kFace0), c.obj[0]);
        images.Add(MakeFace(kFace1, 7), c.obj[1]);
        images.Add(MakeFace(kFace2, 9), c.obj[2]);
        ObjectMesh result;
        Message message;
        ASSERT_TRUE(MergeFaces(images.list, result, message)) << c.name;
        EXPECT_TRUE(message.told.empty());
        ASSERT_EQ(result.VertexCount(), 3u);
        for (size_t m = 0; m < 3; ++m) {
            EXPECT_NEAR(result.x[m], c.expected[m].x, 1e-12) << c.name << " vertex " << m;
            EXPECT_NEAR(result.y[m], c.expected[m].y, 1e-12) << c.name << " vertex " << m;
            EXPECT_NEAR(result.z[m], c.expected[m].z, 1e-12) << c.name << " vertex " << m;
            EXPECT_NEAR(result.facing[m], c.expected[m].facing, 1e-12) << c.name << " vertex " << m;
        }
        ExpectCopiedFromImage0(result, images.list[0]->face);
    }
}

TEST(MergeFaces, FacesThatCannotContributeAreLeftOut)
{
    Images images;
    images.Add(MakeFace(kFace0));
    images.Add(ObjectMesh());                      // OBJ on, never matched: ignored
    images.Add(MakeFace({kFace1[0], kFace1[1]}));  // fewer vertices: skipped with a warning
    ObjectMesh shortHidden = MakeFace(kFace2);
    shortHidden.hidden.pop_back();  // inconsistent arrays: skipped too
    images.Add(shortHidden);
    images.Add(MakeFace(kFace1));
    ObjectMesh result;
    fittest::LogCatcher capture{fittest::LogCatcher::kDiagnostics};
    Message message;
    ASSERT_TRUE(MergeFaces(images.list, result, message));
    EXPECT_EQ(capture.Err(), "MergeFaces: face of image 2 has fewer vertices than image 0; skipped.\n"
                             "MergeFaces: face of image 3 has fewer vertices than image 0; skipped.\n");
    EXPECT_NEAR(result.x[0], 0.8 * 1 + 0.2 * 3, 1e-12);
    EXPECT_NEAR(result.facing[1], 2, 1e-12);
}

TEST(MergeFaces, Image0WithoutAFaceShowsTheMessageAndKeepsTheEarlierResult)
{
    Images images;
    images.Add(ObjectMesh());
    images.Add(MakeFace(kFace1));
    ObjectMesh result = MakeFace(kFace2);
    const ObjectMesh earlier = result;
    Message message;
    EXPECT_FALSE(MergeFaces(images.list, result, message));
    ASSERT_EQ(message.told.size(), 1u);
    EXPECT_EQ(message.told[0].text, "first images has to be matched\n Its currently unmatched");
    EXPECT_EQ(message.told[0].caption, "Message");
    EXPECT_EQ(result.x, earlier.x);
    EXPECT_EQ(result.facing, earlier.facing);

    // No image at all: false, and no message.
    std::vector<SourceImage*> noImages;
    EXPECT_FALSE(MergeFaces(noImages, result, message));
    EXPECT_EQ(message.told.size(), 1u);
}

TEST(MergeFaces, TheCanonicalFaceWithItselfMoved)
{
    // A 468-vertex face (the canonical face) merged with itself moved by 1 in x, weights 1 and
    // 3: every vertex moves by 0.75.
    const ObjectMesh posref = BuildPosRef();
    std::vector<V> a, b;
    for (size_t i = 0; i < posref.VertexCount(); ++i) {
        a.push_back({posref.x[i], posref.y[i], posref.z[i], 0, 1});
        b.push_back({posref.x[i] + 1, posref.y[i], posref.z[i], 0.25, 4});
    }
    Images images;
    images.Add(MakeFace(a));
    images.Add(MakeFace(b));
    ObjectMesh ObjectResult;
    Message message;
    ASSERT_TRUE(MergeFaces(images.list, ObjectResult, message));
    EXPECT_TRUE(message.told.empty());
    ASSERT_EQ(ObjectResult.VertexCount(), 468u);
    for (size_t i = 0; i < 468; ++i) {
        EXPECT_NEAR(ObjectResult.x[i], posref.x[i] + 0.75, 1e-12);
        EXPECT_EQ(ObjectResult.y[i], posref.y[i]);
        EXPECT_EQ(ObjectResult.facing[i], 4.0);
    }
}

// ---- The merge command's sequence -----------------------------------------------------------

FIBITMAP* Solid(int side, BYTE red, BYTE alpha)
{
    InitFreeImage();
    FIBITMAP* bitmap = FreeImage_Allocate(side, side, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int r = 0; r < side; ++r) {
        BYTE* line = FreeImage_GetScanLine(bitmap, r);
        for (int c = 0; c < side; ++c) {
            line[4 * c + FI_RGBA_RED] = red;
            line[4 * c + FI_RGBA_GREEN] = 0;
            line[4 * c + FI_RGBA_BLUE] = 0;
            line[4 * c + FI_RGBA_ALPHA] = alpha;
        }
    }
    return bitmap;
}

TEST(CalculateMerge, AlignsAndMergesTwiceThenRebakesEveryImageThenBlends)
{
    // Image 1 is image 0's face moved and enlarged: after alignment it lies on image 0's face,
    // so the merge of both is image 0's face itself.
    Images images;
    images.Add(MakeFace(kFace0));
    std::vector<V> moved = kFace0;
    for (V& v : moved)
        v.x = v.x * 3 + 10, v.y = v.y * 3 - 4, v.z *= 3;
    images.Add(MakeFace(moved));
    images.list[0]->texture = Solid(8, 200, 255);
    images.list[1]->texture = Solid(8, 100, 255);

    std::vector<std::string> calls;
    MergeCommandSteps steps;
    steps.alignToReference = [&](ObjectMesh& mesh, const ObjectMesh& reference) {
        calls.push_back("align");
        AlignToReference(mesh, reference);
    };
    ObjectMesh result;
    steps.matchImage = [&](int index, MatchMode mode) {
        std::ostringstream call;
        call << "match " << index << " mode " << mode << " merged " << result.VertexCount();
        calls.push_back(call.str());
        // The re-bake gives a new texture; the blend must see it.
        SourceImage* image = images.list[size_t(index)];
        FreeImage_Unload(image->texture);
        image->texture = Solid(16, index == 0 ? 255 : 51, 255);
    };
    FIBITMAP* texture = Solid(2, 1, 1);  // the previous merged texture: released by the command

    Message ui;
    ASSERT_EQ(CalculateMerge(images.list, steps, ui, result, texture), Outcome::Done);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"align", "align", "match 0 mode 1 merged 3", "match 1 mode 1 merged 3"}));
    // One progress step per merge pass, per re-bake and for the blend, then the end.
    EXPECT_EQ(ui.calls,
              (std::vector<std::string>{"progress 0/5 Aligning and merging the faces",
                                        "progress 1/5 Aligning and merging the faces",
                                        "progress 2/5 Re-baking image 1 of 2", "progress 3/5 Re-baking image 2 of 2",
                                        "progress 4/5 Blending the textures", "progress 5/5 "}));
    for (size_t m = 0; m < 3; ++m) {
        EXPECT_NEAR(result.x[m], kFace0[m].x, 1e-12);
        EXPECT_NEAR(result.y[m], kFace0[m].y, 1e-12);
        EXPECT_NEAR(result.z[m], kFace0[m].z, 1e-12);
    }
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(texture), 16u);
    const FIRGBAF texel = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(texture, 3))[5];
    EXPECT_NEAR(texel.red, std::pow((1.0 + 0.2) / 2, kTextureDecodeExponent), 1e-6);
    EXPECT_EQ(texel.alpha, 1.f);
    FreeImage_Unload(texture);
}

TEST(CalculateMerge, NothingHappensWithoutImagesOrAMatch)
{
    Images images;
    images.Add(MakeFace(kFace0));
    ObjectMesh result;
    FIBITMAP* texture = nullptr;
    int matches = 0;
    MergeCommandSteps steps;
    Message quiet;
    EXPECT_EQ(CalculateMerge(images.list, steps, quiet, result, texture), Outcome::NotRun);  // no match step
    steps.matchImage = [&](int, int) { ++matches; };
    std::vector<SourceImage*> noImages;
    EXPECT_EQ(CalculateMerge(noImages, steps, quiet, result, texture), Outcome::NotRun);
    EXPECT_TRUE(quiet.calls.empty());
    EXPECT_EQ(matches, 0);
    EXPECT_EQ(result.VertexCount(), 0u);

    // Image 0 unmatched: the first refused merge ends the command after one message; nothing
    // is re-baked and the previous merged face and texture stay paired.
    Images unmatched;
    unmatched.Add(ObjectMesh());
    unmatched.Add(MakeFace(kFace0));
    Message message;
    FIBITMAP* previous = Solid(2, 1, 1);
    texture = previous;
    const ObjectMesh previousResult = MakeFace(kFace0);
    result = previousResult;
    EXPECT_EQ(CalculateMerge(unmatched.list, steps, message, result, texture), Outcome::Refused);
    EXPECT_EQ(message.told.size(), 1u);
    EXPECT_EQ(matches, 0);
    EXPECT_EQ(texture, previous);
    EXPECT_EQ(result.x, previousResult.x);
    FreeImage_Unload(previous);
}

// Stopped by the user at the progress step of a re-bake: the steps before stay done, the
// following ones do not run, and the previous merged texture stays.
TEST(CalculateMerge, StoppedByTheUserBeforeAStepGoesNoFurther)
{
    for (int stopAt : {0, 1, 3, 4}) {
        SCOPED_TRACE(stopAt);
        Images images;
        images.Add(MakeFace(kFace0));
        images.Add(MakeFace(kFace0));
        std::vector<int> rebaked;
        MergeCommandSteps steps;
        steps.matchImage = [&](int index, int) { rebaked.push_back(index); };
        ObjectMesh result;
        FIBITMAP* previous = Solid(2, 1, 1);
        FIBITMAP* texture = previous;
        Message ui;
        ui.stopAtProgress = stopAt;
        EXPECT_EQ(CalculateMerge(images.list, steps, ui, result, texture), Outcome::Cancelled);
        EXPECT_EQ(ui.progress.size(), size_t(stopAt + 1));
        EXPECT_EQ(result.VertexCount(), stopAt == 0 ? 0u : 3u) << "a merge pass ran before the stop";
        const std::vector<int> expected = stopAt == 3   ? std::vector<int>{0}
                                          : stopAt == 4 ? std::vector<int>{0, 1}
                                                        : std::vector<int>{};
        EXPECT_EQ(rebaked, expected);
        EXPECT_EQ(texture, previous);
        FreeImage_Unload(texture);
    }
}

}  // namespace
