// The model-session core (face/onnx_model.h) on tiny fixture models made by
// tests/data/onnx_make_fixtures.py, and on the two real face models when they are staged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <FreeImage.h>

#include "face/onnx_model.h"
#include "face/ort/ort_runtime.h"
#include "tests/face/face_landmarker_photos.h"
#include "tests/support/outside_programs.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kTwoOutputs = face_photos::Fixture("onnx_twooutputs.onnx");

using TempFolder = testsupport::TempDir;

// Input values 0, 1, 2, ... for a [n,3,4,4] input.
std::vector<float> Ramp(size_t count)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i) - 20.0f;
    return values;
}

// Runs `body`, expects Ort::Exception with `code` and a message containing `text`.
template <typename Body>
void ExpectOrtError(Body body, OrtErrorCode code, const std::string& text)
{
    try {
        body();
        ADD_FAILURE() << "no exception; expected code " << code << " with \"" << text << "\"";
    } catch (const Ort::Exception& e) {
        EXPECT_EQ(e.GetOrtErrorCode(), code) << e.what();
        EXPECT_THAT(e.what(), HasSubstr(text));
    }
}

}  // namespace

TEST(OnnxModel, ReadsNamesAndShapesWithDynamicDimensions)
{
    OnnxModel model(kTwoOutputs, "OnnxModelTest");
    ASSERT_TRUE(model.session);
    EXPECT_EQ(model.inputName, "image");
    EXPECT_THAT(model.outputNames, ElementsAre("scaled", "negated_head"));
    EXPECT_EQ(onnx::InputCount(*model.session), 1u);
    EXPECT_EQ(onnx::OutputCount(*model.session), 2u);
    EXPECT_THAT(onnx::InputShape(*model.session), ElementsAre(-1, 3, 4, 4));
    EXPECT_THAT(onnx::OutputShape(*model.session, 0), ElementsAre(-1, 3, 4, 4));
    EXPECT_THAT(onnx::OutputShape(*model.session, 1), ElementsAre(-1, 2, 4, 4));
    EXPECT_EQ(onnx::OutputName(*model.session, 1), "negated_head");
}

TEST(OnnxModel, RunsOverTheCallersBufferAndReturnsExactOutputs)
{
    OnnxModel model(kTwoOutputs, "OnnxModelTest");
    for (int64_t batch : {1, 2}) {
        SCOPED_TRACE(batch);
        const size_t count = static_cast<size_t>(batch) * 3 * 4 * 4;
        std::vector<float> input(count, 0.0f);
        Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
        Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {batch, 3, 4, 4});
        // Not copied: the value reads the caller's buffer itself ...
        EXPECT_EQ(tensor.GetTensorMutableData<float>(), input.data());
        // ... so values written after the tensor was made are the ones the model sees.
        const std::vector<float> ramp = Ramp(count);
        std::copy(ramp.begin(), ramp.end(), input.begin());

        std::vector<Ort::Value> outputs = model.Run(tensor);
        ASSERT_EQ(outputs.size(), 2u);
        for (Ort::Value& out : outputs) {
            EXPECT_TRUE(onnx::IsTensor(out));
            EXPECT_EQ(onnx::ElementType(out), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        }
        EXPECT_THAT(onnx::Shape(outputs[0]), ElementsAre(batch, 3, 4, 4));
        EXPECT_THAT(onnx::Shape(outputs[1]), ElementsAre(batch, 2, 4, 4));
        ASSERT_EQ(onnx::ElementCount(outputs[0]), count);
        ASSERT_EQ(onnx::ElementCount(outputs[1]), static_cast<size_t>(batch) * 32);

        const float* scaled = onnx::FloatData(outputs[0]);
        const float* negatedHead = onnx::FloatData(outputs[1]);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(scaled[i], ramp[i] * 2.0f + 1.0f) << i;
        for (int64_t n = 0; n < batch; ++n)
            for (size_t k = 0; k < 32; ++k)  // channels 0 and 1 of item n, negated
                ASSERT_EQ(negatedHead[n * 32 + k], -ramp[n * 48 + k]) << n << "," << k;
        // The data pointer is stable while the value lives (read in place).
        EXPECT_EQ(onnx::FloatData(outputs[0]), scaled);
    }
}

TEST(OnnxModel, RunAsksForOutputsInTheGivenOrder)
{
    OnnxModel model(kTwoOutputs, "OnnxModelTest");
    std::vector<float> input = Ramp(48);
    Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {1, 3, 4, 4});
    std::vector<Ort::Value> outputs = onnx::Run(*model.session, model.inputName, tensor, {"negated_head"});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(onnx::ElementCount(outputs[0]), 32u);
    EXPECT_EQ(onnx::FloatData(outputs[0])[5], -input[5]);
}

// Each runtime refusal arrives as Ort::Exception with the runtime's code and message.
TEST(OnnxModel, RuntimeErrorsCarryCodeAndMessage)
{
    TempFolder temp;
    const std::string missing = (fs::path(temp.File("face_detection_short_range.onnx"))).string();
    const std::string notModel = (fs::path(temp.File("not_a_model.onnx"))).string();
    {
        std::FILE* f = std::fopen(notModel.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("P6\n4 4\n255\nthis is a picture, not a network", f);
        std::fclose(f);
    }
    ExpectOrtError([&] { OnnxModel m(missing, "Missing"); }, ORT_NO_SUCHFILE, "File doesn't exist");
    ExpectOrtError([&] { OnnxModel m(notModel, "NotAModel"); }, ORT_INVALID_PROTOBUF, "Protobuf parsing failed");

    OnnxModel model(kTwoOutputs, "OnnxModelTest");
    Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    std::vector<float> input(48, 0.0f);
    Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {1, 3, 4, 4});
    ExpectOrtError([&] { onnx::Run(*model.session, "nope", tensor, model.outputNames); }, ORT_INVALID_ARGUMENT,
                   "Invalid input name: nope");
    ExpectOrtError(
        [&] {
            onnx::Run(*model.session, model.inputName, tensor, {"scaled", "nope"});
        },
        ORT_INVALID_ARGUMENT, "nope");
    // 2 floats = 8 bytes cannot hold [1,3,4,4] = 192 bytes.
    ExpectOrtError(
        [&] {
            onnx::CreateFloatTensor(memory, input.data(), 2, {1, 3, 4, 4});
        },
        ORT_INVALID_ARGUMENT, "not enough space: expected 192, got 8");
    // A wrong shape for the model's input is refused by the run.
    std::vector<float> wide(3 * 5 * 5, 0.0f);
    Ort::Value wrongShape = onnx::CreateFloatTensor(memory, wide, {1, 3, 5, 5});
    ExpectOrtError([&] { model.Run(wrongShape); }, ORT_INVALID_ARGUMENT, "image");
    ExpectOrtError([&] { onnx::InputName(*model.session, 1); }, ORT_FAIL, "index out of range");
    ExpectOrtError([&] { onnx::OutputShape(*model.session, 7); }, ORT_FAIL, "");
    ExpectOrtError([&] { onnx::Run(*model.session, model.inputName, tensor, {}); }, ORT_INVALID_ARGUMENT,
                   "at least one output");
    // The model stays usable after its refusals.
    EXPECT_EQ(model.Run(tensor).size(), 2u);
}

// A model without an input fails while its core is being built (reading input 0's name):
// the session and environment made before are released (LeakSanitizer checks this).
TEST(OnnxModel, ConstructionFailureReleasesWhatWasBuilt)
{
    for (int i = 0; i < 3; ++i)
        ExpectOrtError([] { OnnxModel m(face_photos::Fixture("onnx_noinput.onnx"), "NoInput"); }, ORT_FAIL,
                       "index out of range");
    // The same steps by hand, the way a model class with its own check uses them.
    Ort::Env env = onnx::CreateModelEnv("NoInput");
    std::unique_ptr<Ort::Session> session = onnx::CreateModelSession(env, face_photos::Fixture("onnx_noinput.onnx"));
    EXPECT_EQ(onnx::InputCount(*session), 0u);
    EXPECT_THAT(onnx::OutputNames(*session), ElementsAre("constant"));
}

TEST(OnnxModel, FloatDataRefusesOutputsThatAreNotFloat)
{
    OnnxModel model(face_photos::Fixture("onnx_shapeout.onnx"), "ShapeOut");
    std::vector<float> input(2 * 48, 0.0f);
    Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {2, 3, 4, 4});
    std::vector<Ort::Value> outputs = model.Run(tensor);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(onnx::IsTensor(outputs[0]));
    EXPECT_EQ(onnx::ElementType(outputs[0]), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    ASSERT_EQ(onnx::ElementCount(outputs[0]), 4u);
    const int64_t* shape = outputs[0].GetTensorMutableData<int64_t>();
    EXPECT_THAT(std::vector<int64_t>(shape, shape + 4), ElementsAre(2, 3, 4, 4));
    ExpectOrtError([&] { onnx::FloatData(outputs[0]); }, ORT_INVALID_ARGUMENT, "not a float tensor");
}

// Two model objects alive together, as the pipelines hold a detector and a landmarker.
TEST(OnnxModel, TwoModelsAliveTogetherShareTheProcessEnvironment)
{
    auto detector = std::make_unique<OnnxModel>(kTwoOutputs, "BlazeFace");
    auto landmarker = std::make_unique<OnnxModel>(kTwoOutputs, "FaceLandmarker");
    EXPECT_EQ(detector->env.get(), landmarker->env.get());
    EXPECT_NE(detector->session->get(), landmarker->session->get());
    std::vector<float> input = Ramp(48);
    Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {1, 3, 4, 4});
    detector.reset();  // the landmarker keeps working on the shared environment
    std::vector<Ort::Value> outputs = landmarker->Run(tensor);
    EXPECT_EQ(onnx::FloatData(outputs[0])[47], input[47] * 2.0f + 1.0f);
    landmarker.reset();
    std::unique_ptr<OnnxModel> empty;  // an empty owning slot releases nothing
    empty.reset();
}

// Leak check of every runtime handle the core makes, with teeth. The shared suppression
// file hides every leak inside the runtime (its stripped frames all look alike under the
// fast unwinder), so this test runs the fixture-model tests (every path of the core; the
// real models take the same paths, only slower) again in a child with full stacks and
// a suppression of just the runtime's own 14-byte leak in environment creation; then it
// shows that a deliberately leaked session is caught by the same settings.
TEST(OnnxModelLeaks, EveryRuntimeHandleIsReleased)
{
    if (std::getenv("TESSAVANT_LEAK_CHILD")) {  // the child that leaks on purpose
        OnnxModel model(kTwoOutputs, "Leak");
        (void)model.session->release();
        return;
    }
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak check needs the sanitizer build (-DTESSAVANT_SANITIZE=ON)";
#endif
    TempFolder temp;
    const std::string suppressions = (fs::path(temp.File("lsan.supp"))).string();
    {
        std::FILE* f = std::fopen(suppressions.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The runtime's 14 bytes kept from its first environment, and objects its worker
        // threads make once per process; neither can come from a handle we forget to release.
        std::fputs("leak:Ort::Env::Env\nleak:__pthread_once_slow\n", f);
        std::fclose(f);
    }
    const std::string self = Ort::ExecutableFolder() + "/" + fs::read_symlink("/proc/self/exe").filename().string();
    // The child keeps the options it was started with (./test's) and adds its own.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string options =
        "ASAN_OPTIONS=" +
        testsupport::ShellQuote(std::string(inherited ? inherited : "") +
                                ":detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=128") +
        " LSAN_OPTIONS=suppressions=" + testsupport::ShellQuote(suppressions) + " ";
    std::string clean;
    const int cleanStatus =
        testsupport::RunShell("env -u TESSAVANT_LEAK_CHILD " + options + testsupport::ShellQuote(self) +
                                  " --gtest_filter='OrtWrappers.*:OnnxModel.*'",
                              clean);
    EXPECT_EQ(cleanStatus, 0) << clean;
    EXPECT_THAT(clean, ::testing::Not(HasSubstr("LeakSanitizer")));

    std::string leaky;
    const int leakyStatus =
        testsupport::RunShell("env TESSAVANT_LEAK_CHILD=1 " + options + testsupport::ShellQuote(self) +
                                  " --gtest_filter=OnnxModelLeaks.EveryRuntimeHandleIsReleased",
                              leaky);
    EXPECT_NE(leakyStatus, 0) << leaky;
    EXPECT_THAT(leaky, HasSubstr("LeakSanitizer: detected memory leaks"));
}

// ---- The real face models (made by tools/convert_models.py, staged in the bin folder) ----
namespace {
const char* kDetectorFile = "face_detection_short_range.onnx";
const char* kLandmarkerFile = "face_landmarker_Nx3x256x256.onnx";

bool Staged(const char* name)
{
    return fs::exists(name);
}
}  // namespace

TEST(OnnxModelRealModels, DetectorNamesShapesAndRun)
{
    if (!Staged(kDetectorFile))
        FAIL() << kDetectorFile << " is not in " << fs::current_path()
               << " (run tools/setup.sh models, then tools/setup.sh stage <bindir>)";
    OnnxModel model(kDetectorFile, "BlazeFace");
    EXPECT_EQ(onnx::InputCount(*model.session), 1u);
    const std::vector<int64_t> input = onnx::InputShape(*model.session);
    ASSERT_EQ(input.size(), 4u);
    EXPECT_TRUE(input[0] == 1 || input[0] == -1) << input[0];  // a feed of one image fits
    EXPECT_THAT(std::vector<int64_t>(input.begin() + 1, input.end()), ElementsAre(3, 128, 128));
    EXPECT_THAT(model.outputNames, ElementsAre("regressors", "classificators"));

    std::vector<float> buffer(3 * 128 * 128, 0.0f);
    Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    Ort::Value tensor = onnx::CreateFloatTensor(memory, buffer, {1, 3, 128, 128});
    std::vector<Ort::Value> outputs = model.Run(tensor);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(onnx::ElementCount(outputs[0]), 896u * 16u);
    EXPECT_EQ(onnx::ElementCount(outputs[1]), 896u);
    EXPECT_THAT(onnx::Shape(outputs[0]), ElementsAre(1, 896, 16));
    EXPECT_THAT(onnx::Shape(outputs[1]), ElementsAre(1, 896, 1));
    const float* scores = onnx::FloatData(outputs[1]);
    for (size_t i = 0; i < 896; ++i)
        ASSERT_TRUE(std::isfinite(scores[i])) << i;
}

TEST(OnnxModelRealModels, LandmarkerNamesShapesAndRun)
{
    if (!Staged(kLandmarkerFile))
        FAIL() << kLandmarkerFile << " is not in " << fs::current_path()
               << " (run tools/setup.sh models, then tools/setup.sh stage <bindir>)";
    OnnxModel model(kLandmarkerFile, "FaceLandmarker");
    EXPECT_THAT(onnx::InputShape(*model.session), ElementsAre(-1, 3, 256, 256));
    ASSERT_EQ(model.outputNames.size(), 2u);
    EXPECT_EQ(model.outputNames[0], "landmarks");
    EXPECT_THAT(onnx::OutputShape(*model.session, 0), ElementsAre(-1, 478, 3));
    EXPECT_THAT(onnx::OutputShape(*model.session, 1), ElementsAre(-1, 1));  // the presence value

    std::vector<float> buffer(3 * 256 * 256, 0.5f);
    Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    Ort::Value tensor = onnx::CreateFloatTensor(memory, buffer, {1, 3, 256, 256});
    std::vector<Ort::Value> outputs = model.Run(tensor);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_THAT(onnx::Shape(outputs[0]), ElementsAre(1, 478, 3));
    EXPECT_EQ(onnx::ElementCount(outputs[0]), 478u * 3u);
    EXPECT_EQ(onnx::ElementCount(outputs[1]), 1u);
    const float presence = onnx::FloatData(outputs[1])[0];
    EXPECT_GE(presence, 0.0f);
    EXPECT_LE(presence, 1.0f);
}

namespace {
// The photograph scaled to 128 x 128 (it is square, so no letterbox is needed) as the
// detector's planar RGB input in [-1, 1], top row first. Empty when it cannot be read.
std::vector<float> DetectorInputFromPhoto(const char* path)
{
    std::vector<float> planes;
    FIBITMAP* photo = FreeImage_Load(FIF_PNG, path, PNG_DEFAULT);
    if (!photo)
        return planes;
    FIBITMAP* small = FreeImage_Rescale(photo, 128, 128, FILTER_BILINEAR);
    FIBITMAP* rgb = small ? FreeImage_ConvertTo24Bits(small) : nullptr;
    if (rgb) {
        planes.assign(3 * 128 * 128, 0.0f);
        for (int row = 0; row < 128; ++row) {
            const BYTE* line = FreeImage_GetScanLine(rgb, 127 - row);  // scanline 0 is the bottom row
            for (int col = 0; col < 128; ++col) {
                const BYTE* px = line + 3 * col;
                const BYTE channel[3] = {px[FI_RGBA_RED], px[FI_RGBA_GREEN], px[FI_RGBA_BLUE]};
                for (int c = 0; c < 3; ++c)
                    planes[c * 128 * 128 + row * 128 + col] = channel[c] / 127.5f - 1.0f;
            }
        }
        FreeImage_Unload(rgb);
    }
    if (small)
        FreeImage_Unload(small);
    FreeImage_Unload(photo);
    return planes;
}

// Anchors whose score logit is above 0 (sigmoid above 0.5).
int ConfidentAnchors(OnnxModel& model, std::vector<float>& input)
{
    Ort::MemoryInfo memory = onnx::CpuMemoryInfo();
    Ort::Value tensor = onnx::CreateFloatTensor(memory, input, {1, 3, 128, 128});
    std::vector<Ort::Value> outputs = model.Run(tensor);
    const float* logits = onnx::FloatData(outputs.at(1));
    int confident = 0;
    for (size_t i = 0; i < onnx::ElementCount(outputs[1]); ++i)
        confident += logits[i] > 0.0f;
    return confident;
}
}  // namespace

// Through the core alone, the detector sees the face in a real photograph and none in a
// flat grey picture: the tensor really carries the caller's pixels to the model.
TEST(OnnxModelRealModels, DetectorSeesTheFaceInAPhotograph)
{
    if (!Staged(kDetectorFile))
        FAIL() << kDetectorFile << " is not in " << fs::current_path()
               << " (run tools/setup.sh models, then tools/setup.sh stage <bindir>)";
    const char* astronaut = "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png";
    if (!fs::exists(astronaut))
        FAIL() << astronaut << " is missing (Debian package python3-imageio)";
    std::vector<float> photo = DetectorInputFromPhoto(astronaut);
    ASSERT_EQ(photo.size(), 3u * 128 * 128);
    std::vector<float> grey(3 * 128 * 128, 0.0f);

    OnnxModel model(kDetectorFile, "BlazeFace");
    EXPECT_GE(ConfidentAnchors(model, photo), 1);
    EXPECT_EQ(ConfidentAnchors(model, grey), 0);
}
