// Loading the ONNX Runtime library and the binding's handle wrappers, against the real
// libonnxruntime.so.1 staged in <bin>/lib.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "face/blaze_face.h"
#include "face/onnx_model.h"
#include "face/ort/ort_runtime.h"
#include "face/ort/ort_wrappers.h"
#include "core/process_environment.h"
#include "tests/support/outside_programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

std::string StagedLibrary()
{
    return Ort::ExecutableFolder() + "/lib/" + Ort::kOrtLibraryName;
}

// Threads of this process, from /proc/self/task.
int ProcessThreads()
{
    int threads = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++threads;
    return threads;
}

// A new empty folder as the home of a program a test starts (HOME and XDG_CACHE_HOME), with
// ORT_DISABLE_TELEMETRY as the person's environment may have it.
class EmptyHome {
public:
    // telemetry: the variable's value, or nullptr for a person who never set it.
    explicit EmptyHome(const char* telemetry) : telemetry_(telemetry) {}

    // The changes of the environment, as RunInFreshCopy takes them.
    std::vector<std::string> Changes() const
    {
        return {"HOME=" + home_.File(""), "XDG_CACHE_HOME=" + home_.File(".cache"),
                telemetry_ ? std::string(kRuntimeTelemetryVariable) + "=" + telemetry_
                           : std::string(kRuntimeTelemetryVariable)};
    }
    // The same for a shell command ("env -u NAME NAME=value ... ").
    std::string ShellPrefix() const
    {
        std::string prefix = "env -u " + std::string(kRuntimeTelemetryVariable);
        for (const std::string& change : Changes())
            if (change.find('=') != std::string::npos)
                prefix += " " + testsupport::ShellQuote(change);
        return prefix + " ";
    }
    // Fails the test for each file or folder left in the home folder.
    void ExpectNothingWritten() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(home_.Path()))
            ADD_FAILURE() << "written in the user's folder: " << entry.path();
    }

private:
    const char* telemetry_;
    testsupport::TempDir home_;
};

const char* const kTelemetrySettings[] = {nullptr, "0", "1"};

std::string SettingName(const char* telemetry)
{
    return telemetry ? std::string(kRuntimeTelemetryVariable) + "=" + telemetry : "unset";
}

}  // namespace

TEST(OrtRuntime, LoadsTheStagedLibraryBesideTheExecutable)
{
    std::string error;
    ASSERT_TRUE(Ort::IsRuntimeAvailable(&error)) << error;
    EXPECT_EQ(Ort::RuntimeVersion(), "1.30.0");
    EXPECT_EQ(fs::canonical(Ort::RuntimeLibraryPath()), fs::canonical(StagedLibrary()));
    // The table is fetched once and kept.
    EXPECT_EQ(&Ort::GetApi(), &Ort::GetApi());
}

TEST(OrtRuntime, ProbeAcceptsOurApiVersionAndRefusesNewerOnes)
{
    const Ort::RuntimeProbe ok = Ort::ProbeRuntime(StagedLibrary(), Ort::kOrtApiVersion);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.version, "1.30.0");
    ASSERT_NE(ok.api, nullptr);
    // The same mapped library: the probe hands out the process's own table.
    EXPECT_EQ(ok.api, &Ort::GetApi());

    // 1.30.0 offers API versions up to 30; 31 is refused with a message, not a crash.
    const Ort::RuntimeProbe tooNew = Ort::ProbeRuntime(StagedLibrary(), 31);
    EXPECT_FALSE(tooNew.ok);
    EXPECT_TRUE(tooNew.opened);
    EXPECT_EQ(tooNew.api, nullptr);
    EXPECT_EQ(tooNew.version, "1.30.0");
    EXPECT_THAT(tooNew.error, HasSubstr("does not offer API version 31"));
    EXPECT_THAT(tooNew.error, HasSubstr("version 1.30.0"));
    // The failed probe leaves the process-wide table alone.
    EXPECT_TRUE(Ort::IsRuntimeAvailable());
}

TEST(OrtRuntime, ProbeExplainsLibrariesThatCannotServe)
{
    const fs::path folder = fs::temp_directory_path() / ("tessavant_ort_probe_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path notElf = folder / "libonnxruntime.so.1";
    {
        std::FILE* f = std::fopen(notElf.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not a shared library\n", f);
        std::fclose(f);
    }
    struct Case {
        std::string library;
        bool opened;
        std::string message;
    };
    const Case cases[] = {
        {(folder / "absent" / "libonnxruntime.so.1").string(), false, "cannot open shared object file"},
        {notElf.string(), false, "file too short"},
        // A real shared library without the runtime's entry point.
        {"libm.so.6", true, "does not export OrtGetApiBase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const Ort::RuntimeProbe probe = Ort::ProbeRuntime(c.library);
        EXPECT_FALSE(probe.ok);
        EXPECT_EQ(probe.opened, c.opened);
        EXPECT_EQ(probe.api, nullptr);
        EXPECT_THAT(probe.error, HasSubstr(c.message));
        EXPECT_THAT(probe.error, HasSubstr(c.library));
    }
    fs::remove_all(folder);
}

// A copy of this test program in a folder whose lib/ lacks a usable runtime must start,
// say clearly what is wrong, and fail every runtime call with Ort::Exception instead of
// crashing. The child reads the text it must report from TESSAVANT_ORT_CHILD_EXPECT.
TEST(OrtRuntime, UnusableLibraryIsReportedClearly)
{
    if (const char* expected = std::getenv("TESSAVANT_ORT_CHILD_EXPECT")) {
        std::string error;
        if (Ort::IsRuntimeAvailable(&error))
            GTEST_SKIP() << "a runtime is installed system-wide: " << Ort::RuntimeLibraryPath();
        EXPECT_THAT(error, HasSubstr(expected));
        for (int attempt = 0; attempt < 2; ++attempt) {  // the failure is remembered, not retried into a crash
            try {
                Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "Missing");
                ADD_FAILURE() << "an environment without a runtime";
            } catch (const Ort::Exception& e) {
                EXPECT_EQ(e.GetOrtErrorCode(), ORT_FAIL);
                EXPECT_EQ(std::string(e.what()), error);
            }
        }
        EXPECT_THROW(Ort::RuntimeVersion(), Ort::Exception);
        return;
    }
    const fs::path folder = fs::temp_directory_path() / ("tessavant_ort_missing_" + std::to_string(::getpid()));
    const fs::path lib = folder / "lib" / Ort::kOrtLibraryName;
    struct Case {
        const char* what;
        const char* libraryContent;  // nullptr: no lib/ folder; "libm": a real library without the entry point
        std::string expected;
    };
    const Case cases[] = {
        {"no library", nullptr,
         "ONNX Runtime library libonnxruntime.so.1 not found (looked in " + folder.string() +
             "/lib and the system library path)"},
        {"damaged library", "not a shared library",
         "ONNX Runtime library " + lib.string() + " could not be loaded: " + lib.string() + ": file too short"},
        {"another library", "libm", lib.string() + " is not an ONNX Runtime library: it does not export OrtGetApiBase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path copy = folder / "face_tests_copy";
        fs::copy_file("/proc/self/exe", copy);
        if (c.libraryContent) {
            fs::create_directories(lib.parent_path());
            if (std::string(c.libraryContent) == "libm") {
                fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", lib);
            } else {
                std::FILE* f = std::fopen(lib.c_str(), "wb");
                ASSERT_NE(f, nullptr);
                std::fputs(c.libraryContent, f);
                std::fclose(f);
            }
        }
        std::string output;
        const int status = testsupport::RunShell(
            "env -u LD_LIBRARY_PATH TESSAVANT_ORT_CHILD_EXPECT=" + testsupport::ShellQuote(c.expected) + " " +
                testsupport::ShellQuote(copy.string()) + " --gtest_filter=OrtRuntime.UnusableLibraryIsReportedClearly",
            output);
        if (output.find("[  SKIPPED ] 1 test") != std::string::npos) {
            fs::remove_all(folder);
            GTEST_SKIP() << output;
        }
        EXPECT_EQ(status, 0) << output;
        EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test"));
    }
    fs::remove_all(folder);
}

// Left to itself, the runtime's first environment writes a device identifier and an event
// database into the user's cache folder and starts a thread that uploads them (which also reads
// freed memory while the process exits). Every program of ours keeps it off from the start of
// main, whatever the user's environment says: a fresh copy of this program makes an
// environment and a session, and the bench times the sessions of both models, each with an
// empty home folder, which must stay empty.
TEST(OrtRuntime, TheRuntimeKeepsItsTelemetryOff)
{
    if (testsupport::InFreshCopy()) {
        std::string error;
        ASSERT_TRUE(Ort::IsRuntimeAvailable(&error)) << error;
        const int before = ProcessThreads();
        Ort::Env env = onnx::CreateModelEnv("Telemetry");
        EXPECT_EQ(ProcessThreads(), before) << "the environment started a thread";
        const auto session = onnx::CreateModelFileSession(env, kDetectorModelFile, 1);
        EXPECT_TRUE(session != nullptr);
        return;
    }
    for (const char* telemetry : kTelemetrySettings) {
        SCOPED_TRACE(SettingName(telemetry));
        {
            EmptyHome home(telemetry);
            testsupport::RunInFreshCopy(home.Changes());
            home.ExpectNothingWritten();
        }
        {
            EmptyHome home(telemetry);
            std::string output;
            const int status = testsupport::RunShell(
                home.ShellPrefix() + testsupport::ShellQuote(Ort::ExecutableFolder() + "/tessavant-bench") +
                    " models --repeat 1",
                output);
            EXPECT_EQ(status, 0) << output;
            EXPECT_THAT(output, HasSubstr("face_landmarker")) << output;
            home.ExpectNothingWritten();
        }
    }
}

// A program whose main does not set the program's environment first (tests/ort_probe) gets no
// runtime when the person's environment does not switch the telemetry off either: the binding
// refuses the library, with a message saying why, and nothing is written. With the variable set
// to 1 by the person, the runtime opens and still writes nothing.
TEST(OrtRuntime, AProgramThatDidNotSwitchTheTelemetryOffGetsNoRuntime)
{
    for (const char* telemetry : kTelemetrySettings) {
        SCOPED_TRACE(SettingName(telemetry));
        EmptyHome home(telemetry);
        std::string output;
        const int status = testsupport::RunShell(
            home.ShellPrefix() + testsupport::ShellQuote(Ort::ExecutableFolder() + "/tessavant-ort-probe"), output);
        EXPECT_EQ(status, 0) << output;
        if (telemetry && std::string(telemetry) == "1") {
            EXPECT_EQ(output, "opened\n");
        } else {
            EXPECT_THAT(output, HasSubstr("refused: ONNX Runtime is not opened"));
            EXPECT_THAT(output, HasSubstr(kRuntimeTelemetryVariable));
        }
        home.ExpectNothingWritten();
    }
}

TEST(OrtWrappers, SecondEnvironmentSharesTheHandleAndBothReleaseSafely)
{
    {
        Ort::Env detector(ORT_LOGGING_LEVEL_WARNING, "BlazeFace");
        Ort::Env landmarker(ORT_LOGGING_LEVEL_WARNING, "FaceLandmarker");
        ASSERT_TRUE(detector);
        ASSERT_TRUE(landmarker);
        // ONNX Runtime keeps one reference-counted environment per process.
        EXPECT_EQ(detector.get(), landmarker.get());

        // Releasing one reference leaves the other usable.
        detector.reset();
        EXPECT_FALSE(detector);
        Ort::Env third(ORT_LOGGING_LEVEL_WARNING, "Third");
        EXPECT_EQ(third.get(), landmarker.get());
    }
    // After every reference is gone, a new environment can be made again.
    Ort::Env again(ORT_LOGGING_LEVEL_WARNING, "Again");
    EXPECT_TRUE(again);
}

TEST(OrtWrappers, MovesTransferOwnershipOnce)
{
    Ort::Env a(ORT_LOGGING_LEVEL_WARNING, "Move");
    const OrtEnv* handle = a.get();
    Ort::Env b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), handle);
    Ort::Env c(nullptr);
    c = std::move(b);
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(c.get(), handle);
    Ort::Env& alias = c;
    c = std::move(alias);  // self-move keeps the handle
    EXPECT_EQ(c.get(), handle);
}

TEST(OrtWrappers, FailingStatusBecomesExceptionWithCodeAndMessage)
{
    // A runtime call that fails: a session on a file that does not exist.
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "Status");
    Ort::SessionOptions options;
    const std::string missing = (fs::temp_directory_path() / "tessavant_no_such_model.onnx").string();
    try {
        Ort::Session session(env, missing.c_str(), options);
        FAIL() << "a session on a missing file";
    } catch (const Ort::Exception& e) {
        EXPECT_EQ(e.GetOrtErrorCode(), ORT_NO_SUCHFILE);
        EXPECT_THAT(e.what(), HasSubstr(missing));
        EXPECT_THAT(e.what(), HasSubstr("File doesn't exist"));
        // Ort::Exception is a standard exception, so generic handlers see the same text.
        const std::exception& base = e;
        EXPECT_STREQ(base.what(), e.what());
    }
    Ort::ThrowOnError(nullptr);  // success is a no-op
}
