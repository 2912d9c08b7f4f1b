// SaveFBX: blend shapes named after their photographs, images left out, every failure with its
// log entry and no file, and the wx log as the default destination.
#include <gtest/gtest.h>

#include <wx/log.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/canonical_face.h"
#include "mesh/save_fbx.h"
#include "tests/mesh/export_test_support.h"
#include "tests/mesh/fbx_fixtures.h"
#include "tests/mesh/fbx_reader.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder holding only the output path, an export body, a merged
// face made from that body, and the canonical face as the reference for blend shapes.
class SaveFbx : public testing::Test {
protected:
    void SetUp() override
    {
        body_ = exporttest::MakeExportBody().mesh;
        face_ = exporttest::MakeMergedFace({cv::Vec3d(0, 0, 0), 1.0, cv::Vec3d(0, 0, 0)}, 0.05);
        path_ = dir_.File("FBX_head.fbx");
    }
    // withReport: the caller takes the report (and tells the error itself).
    bool Save(const std::vector<SourceImage*>& images, const ObjectMesh* mapping = nullptr, bool withReport = true)
    {
        // With no mapping given, the export body is also used as the mapping body. Log entries go
        // to log_. When withReport is false, no report is passed, and the failure tests below show
        // that SaveFBX then logs its error itself.
        return SaveFBX(
            path_, body_, mapping ? *mapping : body_, posref_, "Face", dir_.File("TEX_head.exr"), images,
            [this](const LogRecord& r) { log_.push_back(r); }, withReport ? &report_ : nullptr);
    }
    // Reads the written file back and returns the names of its BlendShapeChannel deformers in the
    // order the reader lists them. As a side effect it stores the number of BlendShape deformers
    // in deformers_, so call it only after a successful save.
    std::vector<std::string> Channels()
    {
        fbxtest::File file;
        std::string error;
        EXPECT_TRUE(fbxtest::ReadFile(path_, file, error)) << error;
        const fbxtest::Graph g(file);
        std::vector<std::string> names;
        for (int64_t id : g.OfType("Deformer", "BlendShapeChannel"))
            names.push_back(g.objects.at(id).name);
        deformers_ = g.OfType("Deformer", "BlendShape").size();
        return names;
    }

    fbxtest::TempDir dir_;
    ObjectMesh body_, face_;
    const ObjectMesh posref_ = BuildPosRef();
    std::string path_;
    std::vector<LogRecord> log_;
    SaveFbxReport report_;
    size_t deformers_ = 0;
};

TEST_F(SaveFbx, ChannelsAreNamedAfterTheirPhotographsInListOrder)
{
    SourceImage front, smile, off, snapshot;
    front.path = "/photos/front.jpg";
    smile.path = "/photos/front.smile.png";
    off.path = "/photos/off.png";
    for (SourceImage* image : {&front, &smile, &off, &snapshot})
        image->face = face_;
    // off keeps its default blendState and gets no channel; the null entry in the list is skipped
    // without a warning.
    front.blendState = smile.blendState = snapshot.blendState = 1;
    ASSERT_TRUE(Save({&front, &smile, &off, nullptr, &snapshot})) << report_.error;
    EXPECT_TRUE(log_.empty());
    // The snapshot has no name: its channel is numbered by the shapes before it.
    EXPECT_EQ(Channels(), (std::vector<std::string>{"front", "front.smile", "BlendShape2"}));
    EXPECT_EQ(deformers_, 1u);
    EXPECT_EQ(report_.shapeNames, (std::vector<std::string>{"front", "front.smile", ""}));
}

TEST_F(SaveFbx, WithoutBlendImagesTheFileHasNoDeformer)
{
    SourceImage off;
    off.path = "/photos/off.png";
    off.face = face_;
    ASSERT_TRUE(Save({&off}));
    EXPECT_TRUE(Channels().empty());
    EXPECT_EQ(deformers_, 0u);
}

TEST_F(SaveFbx, AnImageWithoutAFaceIsLeftOutWithAWarning)
{
    SourceImage unmatched, snapshot, matched;
    unmatched.path = "/photos/side.jpg";
    matched.path = "/photos/front.jpg";
    matched.face = face_;
    // The unmatched image and the snapshot have no face. Each warning names its image by its list
    // index and by its name, or "video snapshot" when it has no path.
    unmatched.blendState = snapshot.blendState = matched.blendState = 1;
    ASSERT_TRUE(Save({&unmatched, &snapshot, &matched})) << report_.error;
    EXPECT_EQ(Channels(), std::vector<std::string>{"front"});
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0].level, wxLOG_Warning);
    EXPECT_EQ(std::string(log_[0].function), "SaveFBX");
    EXPECT_EQ(log_[0].text, "Image 0 (side) has no face: its blend shape is left out.");
    EXPECT_EQ(log_[1].text, "Image 1 (video snapshot) has no face: its blend shape is left out.");
    EXPECT_EQ(report_.warnings.size(), 2u);
}

// A failure is logged as an error, or, when the caller takes the report to tell it in its own
// message, only reported there; no new file either way.
TEST_F(SaveFbx, FailuresAreLoggedAsErrorsOrReportedAndLeaveNoNewFile)
{
    SourceImage short467;
    short467.path = "/photos/short.jpg";
    short467.face = face_;
    // Cutting the blend face to 467 positions makes it disagree with the 468-vertex reference
    // face.
    short467.face.x.resize(467);
    short467.face.y.resize(467);
    short467.face.z.resize(467);
    short467.blendState = 1;
    ObjectMesh smallerMapping = body_;
    smallerMapping.x.pop_back();
    smallerMapping.y.pop_back();
    smallerMapping.z.pop_back();
    const size_t n = body_.VertexCount();

    struct Row {
        const char* what;
        std::string path;
        std::vector<SourceImage*> images;
        const ObjectMesh* mapping;
        std::string expected;  // prefix of the error
    };
    // Only a prefix is checked; for the missing folder the cause text varies, so the check at the
    // end requires only that some cause follows the common prefix.
    const std::vector<Row> rows = {
        {"no path", "", {}, nullptr, "The FBX export failed: Output filename was not set."},
        {"mapping body of another count",
         path_,
         {},
         &smallerMapping,
         "FBX export failed: Mapping body has " + std::to_string(n - 1) + " vertices, but export body has " +
             std::to_string(n) + "."},
        {"blend face of 467 vertices",
         path_,
         {&short467},
         nullptr,
         "Blend shape failed: Blend shape 'short' has 467 vertices, but reference face has 468."},
        {"folder missing", dir_.File("no/such/FBX_head.fbx"), {}, nullptr, "The FBX export failed: "},
    };
    for (const Row& row : rows) {
        // Each row runs first with a report and then logged, in that order.
        for (const bool withReport : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (withReport ? ", with a report" : ", logged"));
            {
                // An existing file at the output path must survive each failed save unchanged.
                std::ofstream(path_) << "old";
            }
            log_.clear();
            // Captured before the call: in the logged run, report_ still holds the text from the
            // same row's report run, so the logged error must match it word for word.
            const std::string reported = report_.error;
            const std::string keep = path_;
            // Save writes to path_, so the row's path is swapped in and then restored, letting the
            // check below read the original file.
            path_ = row.path;
            EXPECT_FALSE(Save(row.images, row.mapping, withReport));
            path_ = keep;
            if (withReport) {
                EXPECT_TRUE(log_.empty()) << log_.at(0).text;
                EXPECT_EQ(report_.error.substr(0, row.expected.size()), row.expected);
                EXPECT_GT(report_.error.size(), std::string("The FBX export failed: ").size()) << "a cause";
            } else {
                ASSERT_EQ(log_.size(), 1u);
                EXPECT_EQ(log_[0].level, wxLOG_Error);
                EXPECT_EQ(log_[0].text, reported) << "the same text as the report";
            }
            EXPECT_EQ(exporttest::ReadText(path_), "old") << "the existing file stays";
            // Nothing else may be left in the folder, not even a partial or temporary file.
            EXPECT_EQ(exporttest::FolderListing(dir_.Path()), std::vector<std::string>{"FBX_head.fbx"});
        }
    }
}

TEST_F(SaveFbx, WithoutALogSinkItLogsToTheWxLog)
{
    std::vector<testsupport::LogCatcher::Record> entries;
    // While the catcher exists it takes the wx log's entries; its records are copied before it is
    // destroyed.
    auto log = std::make_unique<testsupport::LogCatcher>();  // the wx log, as the main window uses it
    SourceImage unmatched, matched;
    unmatched.path = "/photos/side.jpg";
    unmatched.blendState = 1;
    matched.path = "/photos/front.jpg";
    matched.face = face_;
    matched.blendState = 1;
    const std::vector<SourceImage*> images = {&unmatched, &matched};
    const bool ok = SaveFBX(path_, body_, body_, posref_, "Face", "TEX_head.exr", images);
    // The failing call still warns about the unmatched image before it reports the missing output
    // name, which gives the order warning, warning, error.
    const bool failed = SaveFBX("", body_, body_, posref_, "Face", "TEX_head.exr", images);
    entries = log->records();
    log.reset();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(failed);
    EXPECT_EQ(Channels(), std::vector<std::string>{"front"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, wxLOG_Warning);
    EXPECT_EQ(entries[0].function, "SaveFBX");
    EXPECT_EQ(entries[1].level, wxLOG_Warning);  // the second call sees the same images
    EXPECT_EQ(entries[2].level, wxLOG_Error);
    EXPECT_EQ(entries[2].text, "The FBX export failed: Output filename was not set.");
}

}  // namespace
