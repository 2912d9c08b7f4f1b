// Running a piece of a test as an ordinary user, for behaviour that depends on file
// permissions (root may write anything, and the tests run as root here and in CI).
//
// RunAsOrdinaryUser forks; the child drops to the user "nobody" (when it runs as root), makes a
// fresh folder of its own under the temporary folder, runs the body there and sends back what
// the body found wrong. gtest's assertions do not cross the fork, so the body collects its
// faults as text (Faults) and the parent checks that text. Header-only.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/child_output.h"
#include "tests/support/file_bytes.h"

namespace testsupport {

// What a body found wrong, one line per fault.
class Faults {
public:
    // Adds "what" as a fault unless ok.
    void Expect(bool ok, const std::string& what)
    {
        if (!ok)
            text_ += what + "\n";
    }
    void Add(const std::string& what) { text_ += what + "\n"; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Makes the file at path hold bytes, with permission bits mode.
inline void WriteFileWithMode(const std::string& path, const std::string& bytes, mode_t mode)
{
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ::chmod(path.c_str(), mode);
}

// Runs body(folder, faults) in a child process as an ordinary user; folder is a new empty
// folder the child owns. Returns the faults, or a line saying why the child could not run the
// body. The folder is removed afterwards. asRoot, when given, runs first in the child with the
// test's own rights: it opens what the user may not read (the build tree can sit in a folder
// only root may enter), and the body then uses what it opened.
inline std::string RunAsOrdinaryUser(const std::function<void(const std::string& folder, Faults& faults)>& body,
                                     const std::function<void()>& asRoot = {})
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed\n";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "fork failed\n";
    }
    if (child == 0) {
        ::close(fds[0]);
        std::string report;
        auto send = [&](const std::string& text) {
            const char* p = text.data();
            size_t left = text.size();
            while (left > 0) {
                const ssize_t n = ::write(fds[1], p, left);
                if (n <= 0)
                    break;
                p += n;
                left -= size_t(n);
            }
        };
        if (asRoot)
            asRoot();
        if (::geteuid() == 0) {
            const struct passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0 || ::geteuid() == 0) {
                send("\ncould not become the user nobody\n");
                ::_exit(0);
            }
        }
        std::string folder = (std::filesystem::temp_directory_path() / "tessavant-user-test-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            send("\ncould not make a folder as user " + std::to_string(::geteuid()) + "\n");
            ::_exit(0);
        }
        send(folder + "\n");
        Faults faults;
        body(folder, faults);
        send(faults.text());
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    const std::string text = ReadToEndAndWait(fds[0], child, &status);
    const size_t line = text.find('\n');
    const std::string folder = line == std::string::npos ? std::string() : text.substr(0, line);
    std::string faults = line == std::string::npos ? text : text.substr(line + 1);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        faults += "the child ended abnormally (status " + std::to_string(status) + ")\n";
    return faults;
}

}  // namespace testsupport
