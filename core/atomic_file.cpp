#include "core/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errno_text.h"
#include "core/file_names.h"
#include "core/fnv1a.h"

namespace {

// Links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinkDepth = 40;
// A target's name of up to this many bytes is kept whole in its temporary name: with "."
// before, and "." + up to 8 tag characters + ".tmp" after, it stays below the 255-byte limit.
constexpr std::size_t kTempStemBytes = 200;
// A longer name is cut to this many bytes and followed by "~" and the 16 hexadecimal digits of
// a hash of the whole name, so that two long names that start alike get different stems.
constexpr std::size_t kCutStemBytes = 180;
// Most characters of a temporary name's tag (a 40-bit number in base 36).
constexpr std::size_t kMostTagChars = 8;
// The bytes moved at a time when bytes are put in before others in the temporary file.
constexpr std::size_t kMoveBlockBytes = std::size_t(4) << 20;
// Added to the cause of a failure after writing in place has begun.
constexpr const char* kPartlyRewritten = "; the file was partly rewritten and may be damaged";

// Why no file could be made in folder (ending in '/', or empty for the working folder): the
// system's reason, except that its "No such file or directory" says which: the folder is
// missing, or it is there and makes no files (a file system such as /proc).
std::string CreateFailureText(int code, const std::string& folder)
{
    if (code != ENOENT)
        return ErrnoText(code);
    struct stat info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "files cannot be created in this folder";
    return "the folder does not exist";
}

std::uint64_t NextTempTag()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= (std::uint64_t(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    // splitmix64 finaliser: spreads the bits so that names differ in their first characters.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The first `limit` bytes of name, cut before a UTF-8 continuation byte.
std::string CutName(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return name;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

// The part of the temporary names of the target named `name` between "." and ".<tag>.tmp":
// the name itself, or for a name longer than kTempStemBytes its first kCutStemBytes bytes,
// "~" and its hash in hexadecimal.
std::string TempStem(const std::string& name)
{
    if (name.size() <= kTempStemBytes)
        return name;
    char hash[17];
    const auto r = std::to_chars(hash, hash + 16, Fnv1a64(name), 16);
    std::string digits(hash, r.ptr);
    digits.insert(0, 16 - digits.size(), '0');
    return CutName(name, kCutStemBytes) + "~" + digits;
}

// True when file is "." + stem + "." + tag + ".tmp" with a tag of 1 to kMostTagChars digits
// and lower-case letters: a temporary file this writer made for the target of that stem.
bool IsTempNameOf(std::string_view file, const std::string& stem)
{
    constexpr std::string_view kEnd = ".tmp";
    const std::size_t head = stem.size() + 2;
    if (file.size() <= head + kEnd.size() || file.size() > head + kMostTagChars + kEnd.size() || file[0] != '.' ||
        file.compare(1, stem.size(), stem) != 0 || file[head - 1] != '.' ||
        file.compare(file.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    for (const char c : file.substr(head, file.size() - head - kEnd.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// Removes the temporary file at path when it is a leftover: a regular file with no other link,
// owned by this user or by the target's owner (a replacement takes the owner of the file it
// replaces), which no living writer holds locked (a writer locks its temporary file until it is
// renamed or removed, and the lock ends with the process that held it).
void RemoveWhenLeftOver(const std::string& path, uid_t targetOwner)
{
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_nlink != 1 ||
        (seen.st_uid != ::geteuid() && seen.st_uid != targetOwner))
        return;
    // O_NONBLOCK: should a pipe have taken the file's place meanwhile, opening it does not wait.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0)
        fd = ::open(path.c_str(), O_WRONLY | flags);
    if (fd < 0)
        return;
    struct stat opened {};
    struct stat now {};
    if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == seen.st_dev &&
        now.st_ino == seen.st_ino)
        ::unlink(path.c_str());
    ::close(fd);
}

// Removes what killed runs left of the temporary files of the target whose temporary names
// have `stem`, in folder (ending in '/', or empty for the working folder); targetOwner: the
// target's owner (this user for a new file). Nothing else in the folder is touched; a folder
// that cannot be read is left alone.
void RemoveLeftoverTemps(const std::string& folder, const std::string& stem, uid_t targetOwner)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTempNameOf(entry->d_name, stem))
            found.push_back(folder + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : found)
        RemoveWhenLeftOver(path, targetOwner);
}

// Locks a temporary file just made, so that no other writer takes it for a leftover. False when
// another writer holds it or removed it in the instant before the lock (it looked like a
// leftover then): the caller makes another. True without a lock where the file system has no
// locks (no writer removes anything there).
bool LockNewTemp(int fd, const std::string& path)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
           mine.st_ino == there.st_ino;
}

// Writes all of bytes to fd at the current offset; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

// Writes all of bytes to fd at offset (the file offset stays); false with errno set on failure.
bool WriteAllAt(int fd, std::string_view bytes, std::uint64_t offset)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, left, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        offset += std::uint64_t(n);
        left -= std::size_t(n);
    }
    return true;
}

// Reads exactly size bytes of fd at offset into out; false with errno set on failure (EIO when
// the file ends before).
bool ReadAllAt(int fd, char* out, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        out += n;
        offset += std::uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

// fsync that accepts file systems without it; false with errno set on failure.
bool SyncFile(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// Follows symbolic links from path; a link to a file that does not exist yet gives that
// file's path. False with errno set when a link cannot be read or the chain is too long.
bool FollowLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int depth = 0;; ++depth) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            return errno == ENOENT ? true : false;
        if (!S_ISLNK(st.st_mode))
            return true;
        if (depth == kMaxLinkDepth) {
            errno = ELOOP;
            return false;
        }
        std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        if (std::size_t(n) >= link.size()) {
            errno = ENAMETOOLONG;  // the link changed while it was read
            return false;
        }
        std::string next(link.data(), std::size_t(n));
        if (next.empty() || next[0] != '/') {
            const std::size_t slash = target.rfind('/');
            if (slash != std::string::npos)
                next = target.substr(0, slash + 1) + next;
        }
        target = std::move(next);
    }
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter()
{
    Abandon();
}

void AtomicFileWriter::Close()
{
    // Removed while still open and locked, so that no other writer takes it meanwhile.
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (targetFd_ >= 0)
        ::close(targetFd_);
    targetFd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    size_ = 0;
}

bool AtomicFileWriter::Fail(int code)
{
    return Fail(ErrnoText(code));
}

bool AtomicFileWriter::Fail(std::string cause)
{
    cause_ = std::move(cause);
    failed_ = true;
    Close();
    return false;
}

void AtomicFileWriter::Abandon()
{
    Close();
    open_ = false;
}

bool AtomicFileWriter::Open(const std::string& path)
{
    Abandon();
    target_.clear();
    cause_.clear();
    failed_ = false;
    inPlace_ = false;
    if (path.empty())
        return Fail("no file name");

    // 1. The file a link names.
    if (!FollowLinks(path, target_))
        return Fail(errno);

    // 2. An existing target must be a regular file that may be written.
    struct stat old {};
    bool exists = false;
    if (::stat(target_.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return Fail("it exists and is not a regular file");
        targetFd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (targetFd_ < 0)
            return Fail(errno);
        if (::fstat(targetFd_, &old) != 0)
            return Fail(errno);
        if (!S_ISREG(old.st_mode))
            return Fail("it exists and is not a regular file");
        exists = true;
    } else if (errno != ENOENT) {
        return Fail(errno);
    }

    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = FileNameOf(target_);
    if (name.empty())
        return Fail("the path names a folder");

    // 6. What killed runs left for this target goes first (it may be what fills the disk).
    const std::string stem = TempStem(name);
    RemoveLeftoverTemps(folder, stem, exists ? old.st_uid : ::geteuid());

    // 4. A file with other hard links keeps them only when written in place.
    if (exists && old.st_nlink > 1) {
        inPlace_ = true;
        open_ = true;
        return true;
    }

    // 3. The temporary file beside the target.
    const std::string prefix = folder + "." + stem + ".";
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        char tag[20];
        const auto r = std::to_chars(tag, tag + sizeof tag, NextTempTag() & 0xFFFFFFFFFFull, 36);
        const std::string temp = prefix + std::string(tag, r.ptr) + ".tmp";
        // Readable too: bytes put in before others move within it (Insert).
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (LockNewTemp(fd, temp)) {
                fd_ = fd;
                temp_ = temp;
            } else {
                ::close(fd);
            }
        } else if (errno != EEXIST) {
            // 4. A folder that may not be written: an existing file is written in place.
            if (exists && (errno == EACCES || errno == EPERM)) {
                inPlace_ = true;
                open_ = true;
                return true;
            }
            return Fail(CreateFailureText(errno, folder));
        }
    }
    if (fd_ < 0)
        return Fail("no temporary file could be created beside it");

    if (exists) {
        struct stat made {};
        if (::fstat(fd_, &made) != 0)
            return Fail(errno);
        // The owner first: changing it clears the set-user-ID and set-group-ID bits.
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
            // 4. The owner or group cannot be given back.
            ::unlink(temp_.c_str());
            temp_.clear();
            ::close(fd_);
            fd_ = -1;
            inPlace_ = true;
            open_ = true;
            return true;
        }
        // Not fatal: the new file then has the default permissions.
        (void)::fchmod(fd_, old.st_mode & 07777);
    }
    open_ = true;
    return true;
}

bool AtomicFileWriter::Write(std::string_view bytes)
{
    if (failed_)
        return false;
    if (!open_)
        return Fail("the file was not opened");
    if (inPlace_) {
        try {
            buffer_.append(bytes);
        } catch (const std::bad_alloc&) {
            return Fail("not enough memory");
        } catch (const std::length_error&) {
            return Fail("not enough memory");
        }
        size_ += bytes.size();
        return true;
    }
    if (!WriteAll(fd_, bytes))
        return Fail(errno);
    size_ += bytes.size();
    return true;
}

bool AtomicFileWriter::Insert(std::uint64_t offset, std::string_view bytes)
{
    if (failed_)
        return false;
    if (!open_)
        return Fail("the file was not opened");
    if (offset > size_)
        return Fail(EINVAL);
    if (bytes.empty())
        return true;
    if (inPlace_) {
        try {
            buffer_.insert(std::size_t(offset), bytes);
        } catch (const std::bad_alloc&) {
            return Fail("not enough memory");
        } catch (const std::length_error&) {
            return Fail("not enough memory");
        }
        size_ += bytes.size();
        return true;
    }
    // The bytes after offset move back, the last block first, so that none is written over
    // before it has been moved; the first block moved makes the file longer, so a full disk
    // shows at once.
    std::vector<char> block;
    try {
        block.resize(std::size_t(std::min<std::uint64_t>(kMoveBlockBytes, size_ - offset)));
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory");
    }
    for (std::uint64_t end = size_; end > offset;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), end - offset));
        end -= n;
        if (!ReadAllAt(fd_, block.data(), n, end) ||
            !WriteAllAt(fd_, std::string_view(block.data(), n), end + bytes.size()))
            return Fail(errno);
    }
    if (!WriteAllAt(fd_, bytes, offset))
        return Fail(errno);
    size_ += bytes.size();
    // Later Writes go on at the new end.
    if (::lseek(fd_, off_t(size_), SEEK_SET) < 0)
        return Fail(errno);
    return true;
}

bool AtomicFileWriter::Commit()
{
    if (failed_)
        return false;
    if (!open_)
        return Fail("the file was not opened");
    if (inPlace_) {
        // The new contents are complete in memory. Room for all of them is reserved first, so
        // that a full disk (or a file-size limit) refuses before any old byte is touched.
        struct stat before {};
        if (::fstat(targetFd_, &before) != 0)
            return Fail(errno);
        if (!buffer_.empty()) {
            int reserved;
            do
                reserved = ::posix_fallocate(targetFd_, 0, off_t(buffer_.size()));
            while (reserved == EINTR);
            // File systems without reservations (EOPNOTSUPP) are written without one.
            if (reserved != 0 && reserved != EOPNOTSUPP) {
                // A reservation that failed part-way may have made the file longer.
                struct stat after {};
                if (::fstat(targetFd_, &after) == 0 && after.st_size != before.st_size)
                    (void)::ftruncate(targetFd_, before.st_size);
                return Fail(reserved);
            }
        }
        // Overwrite from the start, then cut the rest. A failure from here on has changed the
        // file, and says so.
        if (::lseek(targetFd_, 0, SEEK_SET) != 0 || !WriteAll(targetFd_, buffer_) ||
            ::ftruncate(targetFd_, off_t(buffer_.size())) != 0 || !SyncFile(targetFd_))
            return Fail(ErrnoText(errno) + kPartlyRewritten);
        const int fd = targetFd_;
        targetFd_ = -1;
        if (::close(fd) != 0)
            return Fail(ErrnoText(errno) + kPartlyRewritten);
        Abandon();
        return true;
    }
    if (!SyncFile(fd_))
        return Fail(errno);
    // Renamed while still open and locked, so that no other writer takes it for a leftover in
    // between. Its bytes are on the disk (fsync above), so closing it afterwards has nothing
    // left to report.
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return Fail(errno);
    temp_.clear();
    ::close(fd_);
    fd_ = -1;
    Abandon();
    return true;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* error)
{
    AtomicFileWriter file;
    if (file.Open(path) && file.Write(bytes) && file.Commit())
        return true;
    if (error != nullptr)
        *error = WriteFailureMessage(path, file.cause());
    return false;
}

std::string WriteFailureMessage(const std::string& path, const std::string& cause)
{
    return "Could not write \"" + path + "\": " + cause + ".";
}

std::string WriteFailureCause(const std::string& message, const std::string& path)
{
    const std::string opening = "Could not write \"" + path + "\": ";
    const size_t at = message.find(opening);
    if (at == std::string::npos)
        return message;
    std::string cause = message.substr(at + opening.size());
    if (!cause.empty() && cause.back() == '.')
        cause.pop_back();
    return cause;
}
