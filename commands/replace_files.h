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
// under kReplaceFilesCaption, each existing file by its name, in the order of paths. True when
// none exists or the user answered yes; false when the user keeps the files.
bool AskToReplaceFiles(CommandUi& ui, const std::string& folder, const std::vector<std::string>& paths);
