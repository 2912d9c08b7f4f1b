/*
 * Saves the current image's face and texture. It checks the record, takes a name from the save
 * dialog, derives the three export paths from that name's folder and base name, refuses names that
 * are too long, asks before replacing files, then writes. Each step that stops returns the report
 * with the outcome it has reached so far.
 */
#include "commands/save_individual_object.h"

#include <string>

#include <wx/filename.h>

#include "commands/replace_files.h"
#include "core/file_names.h"
#include "core/source_image.h"
#include "mesh/individual_export.h"
#include "mesh/transformed_export.h"

CommandReport SaveIndividualObject(CommandState& state, CommandUi& ui)
{
    using Outcome = CommandReport::Outcome;
    CommandReport report;
    // Every message shown is also stored as the report's message, so the report holds the last one
    // told.
    const auto tell = [&](const std::string& text, CommandUi::Severity severity) {
        report.message = text;
        ui.Tell(text, "Message", severity);
    };
    const SourceImage* record = SourceImageAt(state.sourceImages, state.currentImage);
    // This return and the nothing-to-save return leave the report's outcome at its default.
    if (record == nullptr)
        return report;
    if (record->face.VertexCount() == 0 || record->texture == nullptr) {
        tell(kIndividualNothingToSaveText, CommandUi::Severity::Information);
        return report;
    }
    const std::string proposed = FileNameWithoutExtension(record->path);
    // No overwrite prompt for the chosen name, which is never written; the files that are
    // replaced are asked about below.
    const std::string chosen =
        ui.ChooseSaveFile(kIndividualSaveDialogMessage, proposed, kIndividualSaveDialogWildcard, false);
    if (chosen.empty())
        return report;
    // Only the chosen name's folder and base name are used; the three files are written beside it.
    const std::string folder = wxFileName(wxString::FromUTF8(chosen)).GetPath().utf8_string();
    const IndividualExportPaths paths = MakeIndividualExportPaths(folder, ExportBaseName(chosen));
    // A name too long for the file names is refused before anything is written.
    const std::string tooLong = FileNamesTooLongText({paths.texture, paths.obj, paths.mat});
    if (!tooLong.empty()) {
        report.outcome = Outcome::Refused;
        tell("Error writing:\n" + tooLong, CommandUi::Severity::Error);
        return report;
    }
    if (!AskToReplaceFiles(ui, folder, {paths.texture, paths.obj, paths.mat})) {
        report.outcome = Outcome::Declined;
        return report;
    }
    std::string error;
    if (WriteIndividualObject(record->face, record->texture, paths, &error)) {
        report.outcome = Outcome::Done;
        tell(kIndividualSavedText, CommandUi::Severity::Information);
    } else {
        report.outcome = Outcome::PartlyDone;
        // With an empty error nothing is told, and the report's message stays empty.
        if (!error.empty())
            tell("Error writing in " + folder + ":\n" + error, CommandUi::Severity::Error);
    }
    return report;
}
