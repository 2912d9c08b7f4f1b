/*
 * Picks the folder each file dialog starts in, and remembers, per dialog kind, the folder of the
 * last confirmed file together with the `given` folder that dialog was opened with.
 */
#include "app/dialog_folders.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace {

// The enum's five values 0 ... 4 index last_ directly.
size_t IndexOf(FileDialogKind kind)
{
    return static_cast<size_t>(kind);
}

bool FolderExists(const std::string& folder)
{
    return !folder.empty() && wxDirExists(wxString::FromUTF8(folder));
}

}  // namespace

std::string FirstDialogFolder(FileDialogKind kind)
{
    const std::string home = wxFileName::GetHomeDir().utf8_string();
    wxStandardPaths::Dir userDir;
    switch (kind) {
    case FileDialogKind::Image:
        userDir = wxStandardPaths::Dir_Pictures;
        break;
    case FileDialogKind::Video:
        userDir = wxStandardPaths::Dir_Videos;
        break;
    default:
        return home;
    }
    const std::string folder = wxStandardPaths::Get().GetUserDir(userDir).utf8_string();
    return FolderExists(folder) ? folder : home;
}

std::string DialogFolders::StartFolder(FileDialogKind kind, const std::string& given) const
{
    const Last& last = last_[IndexOf(kind)];
    // For example, with a folder remembered under given "A" and a request with "B", step 2 returns
    // "B".
    if (last.given == given && FolderExists(last.folder))
        return last.folder;
    if (!given.empty())
        return given;
    return FirstDialogFolder(kind);
}

void DialogFolders::Remember(FileDialogKind kind, const std::string& chosenPath, const std::string& given)
{
    // For "/data/pics/a.jpg" the folder is "/data/pics"; a bare "a.jpg" gives an empty folder, so
    // nothing is stored.
    const std::string folder = wxFileName(wxString::FromUTF8(chosenPath)).GetPath().utf8_string();
    if (folder.empty())
        return;
    last_[IndexOf(kind)] = {folder, given};
}
