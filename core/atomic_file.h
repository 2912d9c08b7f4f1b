// Replacing a file's contents as one step: every file the program writes (text, OBJ/MTL,
// face OBJ/.mat, FBX, MDD, PNG, EXR) goes through here.
//
// Contents
//   AtomicFileWriter      opens a replacement for a file, takes its bytes (also bytes put in
//                         before those it holds), commits or abandons
//   ReplaceFileContents   the same for bytes already in memory, with a message naming the path
//   WriteFailureMessage   the message of a failed write: path and cause
//   WriteFailureCause     the cause in such a message, for a list of files of one folder
//
// The rules, in the order they are applied:
//   1. A symbolic link is followed (also a chain of links, also one naming a file that does
//      not exist yet): the link stays and the file it names gets the new contents.
//   2. A target that exists must be a regular file the user may write: it is opened for
//      writing first (without changing it), so whatever would refuse writing in place (a
//      read-only file, a read-only file system, a busy executable) refuses here too and the
//      file stays as it was. A folder or device in the way is refused.
//   3. The bytes go to a new temporary file beside the target, ".<name>.<tag>.tmp" (<tag> 1 to
//      8 digits and lower-case letters; a name longer than 200 bytes is cut to 180 and followed
//      by "~" and 16 hexadecimal digits of a hash of the whole name, so that the temporary name
//      stays well within the 255-byte name limit). The writer keeps it locked (flock) while it
//      lives. A new file gets the permission bits writing in place would give it (0666 less the
//      umask: the umask is never changed); a replaced file keeps its permission bits, its owner
//      and its group. On commit the temporary file is flushed to disk and renamed over the
//      target, so the target is either replaced whole or left exactly as it was.
//   4. When a temporary file cannot take the old file's place without losing what writing in
//      place keeps (the folder may not be written, the owner or group cannot be given back,
//      or the file has other hard links), the file is written in place instead: the bytes are
//      first collected in memory, and only when they are complete is room for all of them
//      reserved (posix_fallocate), so that a full disk refuses with the old file whole; then
//      the file is overwritten and cut to their length. A failure after the reservation (an
//      I/O error) can leave the file damaged; its cause then ends in "; the file was partly
//      rewritten and may be damaged".
//   5. A failure removes the temporary file; the target is not touched.
//   6. Before anything is written, the temporary files of this very target that a killed run
//      left beside it are removed: files named as in rule 3 for this target's name, regular,
//      with one link, owned by this user or the target's owner, that no living writer holds
//      locked. Nothing else is touched.
//
// Paths are UTF-8. No function here logs, throws on a failed write or changes process-wide
// state; failures are results with a cause (the system's text for errno, for example
// "Permission denied"; a new file that cannot be made for want of its folder says "the folder
// does not exist", or "files cannot be created in this folder" when the folder is there, as
// /proc is). Safe to use on several threads at once for different targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    // Abandons an uncommitted replacement (see Abandon).
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Prepares to replace the file at path (rules 1 to 4). False with cause() set when the
    // target cannot be written; nothing is created then.
    bool Open(const std::string& path);
    // Appends bytes to the new contents. False with cause() set after a failure (then every
    // later Write and Commit fails too); called before a successful Open it fails.
    bool Write(std::string_view bytes);
    // Puts bytes in at offset of the new contents (0 to the bytes written so far): the bytes
    // from there on move back by bytes.size(), and later Writes go on after all of them. In the
    // temporary file they are moved in place, a block at a time from the end, so that no second
    // copy of them is made; the file grows by bytes.size() only. Fails as Write, and with
    // "Invalid argument" for an offset past the end.
    bool Insert(std::uint64_t offset, std::string_view bytes);
    // Makes the target hold exactly what was written. False with cause() set on failure; the
    // target is then as it was (except after an I/O error in rule 4's last step).
    bool Commit();
    // Drops what was written: the temporary file is removed, the target stays as it was.
    void Abandon();

    // Why the last step failed, for example "Permission denied"; empty when nothing failed.
    const std::string& cause() const { return cause_; }
    // The file that is replaced (the path with its links followed); set by Open.
    const std::string& target() const { return target_; }
    // True when Open chose to write the target in place (rule 4).
    bool inPlace() const { return inPlace_; }

private:
    bool Fail(int code);
    bool Fail(std::string cause);
    void Close();

    std::string target_;
    std::string temp_;    // the temporary file beside the target; empty when writing in place
    std::string buffer_;  // the new contents when writing in place
    std::string cause_;
    std::uint64_t size_ = 0;  // bytes of the new contents so far
    int fd_ = -1;             // the temporary file
    int targetFd_ = -1;       // the existing target, opened for writing
    bool open_ = false;
    bool failed_ = false;
    bool inPlace_ = false;
};

// Makes the file at path hold exactly bytes (AtomicFileWriter's rules). Returns false with
// "Could not write \"PATH\": CAUSE." in *error (when given).
bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// The message of a failed write, as every writer of the program words it:
// "Could not write \"PATH\": CAUSE." (CAUSE as given, for example "Permission denied").
std::string WriteFailureMessage(const std::string& path, const std::string& cause);

// The cause in a message that holds WriteFailureMessage(path, CAUSE), also after a prefix
// ("The FBX export failed: Could not write ..."): CAUSE without its final '.'. A message about
// anything else (another path, a failure before any file was touched) is returned whole, as
// its own cause. For messages that name each file of one folder by its name only.
std::string WriteFailureCause(const std::string& message, const std::string& path);
