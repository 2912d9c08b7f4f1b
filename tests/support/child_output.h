// The output of a child process a test forked: read from the pipe's read end until every
// writer has closed it, then the child's status. Header-only.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Everything written into the pipe whose read end is `fd` (the caller closed its own write
// end), then waits for `child` and stores its waitpid status in *status. Closes `fd`.
inline std::string ReadToEndAndWait(int fd, pid_t child, int* status)
{
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    ::close(fd);
    *status = 0;
    ::waitpid(child, status, 0);
    return output;
}

}  // namespace testsupport
