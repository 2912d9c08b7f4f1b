// RememberingFileDialog: the program's file dialog. A wxFileDialog that starts in the folder
// dialogFolders gives for its kind (app/dialog_folders.h) and, when it is confirmed, remembers
// the folder it ended in for the next dialog of that kind. Message, wildcard, style and the
// proposed name are wxFileDialog's. GUI thread only.
#pragma once

#include <string>

#include <wx/filedlg.h>

#include "app/dialog_folders.h"

class RememberingFileDialog : public wxFileDialog {
public:
    // given: a folder the settings name for this kind of dialog (empty: none); the dialog
    // starts in dialogFolders.StartFolder(kind, given).
    RememberingFileDialog(wxWindow* parent, FileDialogKind kind, const wxString& message, const wxString& given,
                          const wxString& defaultFile, const wxString& wildcard, long style);

    // wxFileDialog::ShowModal; after wxID_OK the chosen file's folder is remembered.
    int ShowModal() override;

private:
    FileDialogKind kind_;
    std::string given_;
};
