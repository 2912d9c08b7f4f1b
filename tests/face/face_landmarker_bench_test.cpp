// tessavant-bench landmarks: the built program run on photographs, a photograph without a
// face and files it cannot read; its JSON lines parsed and compared with the library.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <FreeImage.h>
#include <gtest/gtest.h>

#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "tests/bench_runner.h"
#include "tests/face/face_landmarker_photos.h"

using namespace face_photos;
namespace fs = std::filesystem;

namespace {

// ---- A small JSON reader, enough for the bench's lines --------------------------------------
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool Has(const std::string& key) const { return kind == Object && fields.count(key) > 0; }
    const Json& operator[](const std::string& key) const { return fields.at(key); }
    const Json& operator[](size_t i) const { return items.at(i); }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& s) : s_(s) {}

    // Parses one complete value; false on any syntax error or trailing text.
    bool Parse(Json& out)
    {
        if (!Value(out))
            return false;
        Space();
        return i_ == s_.size();
    }

private:
    void Space()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (s_.compare(i_, n, word) != 0)
            return false;
        i_ += n;
        return true;
    }
    bool Str(std::string& out)
    {
        if (s_[i_] != '"')
            return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++i_ >= s_.size())
                    return false;
                const char e = s_[i_];
                if (e == 'u') {
                    if (i_ + 4 >= s_.size())
                        return false;
                    const unsigned cp = static_cast<unsigned>(std::stoul(s_.substr(i_ + 1, 4), nullptr, 16));
                    i_ += 4;
                    if (cp < 0x80) {
                        out += static_cast<char>(cp);
                    } else if (cp < 0x800) {
                        out += static_cast<char>(0xC0 | (cp >> 6));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (cp >> 12));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    }
                } else {
                    const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                    const size_t k = from.find(e);
                    if (k == std::string::npos)
                        return false;
                    out += to[k];
                }
                ++i_;
            } else {
                out += static_cast<char>(c);
                ++i_;
            }
        }
        if (i_ >= s_.size())
            return false;
        ++i_;
        return true;
    }
    bool Value(Json& v)
    {
        Space();
        if (i_ >= s_.size())
            return false;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            Space();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return true;
            }
            for (;;) {
                Space();
                std::string key;
                if (i_ >= s_.size() || !Str(key))
                    return false;
                Space();
                if (i_ >= s_.size() || s_[i_++] != ':')
                    return false;
                if (v.fields.count(key) || !Value(v.fields[key]))
                    return false;
                Space();
                if (i_ >= s_.size())
                    return false;
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (s_[i_++] == '}')
                    return true;
                return false;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            Space();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return true;
            }
            for (;;) {
                v.items.emplace_back();
                if (!Value(v.items.back()))
                    return false;
                Space();
                if (i_ >= s_.size())
                    return false;
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (s_[i_++] == ']')
                    return true;
                return false;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            return Str(v.text);
        }
        if (Literal("null"))
            return true;
        if (Literal("true") || Literal("false")) {
            v.kind = Json::Bool;
            v.boolean = s_[i_ - 1] == 'e' && s_.compare(i_ - 4, 4, "true") == 0;
            return true;
        }
        // Numbers in JSON's grammar only: no locale, no hex, no "nan".
        const size_t start = i_;
        if (s_[i_] == '-')
            ++i_;
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                                  s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
            ++i_;
        if (i_ == start)
            return false;
        std::istringstream in(s_.substr(start, i_ - start));
        in.imbue(std::locale::classic());
        v.kind = Json::Number;
        return static_cast<bool>(in >> v.number) && in.peek() == EOF;
    }

    const std::string& s_;
    size_t i_ = 0;
};

// ---- Running the program ----------------------------------------------------------------
using Outcome = benchrun::BenchRun;

// Runs the bench with the words after the program's path, in the working directory.
Outcome RunProgram(const std::vector<std::string>& words)
{
    return benchrun::RunBench(words, fs::current_path().string());
}

std::vector<Json> ParseLines(const std::string& text)
{
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Json v;
        EXPECT_TRUE(JsonReader(line).Parse(v)) << "not one JSON value: " << line.substr(0, 200);
        EXPECT_EQ(v.kind, Json::Object) << line.substr(0, 200);
        lines.push_back(std::move(v));
    }
    return lines;
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        char name[] = "/tmp/tessavant-bench-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(FaceLandmarkerBench, LandmarksCommandOnPhotosAndBadFiles)
{
    const std::string bench = benchrun::BenchPath();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    ASSERT_TRUE(HaveModel(kDetectorModelFile));
    ASSERT_TRUE(HaveModel(kLandmarkerModelFile));
    const std::string grace = GraceHopperPath();
    ASSERT_FALSE(grace.empty()) << "grace_hopper.jpg not found: install python-matplotlib-data";

    TempDir dir;
    // A copy of the astronaut under a name JSON must escape, a text file posing as a PNG,
    // a missing file, and a black photograph without a face.
    const std::string oddName = (dir.path / "astro \"naut\" \xc3\xa9\\.png").string();
    fs::copy_file(kAstronaut, oddName);
    const std::string notImage = (dir.path / "notes.png").string();
    std::ofstream(notImage) << "not an image\n";
    const std::string missing = (dir.path / "missing.jpg").string();
    const std::string black = (dir.path / "black.png").string();
    {
        InitFreeImage();
        FIBITMAP* b = FreeImage_Allocate(64, 48, 24);
        ASSERT_TRUE(b);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, b, black.c_str()));
        FreeImage_Unload(b);
    }

    const Outcome run = RunProgram({"landmarks", oddName, notImage, grace, missing, black});
    EXPECT_EQ(run.status, 1) << "some files failed";
    const std::vector<Json> lines = ParseLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out.substr(0, 500);

    // Error lines name the file and say why; the others go on.
    for (size_t i : {1u, 3u}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(lines[i].Has("error"));
        EXPECT_EQ(lines[i]["photo"].text, i == 1 ? notImage : missing);
        EXPECT_NE(lines[i]["error"].text.find(i == 1 ? notImage : missing), std::string::npos)
            << lines[i]["error"].text;
        EXPECT_FALSE(lines[i].Has("detections"));
    }

    // The black photograph: no face, an empty list and no landmarks.
    EXPECT_EQ(lines[4]["photo"].text, black);
    EXPECT_EQ(lines[4]["width"].number, 64);
    EXPECT_EQ(lines[4]["height"].number, 48);
    EXPECT_EQ(lines[4]["detections"].kind, Json::Array);
    EXPECT_TRUE(lines[4]["detections"].items.empty());
    EXPECT_FALSE(lines[4].Has("landmarks"));

    // The photographs: the same numbers as the library gives in this process.
    BlazeFace detector(kDetectorModelFile, 0.3f, 0.3f);
    FaceLandmarker landmarker(kLandmarkerModelFile, FaceLandmarkerOptions());
    const struct {
        size_t line;
        std::string path;
        std::string file;
    } photos[] = {{0, oddName, kAstronaut}, {2, grace, grace}};
    for (const auto& p : photos) {
        SCOPED_TRACE(p.path);
        const Json& j = lines[p.line];
        ASSERT_FALSE(j.Has("error")) << j["error"].text;
        EXPECT_EQ(j["photo"].text, p.path);
        const cv::Mat image = LoadBgr(p.file);
        EXPECT_EQ(j["width"].number, image.cols);
        EXPECT_EQ(j["height"].number, image.rows);
        const std::vector<FaceDetection> faces = detector.Detect(image);
        const std::vector<FaceLandmarks> marks = landmarker.Run(image, faces);
        ASSERT_EQ(faces.size(), 1u);
        ASSERT_EQ(marks.size(), 1u);
        ASSERT_EQ(j["detections"].items.size(), 1u);
        const Json& d = j["detections"][0];
        // Shortest round-trip numbers: read back as float, they are the very same values.
        EXPECT_EQ(static_cast<float>(d["score"].number), faces[0].score);
        ASSERT_EQ(d["box"].items.size(), 4u);
        EXPECT_EQ(static_cast<float>(d["box"][0].number), faces[0].x);
        EXPECT_EQ(static_cast<float>(d["box"][1].number), faces[0].y);
        EXPECT_EQ(static_cast<float>(d["box"][2].number), faces[0].width);
        EXPECT_EQ(static_cast<float>(d["box"][3].number), faces[0].height);
        ASSERT_EQ(d["keypoints"].items.size(), 6u);
        for (size_t k = 0; k < 6; ++k) {
            ASSERT_EQ(d["keypoints"][k].items.size(), 2u);
            EXPECT_EQ(static_cast<float>(d["keypoints"][k][0].number), faces[0].keypoints[k].x);
            EXPECT_EQ(static_cast<float>(d["keypoints"][k][1].number), faces[0].keypoints[k].y);
        }
        const Json& lm = j["landmarks"];
        ASSERT_EQ(lm.items.size(), 478u);
        for (size_t i = 0; i < lm.items.size(); ++i) {
            ASSERT_EQ(lm[i].items.size(), 3u);
            EXPECT_EQ(static_cast<float>(lm[i][0].number), marks[0].points[i].x) << i;
            EXPECT_EQ(static_cast<float>(lm[i][1].number), marks[0].points[i].y) << i;
            EXPECT_EQ(static_cast<float>(lm[i][2].number), marks[0].points[i].z) << i;
        }
        for (const char* key : {"load", "detect", "landmarks"}) {
            ASSERT_TRUE(j["ms"].Has(key)) << key;
            EXPECT_EQ(j["ms"][key].kind, Json::Number);
            EXPECT_GE(j["ms"][key].number, 0.0);
        }
    }
}

TEST(FaceLandmarkerBench, UsageAndMissingModels)
{
    const std::string bench = benchrun::BenchPath();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"landmarks"}, 2},
        {{"--help"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(!c.args.empty() ? c.args[0] : "(no command)");
        const Outcome run = RunProgram(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_NE(run.out.find("landmarks PHOTO..."), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "") << "usage goes to stderr";
        }
    }

    // Run from a folder without the models: a clear failure, no output lines.
    TempDir dir;
    const fs::path here = fs::current_path();
    fs::current_path(dir.path);
    const Outcome run = RunProgram({"landmarks", kAstronaut});
    fs::current_path(here);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}
