// The one atomic file writer: its rules, case by case, as an ordinary user (permissions matter
// and the tests may run as root).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "tests/support/run_as_user.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Faults;

using testsupport::ReadWholeFile;
using testsupport::WriteFileWithMode;

mode_t Mode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Names under folder (recursively) that look like temporary files of the writer.
std::vector<std::string> Leftovers(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            found.push_back(it->path().string());
    }
    return found;
}

struct WriterCase {
    const char* name;
    // Makes what the case needs in dir; returns the path to write.
    std::function<std::string(const std::string& dir)> prepare;
    bool succeeds;
    const char* cause;  // part of the message of a refusal
    // Checks the files afterwards; adds what is wrong.
    std::function<void(const std::string& dir, Faults& faults)> check;
    size_t bytes = 0;  // 0: the bytes are "new"
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

const std::string kNew = "new";

TEST(AtomicFile, RulesAsAnOrdinaryUser)
{
    const WriterCase cases[] = {
        {"a new file gets 0666 less the umask", [](const std::string& dir) { return dir + "/new.txt"; }, true, "",
         [](const std::string& dir, Faults& f) {
             f.Expect(ReadWholeFile(dir + "/new.txt") == kNew, "contents");
             f.Expect(Mode(dir + "/new.txt") == 0640, "mode " + std::to_string(Mode(dir + "/new.txt")));
         }},
        {"a replaced file keeps its permission bits",
         [](const std::string& dir) {
             WriteFileWithMode(dir + "/old.txt", "old", 0604);
             return dir + "/old.txt";
         },
         true, "",
         [](const std::string& dir, Faults& f) {
             f.Expect(ReadWholeFile(dir + "/old.txt") == kNew, "contents");
             f.Expect(Mode(dir + "/old.txt") == 0604, "mode " + std::to_string(Mode(dir + "/old.txt")));
         }},
        {"a write that fails part-way leaves the old file",
         [](const std::string& dir) {
             WriteFileWithMode(dir + "/keep.txt", "old", 0644);
             return dir + "/keep.txt";
         },
         false, "too large",
         [](const std::string& dir, Faults& f) { f.Expect(ReadWholeFile(dir + "/keep.txt") == "old", "contents"); },
         100000, 4096},
        {"a new file that fails part-way is not left behind", [](const std::string& dir) { return dir + "/half.txt"; },
         false, "too large",
         [](const std::string& dir, Faults& f) { f.Expect(!fs::exists(dir + "/half.txt"), "the file is there"); },
         100000, 4096},
        {"a link is replaced through the link",
         [](const std::string& dir) {
             fs::create_directory(dir + "/real");
             WriteFileWithMode(dir + "/real/target.txt", "old", 0600);
             fs::create_symlink("real/target.txt", dir + "/link.txt");
             return dir + "/link.txt";
         },
         true, "",
         [](const std::string& dir, Faults& f) {
             f.Expect(fs::is_symlink(dir + "/link.txt"), "the link is gone");
             f.Expect(fs::read_symlink(dir + "/link.txt") == "real/target.txt", "the link changed");
             f.Expect(ReadWholeFile(dir + "/real/target.txt") == kNew, "contents");
             f.Expect(Mode(dir + "/real/target.txt") == 0600, "mode");
         }},
        {"a chain of links to a file not made yet makes that file",
         [](const std::string& dir) {
             fs::create_directory(dir + "/sub");
             fs::create_symlink("sub/later.txt", dir + "/second");
             fs::create_symlink(dir + "/second", dir + "/first");
             return dir + "/first";
         },
         true, "",
         [](const std::string& dir, Faults& f) {
             f.Expect(fs::is_symlink(dir + "/first") && fs::is_symlink(dir + "/second"), "a link is gone");
             f.Expect(ReadWholeFile(dir + "/sub/later.txt") == kNew, "contents");
         }},
        {"a read-only file in a writable folder is refused",
         [](const std::string& dir) {
             WriteFileWithMode(dir + "/take.mdd", "old", 0444);
             return dir + "/take.mdd";
         },
         false, "Permission denied",
         [](const std::string& dir, Faults& f) {
             f.Expect(ReadWholeFile(dir + "/take.mdd") == "old", "contents");
             f.Expect(Mode(dir + "/take.mdd") == 0444, "mode");
         }},
        {"a writable file in a read-only folder is written in place",
         [](const std::string& dir) {
             fs::create_directory(dir + "/locked");
             WriteFileWithMode(dir + "/locked/keep.txt", "old contents, longer than the new", 0600);
             ::chmod((dir + "/locked").c_str(), 0555);
             return dir + "/locked/keep.txt";
         },
         true, "",
         [](const std::string& dir, Faults& f) {
             f.Expect(ReadWholeFile(dir + "/locked/keep.txt") == kNew,
                      "contents '" + ReadWholeFile(dir + "/locked/keep.txt") + "'");
             f.Expect(Mode(dir + "/locked/keep.txt") == 0600, "mode");
             ::chmod((dir + "/locked").c_str(), 0755);
         }},
        {"a new file in a read-only folder is refused",
         [](const std::string& dir) {
             fs::create_directory(dir + "/locked");
             ::chmod((dir + "/locked").c_str(), 0555);
             return dir + "/locked/new.txt";
         },
         false, "Permission denied",
         [](const std::string& dir, Faults& f) {
             f.Expect(!fs::exists(dir + "/locked/new.txt"), "the file is there");
             ::chmod((dir + "/locked").c_str(), 0755);
         }},
        {"a file with a second hard link is written in place",
         [](const std::string& dir) {
             WriteFileWithMode(dir + "/a.txt", "old", 0644);
             fs::create_hard_link(dir + "/a.txt", dir + "/b.txt");
             return dir + "/a.txt";
         },
         true, "",
         [](const std::string& dir, Faults& f) {
             f.Expect(ReadWholeFile(dir + "/b.txt") == kNew, "the other link kept the old contents");
             f.Expect(fs::equivalent(dir + "/a.txt", dir + "/b.txt"), "the links were split");
         }},
        {"a file with a second hard link that cannot grow keeps its old bytes",
         [](const std::string& dir) {
             WriteFileWithMode(dir + "/linked.exr", std::string(4096, 'o'), 0644);
             fs::create_hard_link(dir + "/linked.exr", dir + "/other.exr");
             return dir + "/linked.exr";
         },
         false, "too large",
         [](const std::string& dir, Faults& f) {
             f.Expect(ReadWholeFile(dir + "/linked.exr") == std::string(4096, 'o'), "the old bytes changed");
             f.Expect(fs::equivalent(dir + "/linked.exr", dir + "/other.exr"), "the links were split");
         },
         100000, 8192},
        {"a name of 255 bytes",
         [](const std::string& dir) {
             WriteFileWithMode(dir + "/" + std::string(255, 'n'), "old", 0644);
             return dir + "/" + std::string(255, 'n');
         },
         true, "",
         [](const std::string& dir, Faults& f) {
             f.Expect(ReadWholeFile(dir + "/" + std::string(255, 'n')) == kNew, "contents");
         }},
        {"a folder in the way is refused",
         [](const std::string& dir) {
             fs::create_directory(dir + "/folder.obj");
             return dir + "/folder.obj";
         },
         false, "not a regular file",
         [](const std::string& dir, Faults& f) {
             f.Expect(fs::is_directory(dir + "/folder.obj"), "the folder is gone");
         }},
        {"a missing folder is refused", [](const std::string& dir) { return dir + "/no/such/a.txt"; }, false,
         "the folder does not exist", [](const std::string&, Faults&) {}},
    };

    const std::string faults = testsupport::RunAsOrdinaryUser([&](const std::string& folder, Faults& f) {
        ::umask(027);
        ::signal(SIGXFSZ, SIG_IGN);
        int n = 0;
        for (const WriterCase& c : cases) {
            const std::string dir = folder + "/" + std::to_string(n++);
            fs::create_directory(dir);
            Faults mine;
            const std::string path = c.prepare(dir);
            struct rlimit limit {};
            limit.rlim_cur = c.fileSizeLimit;
            limit.rlim_max = RLIM_INFINITY;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            const bool ok = ReplaceFileContents(path, c.bytes == 0 ? kNew : std::string(c.bytes, 'y'), &error);
            limit.rlim_cur = RLIM_INFINITY;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            mine.Expect(ok == c.succeeds, ok ? "written" : "refused: " + error);
            if (!ok) {
                mine.Expect(error.find(path) != std::string::npos && error.find(c.cause) != std::string::npos,
                            "message: " + error);
            }
            c.check(dir, mine);
            for (const std::string& left : Leftovers(dir))
                mine.Add("left behind: " + left);
            if (!mine.text().empty())
                f.Add(std::string(c.name) + ":\n" + mine.text());
        }
    });
    EXPECT_EQ(faults, "");
}

// The writer in steps: nothing is replaced before Commit, and Abandon (or destruction)
// leaves the target and no temporary file.
TEST(AtomicFile, NothingChangesBeforeCommit)
{
    const std::string faults = testsupport::RunAsOrdinaryUser([](const std::string& dir, Faults& f) {
        const std::string path = dir + "/steps.bin";
        WriteFileWithMode(path, "old", 0644);
        {
            AtomicFileWriter file;
            f.Expect(file.Open(path) && file.Write("first ") && file.Write("second"),
                     "open and write: " + file.cause());
            f.Expect(ReadWholeFile(path) == "old", "replaced before commit");
            file.Abandon();
            f.Expect(!file.Commit(), "a commit after abandoning succeeded");
        }
        f.Expect(ReadWholeFile(path) == "old" && Leftovers(dir).empty(), "abandoning changed something");
        {
            AtomicFileWriter file;
            f.Expect(file.Open(path) && file.Write("gone"), "open and write: " + file.cause());
        }
        f.Expect(ReadWholeFile(path) == "old" && Leftovers(dir).empty(), "destroying the writer changed something");
        AtomicFileWriter file;
        f.Expect(file.Open(path) && file.Write("first ") && file.Write("second") && file.Commit(),
                 "writing in steps: " + file.cause());
        f.Expect(ReadWholeFile(path) == "first second", "contents " + ReadWholeFile(path));
        f.Expect(!file.Write("more"), "a write after the commit succeeded");
    });
    EXPECT_EQ(faults, "");
}

// bytes bytes of a pattern that differs from file to file (seed).
std::string Pattern(size_t bytes, unsigned seed)
{
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        s[i] = char((i * 2654435761u + seed * 40503u) >> 13);
    return s;
}

// Bytes put in before those already written (Insert) land where they were put, in a temporary
// file (the bytes after them moved back in blocks of 4 MiB, so the cases move none, part of one
// block, several blocks and more than a block at once) as in a file written in place (a second
// hard link); later writes go on at the end. An insertion that makes the file too large (the
// file-size limit, as a full disk) fails with the cause and leaves the target and no temporary
// file; so does one past the end.
TEST(AtomicFile, InsertedBytesGoWhereTheyArePut)
{
    const size_t mib = size_t(1) << 20;
    struct Case {
        const char* name;
        size_t written;  // bytes written before the insertion
        size_t at;       // where the bytes are put in
        size_t inserted;
        rlim_t fileSizeLimit = RLIM_INFINITY;
        const char* cause = nullptr;  // part of the cause of a failure
    };
    const Case cases[] = {
        {"into nothing", 0, 0, 8},
        {"at the start of a small file", 100, 0, 8},
        {"in the middle", 100, 37, 5},
        {"at the end", 100, 100, 5},
        {"nothing put in", 100, 50, 0},
        {"at the start, several blocks moved", 9 * mib + 3, 0, 8 + 4 * 180},
        {"in the middle, a part of a block moved", 9 * mib + 3, 9 * mib - 100, 13},
        {"more than a block put in", 5 * mib, 3, 5 * mib + 1},
        {"past the end", 100, 101, 5, RLIM_INFINITY, "Invalid argument"},
        {"past the file-size limit", 3 * mib, 8, 8192, 3 * mib + 4096, "too large"},
    };
    const std::string faults = testsupport::RunAsOrdinaryUser([&](const std::string& folder, Faults& f) {
        ::signal(SIGXFSZ, SIG_IGN);
        unsigned seed = 1;
        for (const bool linked : {false, true}) {
            for (const Case& c : cases) {
                Faults mine;
                const std::string path = folder + "/take.mdd", link = folder + "/linked.mdd";
                WriteFileWithMode(path, "old", 0644);
                if (linked)
                    fs::create_hard_link(path, link);
                const std::string before = Pattern(c.written, seed++), put = Pattern(c.inserted, seed++);
                struct rlimit limit {};
                limit.rlim_cur = c.fileSizeLimit;
                limit.rlim_max = RLIM_INFINITY;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                AtomicFileWriter file;
                bool ok = file.Open(path) && file.Write(before) && file.Insert(c.at, put) && file.Write("tail") &&
                          file.Commit();
                limit.rlim_cur = RLIM_INFINITY;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                mine.Expect(file.inPlace() == linked, linked ? "not written in place" : "written in place");
                const std::string now = ReadWholeFile(path);
                if (c.cause == nullptr) {
                    mine.Expect(ok, "failed: " + file.cause());
                    const std::string expected = before.substr(0, c.at) + put + before.substr(c.at) + "tail";
                    mine.Expect(now == expected, "the file holds " + std::to_string(now.size()) + " bytes, " +
                                                     std::to_string(expected.size()) + " expected, or other bytes");
                } else {
                    mine.Expect(!ok, "written");
                    mine.Expect(file.cause().find(c.cause) != std::string::npos, "cause: " + file.cause());
                    mine.Expect(now == "old", "the old file changed");
                }
                for (const std::string& left : Leftovers(folder))
                    mine.Add("left behind: " + left);
                fs::remove(path);
                fs::remove(link);
                if (!mine.text().empty())
                    f.Add(std::string(c.name) + (linked ? " (in place)" : "") + ":\n" + mine.text());
            }
        }
    });
    EXPECT_EQ(faults, "");
}

// A full disk: a file system of 300 KB (tmpfs, mounted in a mount namespace of the child's own,
// so it goes with the child). A file with a second hard link is written in place; when the new
// contents do not fit, the old bytes stay exactly as they were, in both links, and the message
// names the file and the cause; when they fit, they are written. A file without other links
// goes through a temporary file, which is not left behind. Needs the right to mount (root); the
// files are written as an ordinary user.
TEST(AtomicFile, AFullDiskLeavesAFileWrittenInPlaceWhole)
{
    testsupport::TempDir mountPoint("tessavant-full-disk");
    const std::string disk = mountPoint.Path().string();
    struct Case {
        const char* name;
        bool linked;
        size_t oldBytes, newBytes;
        bool fits;
    };
    const Case cases[] = {
        {"a linked file, the new contents larger than the disk", true, 200 << 10, 400 << 10, false},
        {"a linked file, the new contents larger than the room left", true, 200 << 10, 310 << 10, false},
        {"a linked file, the new contents fitting", true, 200 << 10, 250 << 10, true},
        {"a file without other links", false, 200 << 10, 150 << 10, false},
    };
    std::string mountFailure;
    const std::string faults = testsupport::RunAsOrdinaryUser(
        [&](const std::string&, Faults& f) {
            if (!mountFailure.empty()) {
                f.Add("skip: cannot mount a small file system here (" + mountFailure + ")");
                return;
            }
            unsigned seed = 1;
            for (const Case& c : cases) {
                Faults mine;
                const std::string path = disk + "/TEX_head.exr", link = disk + "/linked.exr";
                const std::string before = Pattern(c.oldBytes, seed++), after = Pattern(c.newBytes, seed++);
                WriteFileWithMode(path, before, 0644);
                mine.Expect(ReadWholeFile(path) == before, "the old file could not be made");
                if (c.linked)
                    fs::create_hard_link(path, link);
                std::string error;
                const bool ok = ReplaceFileContents(path, after, &error);
                mine.Expect(ok == c.fits, ok ? "written" : "refused: " + error);
                if (!ok) {
                    mine.Expect(error == "Could not write \"" + path + "\": No space left on device.",
                                "message: " + error);
                }
                const std::string now = ReadWholeFile(path);
                mine.Expect(now == (ok ? after : before), "the file holds " + std::to_string(now.size()) + " bytes, " +
                                                              (now == after ? "the new ones" : "not the old ones"));
                if (c.linked)
                    mine.Expect(fs::equivalent(path, link) && ReadWholeFile(link) == now, "the links were split");
                for (const std::string& left : Leftovers(disk))
                    mine.Add("left behind: " + left);
                fs::remove(path);
                fs::remove(link);
                if (!mine.text().empty())
                    f.Add(std::string(c.name) + ":\n" + mine.text());
            }
        },
        [&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=300k,mode=0777") != 0)
                mountFailure = std::strerror(errno);
        });
    if (faults.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << faults;
    EXPECT_EQ(faults, "");
}

// Runs a writer of target in a child process that is killed before its commit; returns the
// name of the temporary file it left beside the target ("" when there is not exactly one).
std::string KillWhileWriting(const std::string& folder, const std::string& target)
{
    const std::vector<std::string> before = Leftovers(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        AtomicFileWriter file;
        if (file.Open(target) && file.Write(std::string(1 << 20, 'k')))
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    std::vector<std::string> left;
    for (const std::string& path : Leftovers(folder)) {
        if (std::find(before.begin(), before.end(), path) == before.end())
            left.push_back(fs::path(path).filename().string());
    }
    return left.size() == 1 ? left[0] : "";
}

// Names in folder (not below it), sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What killed runs left of a target's temporary files goes the next time that very target is
// written (also for a name long enough to be cut in its temporary names), and nothing else: not
// a living writer's temporary file, not what a killed run left of another target (also of one
// whose long name starts alike), not a file merely named alike, not a folder, a link, a file
// with a second link or a file of another user.
TEST(AtomicFile, WhatKilledRunsLeftOfATargetGoesWhenItIsWrittenAndNothingElse)
{
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    const std::string longName = std::string(240, 'n');
    const std::string target = dir.File("TEX_head.exr"), longTarget = dir.File(longName + ".exr");
    // A writer at work on the same target all along.
    AtomicFileWriter living;
    ASSERT_TRUE(living.Open(target) && living.Write("living")) << living.cause();
    // Left by killed runs: of the two targets written below (one of them named as by an
    // earlier run of the program, which locked nothing), and of two others.
    const std::string gone[] = {KillWhileWriting(folder, target), KillWhileWriting(folder, longTarget),
                                ".TEX_head.exr.zz9.tmp"};
    WriteFileWithMode(dir.File(gone[2]), "left", 0600);
    const std::string stay[] = {KillWhileWriting(folder, dir.File(longName + ".mtl")),
                                KillWhileWriting(folder, dir.File("TEX_head.exr.a"))};
    for (const std::string& name : gone)
        ASSERT_TRUE(fs::exists(dir.File(name))) << name;
    for (const std::string& name : stay)
        ASSERT_FALSE(name.empty());

    for (const char* name :
         {".TEX_head.exr.ABC.tmp", ".TEX_head.exr.abcdefghi.tmp", ".TEX_head.exr..tmp", "TEX_head.exr.abc.tmp",
          ".TEX_head.exr.abc.tmp~", ".TEX_head.exr.abc.tmpx", ".TEX_other.exr.abc.tmp", ".TEX_head.ex.abc.tmp"})
        WriteFileWithMode(dir.File(name), "keep", 0644);
    fs::create_directory(dir.File(".TEX_head.exr.dir.tmp"));
    fs::create_symlink("TEX_head.exr.abc.tmp", dir.File(".TEX_head.exr.lnk.tmp"));
    WriteFileWithMode(dir.File(".TEX_head.exr.hl.tmp"), "keep", 0644);
    fs::create_hard_link(dir.File(".TEX_head.exr.hl.tmp"), dir.File("hard link"));
    if (::geteuid() == 0) {
        WriteFileWithMode(dir.File(".TEX_head.exr.nobody.tmp"), "keep", 0644);
        ASSERT_EQ(::chown(dir.File(".TEX_head.exr.nobody.tmp").c_str(), 65534, 65534), 0);
    }

    std::vector<std::string> expected = Names(folder);
    for (const std::string& name : gone)
        expected.erase(std::find(expected.begin(), expected.end(), name));
    expected.push_back("TEX_head.exr");
    expected.push_back(longName + ".exr");
    std::sort(expected.begin(), expected.end());
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(target, "new", &error)) << error;
    ASSERT_TRUE(ReplaceFileContents(longTarget, "new", &error)) << error;
    EXPECT_EQ(Names(folder), expected);
    // The living writer's file was left alone: it still commits.
    EXPECT_TRUE(living.Commit()) << living.cause();
    EXPECT_EQ(ReadWholeFile(target), "living");
}

}  // namespace
