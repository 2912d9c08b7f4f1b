// The whole match on real photographs (the astronaut, Grace Hopper, the cat, and a mirrored and
// a turned copy of each): one winding over the face, normals towards the camera, no vertex off
// the outline turned away, a baked texture without holes inside the face outline. And JPEGs
// with each of the eight Exif orientations arriving upright, with the upright landmarks. And
// "Match All" over several photographs at once giving what matching one after another gives.
// The textures are kept as test artefacts in <build>/bake_artefacts (over magenta, where a
// transparent texel shows).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/match_commands.h"
#include "core/worker_threads.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "face/image_matrix.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/face/pipeline_support.h"
#include "tests/support/command_state.h"
#include "tests/support/face_uv_table.h"
#include "tests/support/recording_ui.h"

using namespace pipeline_test;
using testsupport::faceUvU;
using testsupport::faceUvV;

namespace {

constexpr int kFaceVertices = 468;
constexpr int kSide = 512;  // texture side of the matches here

std::filesystem::path ArtefactFolder()
{
    const std::filesystem::path folder = std::filesystem::path(TESSAVANT_BIN_DIR) / ".." / "bake_artefacts";
    std::filesystem::create_directories(folder);
    return folder;
}

bool HaveTableAndModels()
{
    if (!testsupport::HaveCanonicalFaceUvs()) {
        ADD_FAILURE() << "face_mesh_uvs.txt with 468 entries is not in the working directory: run "
                         "tools/setup.sh stage <build>/bin";
        return false;
    }
    return face_photos::HaveFaceModels();
}

struct OwnedBitmap {
    FIBITMAP* bitmap = nullptr;
    OwnedBitmap() = default;
    explicit OwnedBitmap(FIBITMAP* b) : bitmap(b) {}
    OwnedBitmap(OwnedBitmap&& o) noexcept : bitmap(std::exchange(o.bitmap, nullptr)) {}
    OwnedBitmap& operator=(OwnedBitmap&& o) noexcept
    {
        std::swap(bitmap, o.bitmap);
        return *this;
    }
    ~OwnedBitmap()
    {
        if (bitmap)
            FreeImage_Unload(bitmap);
    }
};

// The texture over magenta as a 24-bit PNG, so that transparent texels show when looked at.
void SaveOverMagenta(FIBITMAP* texture, const std::string& name)
{
    const int w = int(FreeImage_GetWidth(texture)), h = int(FreeImage_GetHeight(texture));
    OwnedBitmap shown(FreeImage_Allocate(w, h, 24));
    for (int r = 0; r < h; ++r) {
        BYTE* line = FreeImage_GetScanLine(shown.bitmap, r);
        for (int c = 0; c < w; ++c) {
            const cv::Vec4b t = Texel(texture, c, r);
            const double a = t[3] / 255.0;
            line[3 * c + FI_RGBA_RED] = BYTE(std::lround(t[0] * a + 255 * (1 - a)));
            line[3 * c + FI_RGBA_GREEN] = BYTE(std::lround(t[1] * a));
            line[3 * c + FI_RGBA_BLUE] = BYTE(std::lround(t[2] * a + 255 * (1 - a)));
        }
    }
    const std::string path = (ArtefactFolder() / (name + ".png")).string();
    EXPECT_TRUE(FreeImage_Save(FIF_PNG, shown.bitmap, path.c_str(), 0)) << path;
}

// One photograph of the set: a public portrait as loaded, mirrored, or turned.
struct Photo {
    std::string name;
    OwnedBitmap bitmap;
    bool human = true;  // the cat is no human face: only the mesh's own invariants apply
};

OwnedBitmap Load(const std::string& path)
{
    SourceImage record;
    record.LoadFile(path, -1, -1);
    if (!record.loaded || record.source == nullptr) {
        ADD_FAILURE() << "cannot load " << path << " (tools/setup.sh packages test installs it)";
        return {};
    }
    return OwnedBitmap(FreeImage_ConvertTo24Bits(record.source));
}

std::vector<Photo> PhotoSet()
{
    std::vector<std::pair<std::string, std::string>> sources = {{"astronaut", face_photos::kAstronaut},
                                                                {"cat", face_photos::kChelsea}};
    const std::string hopper = face_photos::GraceHopperPath();
    if (hopper.empty())
        ADD_FAILURE() << "the Grace Hopper portrait is not installed (tools/setup.sh packages test)";
    else
        sources.insert(sources.begin() + 1, {"hopper", hopper});
    std::vector<Photo> set;
    for (const auto& [name, path] : sources) {
        OwnedBitmap upright = Load(path);
        if (!upright.bitmap)
            continue;
        OwnedBitmap mirrored(FreeImage_Clone(upright.bitmap));
        FreeImage_FlipHorizontal(mirrored.bitmap);
        // Turned by 20 degrees on a canvas that holds the whole picture (black corners).
        OwnedBitmap turned(FreeImage_Rotate(upright.bitmap, 20.0));
        const bool human = name != "cat";
        set.push_back({name, std::move(upright), human});
        set.push_back({name + "_mirrored", std::move(mirrored), human});
        set.push_back({name + "_turned", std::move(turned), human});
    }
    return set;
}

// Vertices on the outline of the face: the corners of edges that only one triangle uses.
std::vector<bool> OutlineVertices(const ObjectMesh& face)
{
    std::map<std::pair<int, int>, int> uses;
    for (size_t k = 0; k < face.PolygonCount(); ++k) {
        for (int e = 0; e < 3; ++e) {
            const int a = face.cornerVertex[e][k], b = face.cornerVertex[(e + 1) % 3][k];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    std::vector<bool> outline(face.VertexCount(), false);
    for (const auto& [edge, count] : uses) {
        if (count == 1)
            outline[size_t(edge.first - 1)] = outline[size_t(edge.second - 1)] = true;
    }
    return outline;
}

// Every edge of two triangles is used once in each direction; no edge has more than two.
void ExpectConsistentMeshWinding(const ObjectMesh& face)
{
    std::map<std::pair<int, int>, int> directed;
    for (size_t k = 0; k < face.PolygonCount(); ++k)
        for (int e = 0; e < 3; ++e)
            ++directed[{face.cornerVertex[e][k], face.cornerVertex[(e + 1) % 3][k]}];
    int same = 0;
    for (const auto& [edge, count] : directed)
        same += count > 1 ? 1 : 0;
    EXPECT_EQ(same, 0) << "edges used twice in the same direction";
}

cv::Point3d TriangleNormal(const ObjectMesh& face, size_t k)
{
    const auto p = [&](int corner) {
        const size_t i = size_t(face.cornerVertex[corner][k] - 1);
        return cv::Point3d(face.x[i], face.y[i], face.z[i]);
    };
    return (p(1) - p(0)).cross(p(2) - p(0));
}

// Texels inside the face outline that stay (nearly) transparent, alpha below a quarter: texels
// whose centre lies inside a triangle (in the canonical layout) with no corner on the outline.
int TransparentInsideOutline(const ObjectMesh& face, FIBITMAP* texture, const std::vector<bool>& outline)
{
    const int side = int(FreeImage_GetWidth(texture));
    std::vector<bool> inner(size_t(side) * side, false);
    for (size_t k = 0; k < face.PolygonCount(); ++k) {
        cv::Point2d q[3];
        bool onOutline = false;
        for (int c = 0; c < 3; ++c) {
            const size_t i = size_t(face.cornerVertex[c][k] - 1);
            onOutline = onOutline || outline[i];
            q[c] = {faceUvU[i] * (side - 1), faceUvV[i] * (side - 1)};
        }
        if (onOutline)
            continue;
        const double area = (q[1] - q[0]).cross(q[2] - q[0]);
        if (std::fabs(area) < 1e-9)
            continue;
        const int c0 = std::max(0, int(std::floor(std::min({q[0].x, q[1].x, q[2].x}))));
        const int c1 = std::min(side - 1, int(std::ceil(std::max({q[0].x, q[1].x, q[2].x}))));
        const int r0 = std::max(0, int(std::floor(std::min({q[0].y, q[1].y, q[2].y}))));
        const int r1 = std::min(side - 1, int(std::ceil(std::max({q[0].y, q[1].y, q[2].y}))));
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                const cv::Point2d p(c, r);
                const double w0 = (q[1] - p).cross(q[2] - p) / area, w1 = (q[2] - p).cross(q[0] - p) / area;
                if (w0 >= 0 && w1 >= 0 && 1 - w0 - w1 >= 0)
                    inner[size_t(r) * side + c] = true;
            }
        }
    }
    int transparent = 0;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            transparent += inner[size_t(r) * side + c] && Texel(texture, c, r)[3] < 64 ? 1 : 0;
    return transparent;
}

}  // namespace

TEST(MatchPhotographs, FacesAreWoundOnceFacingTheCameraAndBakedWithoutHoles)
{
    if (!HaveTableAndModels())
        return;
    int humanFaces = 0;
    for (Photo& photo : PhotoSet()) {
        SCOPED_TRACE(photo.name);
        ASSERT_NE(photo.bitmap.bitmap, nullptr);
        FreeImage_Save(FIF_PNG, photo.bitmap.bitmap, (ArtefactFolder() / (photo.name + "_photo.png")).c_str(), 0);
        SourceImage record;
        record.SetFromBitmap(photo.bitmap.bitmap, -1, -1);
        const std::vector<SourceImage*> images{&record};
        LogCatcher log{LogCatcher::kSinksOnly};
        MatchImage(images, 0, kMatchCurrent, testsupport::CanonicalMatchSetup(kSide, log.Sink()));
        const ObjectMesh& face = record.face;
        if (!photo.human && face.VertexCount() == 0) {
            std::printf("%s: no face (%s)\n", photo.name.c_str(), log.All().c_str());
            continue;
        }
        ASSERT_EQ(face.VertexCount(), size_t(kFaceVertices)) << log.All();
        ASSERT_NE(record.texture, nullptr);
        SaveOverMagenta(record.texture, photo.name);

        ExpectConsistentMeshWinding(face);
        // The camera looks along -z at the canonical face (the nose tip towards it): the
        // area-weighted normals sum towards +z.
        cv::Point3d sum(0, 0, 0);
        int towards = 0;
        for (size_t k = 0; k < face.PolygonCount(); ++k) {
            const cv::Point3d n = TriangleNormal(face, k);
            sum += n;
            towards += n.z > 0 ? 1 : 0;
        }
        EXPECT_GT(sum.z, 0.9 * cv::norm(sum));

        const std::vector<bool> outline = OutlineVertices(face);
        int outlineCount = 0, turnedAway = 0, hidden = 0;
        std::string hiddenInside;
        for (size_t i = 0; i < face.VertexCount(); ++i) {
            outlineCount += outline[i] ? 1 : 0;
            if (face.hidden[i] == 1.0 && !outline[i]) {
                ++hidden;
                hiddenInside += " " + std::to_string(i);
            }
            if (!outline[i] && face.facing[i] == 0.0) {
                ++turnedAway;
                if (photo.human)
                    ADD_FAILURE() << "vertex " << i << " off the outline has facing 0";
            }
        }
        const int holes = TransparentInsideOutline(face, record.texture, outline);
        std::printf("%s: %zu triangles, %d facing +z, outline %d, facing 0 off the outline %d, hidden off the "
                    "outline%s, transparent texels inside the outline %d\n",
                    photo.name.c_str(), face.PolygonCount(), towards, outlineCount, turnedAway,
                    hiddenInside.empty() ? " none" : hiddenInside.c_str(), holes);
        if (!photo.human)
            continue;
        ++humanFaces;
        EXPECT_GT(towards, int(face.PolygonCount()) * 95 / 100);
        EXPECT_EQ(holes, 0);
        // Off the outline nothing is hidden on a frontal portrait: a closed mouth's inner lip
        // points and a smile's corners lie within the landmarks' noise of their occluders.
        EXPECT_EQ(hidden, 0) << hiddenInside;
    }
    EXPECT_GE(humanFaces, 6);
}

namespace {

// The portrait pasted into a strip of grey, with its top-left corner at (left, top).
OwnedBitmap StripWith(FIBITMAP* portrait, int cols, int rows, int left, int top)
{
    OwnedBitmap strip(FreeImage_Allocate(cols, rows, 24));
    if (!strip.bitmap)
        return strip;
    for (int r = 0; r < rows; ++r)
        std::memset(FreeImage_GetScanLine(strip.bitmap, r), 90, size_t(cols) * 3);
    EXPECT_TRUE(FreeImage_Paste(strip.bitmap, portrait, left, top, 256));
    return strip;
}

// The most two textures differ by, in any channel, over the texels both cover (alpha at least
// half), and the mean of that difference.
struct TextureDifference {
    int most = 0;
    double mean = 0;
    long long texels = 0;
};
TextureDifference Difference(FIBITMAP* a, FIBITMAP* b)
{
    TextureDifference d;
    double sum = 0;
    const int side = int(FreeImage_GetWidth(a));
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const cv::Vec4b x = Texel(a, c, r), y = Texel(b, c, r);
            if (x[3] < 128 || y[3] < 128)
                continue;
            for (int k = 0; k < 3; ++k) {
                const int e = std::abs(int(x[k]) - int(y[k]));
                d.most = std::max(d.most, e);
                sum += e;
            }
            ++d.texels;
        }
    }
    d.mean = d.texels > 0 ? sum / (3.0 * double(d.texels)) : 0;
    return d;
}

}  // namespace

// A portrait in a strip with a side of 32,767 pixels or more, which OpenCV cannot warp whole,
// across or along the rows, in its middle and at its far end: the match finds the face and
// gives the face and the texture of the portrait alone, to what a detection box a few pixels
// larger changes, and says nothing of OpenCV. (The detector looks at such a strip in windows;
// the landmarker cuts its crop from the face's part of it.)
TEST(MatchPhotographs, PortraitsInStripsTooLongForOpenCvGiveThePortraitsFace)
{
    if (!HaveTableAndModels())
        return;
    struct Case {
        std::string name;
        std::string photo;
        bool across;  // the strip runs along the rows (33000 x 600), else down (600 x 33000)
        bool atEnd;   // the portrait at the strip's far end, else at 20000
    };
    std::vector<Case> cases = {{"astronaut across", face_photos::kAstronaut, true, false}};
    const std::string hopper = face_photos::GraceHopperPath();
    if (hopper.empty())
        ADD_FAILURE() << "the Grace Hopper portrait is not installed (tools/setup.sh packages test)";
    else
        cases.push_back({"hopper down, at the end", hopper, false, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnedBitmap portrait = Load(c.photo);
        ASSERT_NE(portrait.bitmap, nullptr);
        const int w = int(FreeImage_GetWidth(portrait.bitmap)), h = int(FreeImage_GetHeight(portrait.bitmap));
        const int cols = c.across ? 33000 : 600, rows = c.across ? 600 : 33000;
        ASSERT_LE(w, cols);
        ASSERT_LE(h, rows);
        const int along = c.atEnd ? (c.across ? cols - w : rows - h) : 20000;
        const OwnedBitmap strip = c.across ? StripWith(portrait.bitmap, cols, rows, along, (rows - h) / 2)
                                           : StripWith(portrait.bitmap, cols, rows, (cols - w) / 2, along);
        ASSERT_NE(strip.bitmap, nullptr);

        SourceImage alone, inStrip;
        alone.SetFromBitmap(portrait.bitmap, -1, -1);
        inStrip.SetFromBitmap(strip.bitmap, -1, -1);
        LogCatcher aloneLog{LogCatcher::kSinksOnly}, stripLog{LogCatcher::kSinksOnly};
        MatchStats stats;
        MatchImage({&alone}, 0, kMatchCurrent, testsupport::CanonicalMatchSetup(kSide, aloneLog.Sink()));
        MatchImage({&inStrip}, 0, kMatchCurrent, testsupport::CanonicalMatchSetup(kSide, stripLog.Sink()), &stats);
        ASSERT_EQ(alone.face.VertexCount(), size_t(kFaceVertices)) << aloneLog.All();
        EXPECT_FALSE(stats.runtimeFailure) << stats.failure;
        EXPECT_EQ(stripLog.All().find("OpenCV"), std::string::npos) << stripLog.All();
        ASSERT_EQ(inStrip.face.VertexCount(), size_t(kFaceVertices)) << stripLog.All();
        ASSERT_NE(inStrip.texture, nullptr);

        // The faces lie in the box of side 1 about the origin.
        double most = 0;
        for (size_t i = 0; i < inStrip.face.VertexCount(); ++i) {
            most = std::max({most, std::fabs(inStrip.face.x[i] - alone.face.x[i]),
                             std::fabs(inStrip.face.y[i] - alone.face.y[i]),
                             std::fabs(inStrip.face.z[i] - alone.face.z[i])});
        }
        EXPECT_LT(most, 0.04);
        const TextureDifference d = Difference(alone.texture, inStrip.texture);
        SaveOverMagenta(inStrip.texture, "strip_" + c.name.substr(0, c.name.find(' ')));
        std::printf("%s: faces differ by at most %.4f; textures over %lld texels by %.2f on average, %d at most\n",
                    c.name.c_str(), most, d.texels, d.mean, d.most);
        EXPECT_GT(d.texels, kSide * kSide / 4);
        EXPECT_LT(d.mean, 8.0);
    }
}

namespace {

// Exif orientation tag values and how the stored picture is made from the upright one (the
// inverse of what the tag asks a reader to do), on a top-down picture.
struct Orientation {
    int tag;
    cv::Mat (*stored)(const cv::Mat& upright);
};
cv::Mat Turn(const cv::Mat& m, int rotateCode)
{
    cv::Mat out;
    cv::rotate(m, out, rotateCode);
    return out;
}
cv::Mat Flip(const cv::Mat& m, int code)
{
    cv::Mat out;
    cv::flip(m, out, code);
    return out;
}
const Orientation kOrientations[] = {
    {1, [](const cv::Mat& m) { return m.clone(); }},
    {2, [](const cv::Mat& m) { return Flip(m, 1); }},  // mirrored
    {3, [](const cv::Mat& m) { return Turn(m, cv::ROTATE_180); }},
    {4, [](const cv::Mat& m) { return Flip(m, 0); }},                               // upside down
    {5, [](const cv::Mat& m) { return cv::Mat(m.t()); }},                           // transposed
    {6, [](const cv::Mat& m) { return Turn(m, cv::ROTATE_90_COUNTERCLOCKWISE); }},  // tag: turn clockwise
    {7, [](const cv::Mat& m) { return Flip(cv::Mat(m.t()), -1); }},                 // transverse
    {8, [](const cv::Mat& m) { return Turn(m, cv::ROTATE_90_CLOCKWISE); }},         // tag: turn back
};

// A 24-bit bitmap of a top-down 8-bit BGR picture.
OwnedBitmap BitmapOf(const cv::Mat& topDown)
{
    return OwnedBitmap(MakePicture(topDown.cols, topDown.rows, [&](int x, int y) {
        const cv::Vec3b bgr = topDown.at<cv::Vec3b>(y, x);
        return cv::Vec3b(bgr[2], bgr[1], bgr[0]);
    }));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The JPEG at `path` with an Exif segment holding only the orientation tag, placed after the
// JFIF segment: "Exif\0\0", a little-endian TIFF header and one directory of one entry.
void AddExifOrientation(const std::string& path, int tag)
{
    std::string jpeg = ReadBytes(path);
    ASSERT_GT(jpeg.size(), 6u);
    ASSERT_EQ(jpeg.substr(0, 4), std::string("\xFF\xD8\xFF\xE0", 4)) << "no JFIF segment first";
    const size_t afterJfif = 4 + ((size_t(uint8_t(jpeg[4])) << 8) | uint8_t(jpeg[5]));
    const std::string payload =
        std::string("Exif\0\0", 6) + std::string("II\x2A\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +  // one entry
        std::string("\x12\x01\x03\0\x01\0\0\0", 8) +                              // 0x0112, SHORT, 1
        std::string(1, char(tag)) + std::string(3, '\0') + std::string(4, '\0');  // no next directory
    const size_t length = payload.size() + 2;
    const std::string segment = std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    jpeg.insert(afterJfif, segment);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(jpeg.data(), std::streamsize(jpeg.size()));
}

// Landmarks of the first face that yields them, on the photograph as the pipelines see it.
std::vector<cv::Point3f> FirstFaceLandmarks(FIBITMAP* photo)
{
    cv::Mat bgr = FreeImageToBgr(photo), top;
    cv::flip(bgr, top, 0);
    BlazeFace detector(kDetectorModelFile, 0.3f, 0.3f);
    FaceLandmarker landmarker(kLandmarkerModelFile, FaceLandmarkerOptions{});
    const std::vector<FaceLandmarks> sets = landmarker.Run(top, detector.Detect(top));
    return sets.empty() ? std::vector<cv::Point3f>() : sets[0].points;
}

}  // namespace

// Each of the eight orientations, stored sideways, mirrored or upside down as the tag says and
// written as a JPEG of the best quality without chroma subsampling, loads upright: the size,
// the pixels (to the rounding of the JPEG coder), the thumbnail and the landmarks (to the
// pixel) of the upright original written the same way.
TEST(ExifOrientation, EveryOrientationLoadsUprightWithTheUprightLandmarks)
{
    if (!HaveTableAndModels())
        return;
    const std::string hopper = face_photos::GraceHopperPath();
    ASSERT_FALSE(hopper.empty()) << "the Grace Hopper portrait is not installed (tools/setup.sh packages test)";
    OwnedBitmap portrait = Load(hopper);
    ASSERT_NE(portrait.bitmap, nullptr);
    // Cut to whole 16-pixel blocks, so that every stored picture has the same blocks.
    const int w = int(FreeImage_GetWidth(portrait.bitmap)) / 16 * 16;
    const int h = int(FreeImage_GetHeight(portrait.bitmap)) / 16 * 16;
    ASSERT_NE(w, h) << "a square picture could not tell a quarter turn from a mirror";
    const cv::Mat uprightTop = Flip(FreeImageToBgr(portrait.bitmap), 0)(cv::Rect(0, 0, w, h)).clone();
    const std::filesystem::path folder = ArtefactFolder();
    const int jpegFlags = JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444;
    const std::string uprightPath = (folder / "exif_upright.jpg").string();
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, BitmapOf(uprightTop).bitmap, uprightPath.c_str(), jpegFlags));

    SourceImage upright;
    upright.LoadFile(uprightPath, -1, -1);
    ASSERT_EQ(upright.loaded, 1);
    const cv::Mat uprightPixels = FreeImageToBgr(upright.source);
    const std::vector<cv::Point3f> uprightLandmarks = FirstFaceLandmarks(upright.source);
    ASSERT_GE(uprightLandmarks.size(), 468u);

    for (const Orientation& o : kOrientations) {
        SCOPED_TRACE(testing::Message() << "orientation " << o.tag);
        const std::string path = (folder / ("exif_" + std::to_string(o.tag) + ".jpg")).string();
        ASSERT_TRUE(FreeImage_Save(FIF_JPEG, BitmapOf(o.stored(uprightTop)).bitmap, path.c_str(), jpegFlags));
        AddExifOrientation(path, o.tag);
        if (o.tag >= 5) {
            // Stored sideways: without the tag the picture would arrive h x w.
            OwnedBitmap raw(FreeImage_Load(FIF_JPEG, path.c_str(), 0));
            ASSERT_NE(raw.bitmap, nullptr);
            EXPECT_EQ(int(FreeImage_GetWidth(raw.bitmap)), h);
        }

        SourceImage record;
        record.LoadFile(path, -1, -1);
        ASSERT_EQ(record.loaded, 1);
        ASSERT_EQ(int(FreeImage_GetWidth(record.source)), w);
        ASSERT_EQ(int(FreeImage_GetHeight(record.source)), h);
        cv::Mat difference;
        cv::absdiff(FreeImageToBgr(record.source), uprightPixels, difference);
        double largest = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        EXPECT_LE(largest, 4.0);
        ASSERT_EQ(record.thumbnail.width, upright.thumbnail.width);
        ASSERT_EQ(record.thumbnail.height, upright.thumbnail.height);
        int thumbnailOff = 0;
        for (size_t k = 0; k < record.thumbnail.rgb.size(); ++k)
            thumbnailOff += std::abs(int(record.thumbnail.rgb[k]) - int(upright.thumbnail.rgb[k])) > 8 ? 1 : 0;
        EXPECT_EQ(thumbnailOff, 0);

        const std::vector<cv::Point3f> landmarks = FirstFaceLandmarks(record.source);
        ASSERT_EQ(landmarks.size(), uprightLandmarks.size());
        double worst = 0;
        for (size_t i = 0; i < 468; ++i)
            worst = std::max({worst, double(std::fabs(landmarks[i].x - uprightLandmarks[i].x)),
                              double(std::fabs(landmarks[i].y - uprightLandmarks[i].y))});
        std::printf("orientation %d: largest pixel difference %.0f, largest landmark difference %.3f px\n", o.tag,
                    largest, worst);
        EXPECT_LE(worst, 1.0);
    }
}

namespace {

// What a match left in a record, for comparing two runs bit for bit.
struct RecordState {
    ObjectMesh face;
    std::vector<unsigned char> texture;  // every byte of every scan line; empty: no texture
    unsigned textureSide = 0;
    int baked = 0;
};

RecordState StateOf(const SourceImage& record)
{
    RecordState state;
    state.face = record.face;
    state.baked = record.baked;
    if (record.texture != nullptr) {
        state.textureSide = FreeImage_GetWidth(record.texture);
        const BYTE* bits = FreeImage_GetBits(record.texture);
        state.texture.assign(bits,
                             bits + size_t(FreeImage_GetPitch(record.texture)) * FreeImage_GetHeight(record.texture));
    }
    return state;
}

void ExpectSameState(const RecordState& a, const RecordState& b)
{
    EXPECT_TRUE(a.face.x == b.face.x && a.face.y == b.face.y && a.face.z == b.face.z) << "positions";
    EXPECT_TRUE(a.face.u == b.face.u && a.face.v == b.face.v) << "texture coordinates";
    EXPECT_TRUE(a.face.hidden == b.face.hidden && a.face.facing == b.face.facing) << "hidden, facing";
    EXPECT_TRUE(a.face.cornerCount == b.face.cornerCount) << "corner counts";
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(a.face.cornerVertex[c] == b.face.cornerVertex[c]) << "corner " << c;
    EXPECT_EQ(a.baked, b.baked);
    EXPECT_EQ(a.textureSide, b.textureSide);
    EXPECT_TRUE(a.texture == b.texture) << "texture bytes";
}

// Appends every record sent to a sink or to the default sink, in the order received, as text.
void AddSaid(std::vector<std::string>& said, const std::vector<LogCatcher::Record>& records)
{
    for (const LogCatcher::Record& r : records)
        said.push_back(r.where + " " + std::to_string(r.level) + " " + r.function + ": " + r.text);
}

}  // namespace

// "Match All" prepares several photographs at once on worker threads: faces (aligned to image
// 0's), textures, messages (to the caller's sink and to the default sink, in image order) and
// progress are bit for bit those of matching the images one after another with one thread,
// with two worker threads and with eight; and so are they when "Match All" runs again and
// keeps the faces and textures of the first run, sending their messages again. The set holds
// human faces, the cat, a picture without any face and a record without a photograph.
TEST(MatchPhotographs, MatchAllInParallelGivesWhatOneAfterAnotherGives)
{
    if (!HaveTableAndModels())
        return;
    std::vector<Photo> photos = PhotoSet();
    ASSERT_GE(photos.size(), 6u);
    const int workersBefore = WorkerThreads();
    // Image 0 is a large grey picture: its match (no face) takes much longer than that of the
    // record without a photograph after it, and both say so; with more than one worker the
    // second is ready first, and only storing in image order sends their messages in order.
    const OwnedBitmap grey(MakePicture(2400, 1600, [](int, int) { return cv::Vec3b(128, 128, 128); }));

    // One run: the grey picture, an empty record and records made from the photographs,
    // matched twice by `match`, which adds its statistics to `stats`.
    using Match = std::function<void(const std::vector<SourceImage*>&, const MatchSetup&, std::vector<MatchStats>&)>;
    const auto run = [&](const Match& match, std::vector<RecordState>& states, std::vector<std::string>& said,
                         std::vector<MatchStats>& stats) {
        std::vector<std::unique_ptr<SourceImage>> records;
        std::vector<SourceImage*> list;
        records.push_back(RecordOf(grey.bitmap));
        records.push_back(std::make_unique<SourceImage>());
        for (size_t i = 0; i < photos.size(); ++i) {
            records.push_back(std::make_unique<SourceImage>());
            records.back()->SetFromBitmap(photos[i].bitmap.bitmap, -1, -1);
        }
        for (auto& r : records)
            list.push_back(r.get());
        MatchSetup setup;
        setup.textureSize = kSide;
        setup.uvU = &faceUvU;
        setup.uvV = &faceUvV;
        {
            LogCatcher caught{LogCatcher::kDefaultSink};
            setup.pipeline.log = caught.Sink();
            match(list, setup, stats);
            AddSaid(said, caught.Take());
            said.push_back("matched again");
            match(list, setup, stats);
            AddSaid(said, caught.Take());
        }
        for (const SourceImage* r : list)
            states.push_back(StateOf(*r));
    };

    SetWorkerThreads(1);
    std::vector<RecordState> reference;
    std::vector<std::string> referenceSaid;
    std::vector<MatchStats> referenceStats;
    run(
        [](const std::vector<SourceImage*>& list, const MatchSetup& setup, std::vector<MatchStats>& stats) {
            for (int i = 0; i < int(list.size()); ++i) {
                stats.emplace_back();
                MatchImage(list, i, kMatchAll, setup, &stats.back());
            }
        },
        reference, referenceSaid, referenceStats);
    const size_t count = reference.size();
    ASSERT_EQ(referenceStats.size(), 2 * count);
    for (size_t i = 0; i < count; ++i) {
        // Also the outcome of a picture without a face, or of no photograph, is kept.
        EXPECT_TRUE(referenceStats[count + i].faceKept) << "the second run keeps the faces, image " << i;
        const bool face = reference[i].face.VertexCount() > 0;
        EXPECT_EQ(referenceStats[count + i].textureKept, face) << "and the textures, image " << i;
    }
    int faces = 0;
    for (const RecordState& s : reference)
        faces += s.face.VertexCount() == size_t(kFaceVertices) ? 1 : 0;
    EXPECT_GE(faces, 6) << "the portraits give faces";
    EXPECT_EQ(reference[0].face.VertexCount(), 0u) << "the grey picture has no face";
    // The grey picture's and the empty record's messages, in this order.
    std::vector<std::string> saidByTwo;
    for (const std::string& line : referenceSaid) {
        if (line.find("There is no") != std::string::npos)
            saidByTwo.push_back(line.substr(line.find("There is no")));
    }
    EXPECT_EQ(saidByTwo, (std::vector<std::string>{"There is no face here", "There is no image here",
                                                   "There is no face here", "There is no image here"}));

    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE("worker threads " + std::to_string(threads));
        SetWorkerThreads(threads);
        std::vector<RecordState> states;
        std::vector<std::string> said;
        std::vector<MatchStats> stats;
        testsupport::RecordingUi ui;
        run(
            [&ui](const std::vector<SourceImage*>& list, const MatchSetup& setup, std::vector<MatchStats>& all) {
                std::vector<MatchStats> pass;
                std::vector<SourceImage*> images = list;
                testsupport::TestCommandState state(images, *setup.uvU, *setup.uvV);
                EXPECT_EQ(MatchAll(state.state, setup, ui, &pass).outcome, CommandReport::Outcome::PartlyDone)
                    << "the grey picture and the empty record have no face";
                all.insert(all.end(), pass.begin(), pass.end());
            },
            states, said, stats);
        ASSERT_EQ(states.size(), count);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("image " + std::to_string(i));
            ExpectSameState(states[i], reference[i]);
        }
        ASSERT_EQ(stats.size(), referenceStats.size());
        for (size_t i = 0; i < stats.size(); ++i) {
            EXPECT_EQ(stats[i].faceKept, referenceStats[i].faceKept) << "match " << i;
            EXPECT_EQ(stats[i].textureKept, referenceStats[i].textureKept) << "match " << i;
        }
        EXPECT_EQ(said, referenceSaid);
        ASSERT_EQ(ui.progress.size(), 2 * (count + 1));
        for (size_t i = 0; i < 2 * (count + 1); ++i) {
            const size_t k = i % (count + 1);
            EXPECT_EQ(ui.progress[i].text, k < count ? MatchAllProgressText(int(k), int(count)) : "");
        }
    }
    SetWorkerThreads(workersBefore);
}
