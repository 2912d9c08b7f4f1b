// Running outside programs from tests: one shell quoting, one command runner, Blender run in the
// background on a script of tests/scripts that prints one report line, and `assimp info`.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_reader.h"

namespace testsupport {

// Single-quotes a word for the shell.
inline std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a shell command; returns its exit status (-1 when it could not run or did not exit
// normally) and puts what it wrote to standard output and standard error into `output`.
inline int RunShell(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell command wrote to standard output and standard error, whatever its status.
inline std::string ShellOutput(const std::string& command)
{
    std::string output;
    RunShell(command, output);
    return output;
}

// Runs Blender in the background (factory settings, no audio) on tests/scripts/`script` with
// `args` after "--"; returns its exit status and puts everything it printed into `log`.
inline int RunBlenderScript(const std::string& script, const std::vector<std::string>& args, std::string& log)
{
    std::string command = "blender -b --factory-startup -noaudio --python " +
                          ShellQuote(std::string(TESSAVANT_SOURCE_DIR) + "/tests/scripts/" + script) + " --";
    for (const std::string& a : args)
        command += " " + ShellQuote(a);
    return RunShell(command, log);
}

// The rest of the last line of `log` that starts with "MARKER "; false when no line does.
inline bool ReportLine(const std::string& log, const std::string& marker, std::string& line)
{
    const size_t at = log.rfind("\n" + marker + " ");
    if (at == std::string::npos)
        return false;
    const size_t start = at + marker.size() + 2;
    line = log.substr(start, log.find('\n', start) - start);
    return true;
}

// A Blender report script (tests/scripts) on `args`: true when Blender ended well and its
// "MARKER {json}" line parses as JSON without an "error" member; everything printed in `log`.
inline bool BlenderReport(const std::string& script, const std::string& marker, const std::vector<std::string>& args,
                          Json& report, std::string& log)
{
    std::string line;
    return RunBlenderScript(script, args, log) == 0 && ReportLine(log, marker, line) && ParseJson(line, report) &&
           !report.Has("error");
}

// What `assimp info` says of a file: its summary lines ("Meshes:  2") and the texture
// references it lists.
struct AssimpInfo {
    std::map<std::string, long> counts;
    std::vector<std::string> textureRefs;
};

// Runs `assimp info` on the file: true when it ended well and named the meshes; everything it
// printed in `log`.
inline bool RunAssimpInfo(const std::string& path, AssimpInfo& info, std::string& log)
{
    if (RunShell("assimp info " + ShellQuote(path), log) != 0)
        return false;
    std::istringstream lines(log);
    std::string line;
    bool inRefs = false;
    while (std::getline(lines, line)) {
        if (inRefs) {
            const size_t a = line.find('\''), b = line.rfind('\'');
            if (a != std::string::npos && b > a) {
                info.textureRefs.push_back(line.substr(a + 1, b - a - 1));
                continue;
            }
            inRefs = false;
        }
        if (line.rfind("Texture Refs:", 0) == 0) {
            inRefs = true;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.empty() || line[0] == ' ')
            continue;
        const std::string value = line.substr(colon + 1);
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (end != value.c_str())
            info.counts[line.substr(0, colon)] = n;
    }
    return info.counts.count("Meshes") != 0;
}

}  // namespace testsupport
