// Helpers for the runtime-binding tests that run a second copy of the test program.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ort_test {

// Runs a shell command; returns its exit status (-1 when it did not exit normally) and
// appends its standard output and standard error to *output.
inline int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single-quotes a word for the shell.
inline std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace ort_test
