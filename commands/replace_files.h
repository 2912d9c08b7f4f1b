// The one question both save commands ask before they replace files that exist already.
// GUI-free: asked through the caller's CommandUi.
#pragma once

#include <string>
#include <vector>

#include "core/command_ui.h"

// The question's caption.
inline constexpr const char* kReplaceFilesCaption = "Replace Files";

// Before a command writes `paths` (UTF-8, all in `folder`): when any of them exists, asks
//   "These files exist already in <folder>:\n<file name>\n...\n\nReplace them?"
// under kReplaceFilesCaption, each existing file by its name, in the order of paths. A path
// taken by a folder (or anything else that is not a file, links followed) is not offered for
// replacing, since it cannot be written: such names are listed under
//   "These folders are in the way in <folder>: files of these names cannot be written.\n<name>..."
// after the files (with none: in place of them), and the question ends "Replace the files?"
// when there are files too, "Write the other files?" otherwise. When every path is taken by a
// folder nothing is asked: the user is told so (warning icon) and the answer is no.
// True when nothing exists or the user answered yes; false when the user keeps the files.
bool AskToReplaceFiles(CommandUi& ui, const std::string& folder, const std::vector<std::string>& paths);
