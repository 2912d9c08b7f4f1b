/*
 * Builds a FileIdentity in two steps: the path is made absolute, then stat fills device, inode,
 * size and nanosecond modification time; each failing step returns the fields set so far.
 */
#include "core/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

FileIdentity IdentifyFile(const std::string& name)
{
    FileIdentity id;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    if (ec)
        return id;
    id.path = absolute.string();
    struct stat st {};
    // stat follows symbolic links, so a link is identified by the file it points to, and a folder
    // counts as not present.
    if (stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return id;
    id.present = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}
