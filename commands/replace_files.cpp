#include "commands/replace_files.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool AskToReplaceFiles(CommandUi& ui, const std::string& folder, const std::vector<std::string>& paths)
{
    std::string existing;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::exists(fs::u8path(path), ec))
            existing += "\n" + fs::u8path(path).filename().u8string();
    }
    return existing.empty() ||
           ui.Ask("These files exist already in " + folder + ":" + existing + "\n\nReplace them?", kReplaceFilesCaption);
}
