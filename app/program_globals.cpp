#include "app/program_globals.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

wxString bodyModelFolder;
wxArrayString bodyModelPaths;

wxArrayString ListBodyModels(const wxString& folder)
{
    wxArrayString paths;
    if (!wxDirExists(folder))
        return paths;
    wxLogNull quiet;  // an unreadable folder is the same as an empty one
    wxDir dir(folder);
    if (!dir.IsOpened())
        return paths;
    wxString name;
    // wxDIR_FILES without wxDIR_HIDDEN: files only, hidden ones left out.
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES); more; more = dir.GetNext(&name)) {
        if (name.length() > 4 && name.Right(4).Lower() == ".obj")
            paths.Add(wxFileName(folder, name).GetFullPath());
    }
    return paths;
}
