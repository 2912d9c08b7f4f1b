// FileIdentity: what tells one file from another at the time of a look: the absolute path (a
// bare name is resolved against the working folder of that moment), device, inode, size and
// modification time. Kept model sessions and kept face matches are reused only while the files
// they were made from keep their identity. GUI-free.
#pragma once

#include <sys/types.h>

#include <string>

struct FileIdentity {
    std::string path;      // absolute path as looked at (also set for a missing file)
    bool present = false;  // false: missing, not a regular file, or cannot be looked at
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;  // modification time, nanoseconds since the epoch

    bool operator==(const FileIdentity& o) const
    {
        return path == o.path && present == o.present && device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of the file `name` now. A file that is missing, not a regular file or cannot be
// looked at gives present = false (path set when it could be made absolute).
FileIdentity IdentifyFile(const std::string& name);
