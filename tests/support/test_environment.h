// The environment a test program runs in. As in the program (core/process_environment.h), it is
// set at the start of main and never changed later: the toolkit, fontconfig, ONNX Runtime and
// the worker pool have threads of their own that read it, and setenv beside their getenv is
// undefined. The test programs run with a guard that ends one whose code changes the
// environment while it has a second thread (tests/env_guard/env_guard.c).
//
//   AtProgramStart      a step that sets the environment of a whole test program, registered by
//                       one of its files
//   RunStartSteps       runs them: each test program's main calls it right after
//                       SetProgramEnvironment and GoogleTest's flags, before any thread starts
//   RunInFreshCopy      runs the current test in a fresh copy of the test program whose
//   InFreshCopy         environment differs from the program's; true inside that copy
//
// Header-only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_output.h"

extern char** environ;

namespace testsupport {

// The variable that marks a fresh copy; its value is the full name of the test it runs.
inline constexpr const char* kFreshCopyVariable = "TESSAVANT_TEST_FRESH_COPY";

using StartStep = void (*)();

inline std::vector<StartStep>& StartSteps()
{
    static std::vector<StartStep> steps;
    return steps;
}

// Registers a step for the start of the test program, from a namespace-scope initialiser:
//     [[maybe_unused]] const bool registered = testsupport::AtProgramStart(Step);
// Steps run in the order of registration (within a file, the order of its initialisers).
inline bool AtProgramStart(StartStep step)
{
    StartSteps().push_back(step);
    return true;
}

// Runs the registered steps, except in a fresh copy: that one already has the environment of
// the program that started it, with the changes its test asked for on top. `listing` (the
// build lists the tests with --gtest_list_tests) leaves them out too, so listing makes no files.
inline void RunStartSteps(bool listing)
{
    if (listing || std::getenv(kFreshCopyVariable) != nullptr)
        return;
    for (StartStep step : StartSteps())
        step();
}

// "Suite.Name" of the test that runs now (empty outside a test).
inline std::string CurrentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// True inside a fresh copy made by RunInFreshCopy for the test that runs now.
inline bool InFreshCopy()
{
    const char* copyOf = std::getenv(kFreshCopyVariable);
    return copyOf != nullptr && copyOf == CurrentTestName();
}

// Runs the test that runs now once more, alone, in a fresh copy of this test program. The
// copy's environment is this program's with `changes` from its start: "NAME=value" sets NAME,
// "NAME" alone removes it. There the test finds InFreshCopy() true and does its work; here it
// returns after this call. A failure of the copy, or a copy that did not run the test, fails
// the test here with the copy's output; a copy that skipped it skips it here.
inline void RunInFreshCopy(const std::vector<std::string>& changes)
{
    const std::string test = CurrentTestName();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = name == kFreshCopyVariable;
        for (const std::string& change : changes)
            changed = changed || change.substr(0, change.find('=')) == name;
        if (!changed)
            environment.push_back(text);
    }
    for (const std::string& change : changes)
        if (change.find('=') != std::string::npos)
            environment.push_back(change);
    environment.push_back(std::string(kFreshCopyVariable) + "=" + test);

    // Everything the child needs is made before fork: between fork and exec it may only call
    // what is safe in a copy of a process with other threads.
    std::vector<char> self(4096);
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(length, 0) << "cannot read /proc/self/exe";
    self[size_t(length)] = '\0';
    const std::string filter = "--gtest_filter=" + test;
    std::vector<char*> argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        FAIL() << "cannot start a copy of " << self.data();
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test program, even on a time-out
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    const std::string output = ReadToEndAndWait(fds[0], child, &status);
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "the fresh copy skipped the test:\n" << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                output.find("[  PASSED  ] 1 test.") != std::string::npos)
        << "the test failed in a fresh copy of the program (status " << status << "):\n"
        << output;
}

}  // namespace testsupport
