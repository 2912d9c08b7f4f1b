#include "commands/replace_files.h"

#include <filesystem>
#include <system_error>

#include "core/file_names.h"

namespace fs = std::filesystem;

bool AskToReplaceFiles(CommandUi& ui, const std::string& folder, const std::vector<std::string>& paths)
{
    std::string existing;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::exists(fs::u8path(path), ec))
            existing += "\n" + FileNameOf(path);
    }
    return existing.empty() || ui.Ask("These files exist already in " + folder + ":" + existing + "\n\nReplace them?",
                                      kReplaceFilesCaption);
}
