// Program-wide state of the application: the data folder beside the executable and the body
// models offered in the main window. Filled once at start-up, read-only afterwards.
// GUI thread only.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// "<data folder>/obj": where the body models live.
extern wxString bodyModelFolder;

// Full paths of the body models ("*.obj", any case) directly inside bodyModelFolder, in the
// order the directory listing returns them. Empty when the folder is missing or empty.
extern wxArrayString bodyModelPaths;

// Lists the body models of a folder: regular files whose name ends in ".obj" in any case,
// no hidden files, no sub-folders and no descent into them. A missing folder gives an empty
// list without a message.
wxArrayString ListBodyModels(const wxString& folder);
