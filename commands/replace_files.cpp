/*
 * Sorts the paths a save command will write into existing files and existing things that are not
 * files, then builds one question or warning from the two lists through the caller's CommandUi;
 * paths that do not exist are left out.
 */
#include "commands/replace_files.h"

#include <filesystem>
#include <system_error>

#include "core/file_names.h"

namespace fs = std::filesystem;

bool AskToReplaceFiles(CommandUi& ui, const std::string& folder, const std::vector<std::string>& paths)
{
    std::string files, inTheWay;
    size_t blocked = 0;
    for (const std::string& path : paths) {
        std::error_code ec;
        // When the status cannot be read, the status is unknown and exists() is false, so that
        // path counts as absent.
        const fs::file_status status = fs::status(fs::u8path(path), ec);
        if (!fs::exists(status))
            continue;
        if (fs::is_regular_file(status)) {
            files += "\n" + FileNameOf(path);
        } else {
            inTheWay += "\n" + FileNameOf(path);
            ++blocked;
        }
    }
    if (files.empty() && inTheWay.empty())
        return true;
    if (inTheWay.empty())
        return ui.Ask("These files exist already in " + folder + ":" + files + "\n\nReplace them?",
                      kReplaceFilesCaption);
    std::string text;
    if (!files.empty())
        text = "These files exist already in " + folder + ":" + files + "\n\n";
    text += "These folders are in the way in " + folder + ": files of these names cannot be written." + inTheWay;
    // Nothing is asked only when every path is blocked: with three paths that are all folders,
    // blocked is 3 and equals the path count.
    if (blocked == paths.size()) {
        ui.Tell(text + "\n\nNothing is written.", kReplaceFilesCaption, CommandUi::Severity::Warning);
        return false;
    }
    return ui.Ask(text + (files.empty() ? "\n\nWrite the other files?" : "\n\nReplace the files?"),
                  kReplaceFilesCaption);
}
