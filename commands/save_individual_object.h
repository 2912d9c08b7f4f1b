// "Save Individual Object": the face of the current image in its present state, as its baked
// texture (PNG), its face (OBJ) and the face's material (".mat"), through the save dialog.
// The files and their writing are mesh/individual_export.h's. GUI-free: the dialog, the
// question and the messages go through the caller's CommandUi. GUI thread only.
#pragma once

#include "commands/command_report.h"
#include "commands/command_state.h"
#include "core/command_ui.h"

// Texts of the command.
inline constexpr const char* kIndividualSaveDialogMessage = "Save Object File";
inline constexpr const char* kIndividualSaveDialogWildcard = "all files (*.*)|*.*";
inline constexpr const char* kIndividualSavedText = "Saved";
inline constexpr const char* kIndividualNothingToSaveText =
    "This image has no face to save yet: match it first (\"Match Current\" or \"Match All\").";

// The command, on the state's current image:
//   1. no current image (none, the merged result, or an index past the list): nothing (outcome
//      NotRun, no message);
//   2. an image without a face or without a baked texture: kIndividualNothingToSaveText (NotRun);
//   3. the save dialog (kIndividualSaveDialogMessage, the image's file name without folder and
//      extension, "" for a video snapshot, no overwrite prompt of its own: the chosen name is
//      never written); cancelled: NotRun;
//   4. the paths from the chosen folder and ExportBaseName of the chosen name
//      (MakeIndividualExportPaths); file names longer than 255 bytes: "Error writing:" and
//      FileNamesTooLongText of the three paths (core/file_names.h), caption "Message", error
//      icon, nothing written (Refused); when any of the three files exists, AskToReplaceFiles
//      (commands/replace_files.h); no: nothing written (Declined);
//   5. WriteIndividualObject: all three written tells kIndividualSavedText (Done); otherwise
//      "Error writing in <folder>:" and one line per file not written, caption "Message",
//      error icon (PartlyDone).
// Nothing of the state changes.
CommandReport SaveIndividualObject(CommandState& state, CommandUi& ui);
