// Where the program's file dialogs start.
//
// Given no folder, GTK opens a file dialog in the working folder, which for the program is
// its own folder of programs and models (./run starts it there). Each kind of dialog starts in
// a folder of the user's instead: the first time in its kind's own folder (FirstDialogFolder),
// afterwards in the folder the last confirmed dialog of that kind was in. The memory lasts for
// the run; it is not kept in the settings file.
//
// Contents
//   FileDialogKind      the program's file dialogs
//   FirstDialogFolder   where a kind starts the first time
//   DialogFolders       the folders last used, per kind
//
// GUI-free (wxBase only). Paths are UTF-8. GUI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>

enum class FileDialogKind {
    Image,              // "Load Preview File": a photograph for a new image row
    Video,              // "Choose video": the video player's file
    IndividualObject,   // "Save Object File": one photograph's face
    TransformedObject,  // "Save Merged Object File": the merged face in a body model
    Mdd,                // "Save mdd": the tracked video's point cache
};
inline constexpr std::size_t kFileDialogKinds = 5;

// The folder a dialog of `kind` starts in the first time: the user's pictures folder for
// Image, videos folder for Video (the XDG user folders, wxStandardPaths::GetUserDir), the home
// folder for the save dialogs, and the home folder too when the pictures or videos folder
// does not exist.
std::string FirstDialogFolder(FileDialogKind kind);

class DialogFolders {
public:
    // The folder a dialog of `kind` starts in:
    //   1. the folder of the last confirmed dialog of this kind, while it exists and `given`
    //      is what it was then (a folder the settings name takes over when they change it);
    //   2. else `given`, when not empty (the image dialog's folder from the settings file);
    //   3. else FirstDialogFolder(kind).
    std::string StartFolder(FileDialogKind kind, const std::string& given = {}) const;

    // Remembers the folder of `chosenPath`, the file a confirmed dialog of `kind` returned
    // (started with `given`). An empty path, or one without a folder, changes nothing.
    void Remember(FileDialogKind kind, const std::string& chosenPath, const std::string& given = {});

private:
    struct Last {
        std::string folder;  // empty: no dialog of the kind was confirmed yet
        std::string given;   // the `given` folder of that dialog
    };
    std::array<Last, kFileDialogKinds> last_;
};
