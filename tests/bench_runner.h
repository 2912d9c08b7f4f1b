// Running the built tessavant-bench from a test: the program is started without a shell in a
// given working folder, its standard output and standard error are captured apart.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/json_reader.h"

extern char** environ;

namespace benchrun {

// The built program.
inline std::string BenchPath()
{
    return std::string(TESSAVANT_BIN_DIR) + "/tessavant-bench";
}

// What one run of the program gave.
struct BenchRun {
    int status = -1;       // exit status; -1 when it could not start or did not exit
    std::string out;       // standard output
    std::string err;       // standard error
    std::string output;    // standard output followed by standard error
    std::string lastLine;  // the last line of standard output that is not empty
};

// Runs "tessavant-bench WORDS" in folder (the bin folder, which holds the models, unless given).
inline BenchRun RunBench(const std::vector<std::string>& words, const std::string& folder = TESSAVANT_BIN_DIR)
{
    BenchRun run;
    char errName[] = "/tmp/tessavant-bench-stderr-XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd < 0)
        return run;
    int fds[2];
    if (pipe(fds) != 0) {
        close(errFd);
        std::remove(errName);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = BenchPath();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(errFd);
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            run.out.append(buffer, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(fds[0]);
    {
        std::ifstream in(errName, std::ios::binary);
        run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(errName);
    run.output = run.out + run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            run.lastLine = line;
    }
    return run;
}

// Runs "tessavant-bench COMMAND WORDS" in folder; with errorsInOut, run.out holds standard
// output followed by standard error.
inline BenchRun RunBenchCommand(const std::string& command, std::vector<std::string> words,
                                const std::string& folder = TESSAVANT_BIN_DIR, bool errorsInOut = false)
{
    words.insert(words.begin(), command);
    BenchRun run = RunBench(words, folder);
    if (errorsInOut)
        run.out = run.output;
    return run;
}

// Runs "tessavant-bench COMMAND LINE" in the bin folder for every wrong command line of `lines`:
// each ends with status 2 and the command's usage among what it printed; with usageOnErrorsOnly
// the usage is on standard error and standard output stays empty.
inline void ExpectRefusedWithUsage(const std::string& command, const std::vector<std::vector<std::string>>& lines,
                                   bool usageOnErrorsOnly = false)
{
    const std::string usage = "usage: tessavant-bench " + command;
    for (const std::vector<std::string>& words : lines) {
        const BenchRun run = RunBenchCommand(command, words);
        std::string shown;
        for (const std::string& w : words)
            shown += w + " ";
        EXPECT_EQ(run.status, 2) << shown << "\n" << run.output;
        EXPECT_NE((usageOnErrorsOnly ? run.err : run.output).find(usage), std::string::npos) << shown << "\n"
                                                                                             << run.output;
        if (usageOnErrorsOnly) {
            EXPECT_TRUE(run.out.empty()) << shown;
        }
    }
}

// True when the face models and the UV table are staged in the bin folder; a test failure
// naming the first one missing otherwise.
inline bool HaveModels()
{
    for (const char* m : {"face_detection_short_range.onnx", "face_landmarker_Nx3x256x256.onnx", "face_mesh_uvs.txt"}) {
        if (!std::filesystem::exists(std::filesystem::path(TESSAVANT_BIN_DIR) / m)) {
            ADD_FAILURE() << m << " is not staged in " << TESSAVANT_BIN_DIR;
            return false;
        }
    }
    return true;
}

// The number of the member `key` of a JSON line: a member of the top object, else of the first
// nested object that has one (breadth first); NaN when the line is no JSON or has no such number.
inline double JsonNumber(const std::string& line, const std::string& key)
{
    testsupport::Json json;
    if (!testsupport::ParseJson(line, json))
        return std::nan("");
    std::vector<const testsupport::Json*> level{&json};
    while (!level.empty()) {
        std::vector<const testsupport::Json*> next;
        for (const testsupport::Json* object : level) {
            if (object->Has(key) && (*object)[key].kind == testsupport::Json::Kind::Number)
                return (*object)[key].number;
            for (const auto& member : object->members)
                next.push_back(&member.second);
            for (const testsupport::Json& item : object->items)
                next.push_back(&item);
        }
        level = std::move(next);
    }
    return std::nan("");
}

}  // namespace benchrun
