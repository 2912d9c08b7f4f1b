/*
 * Connects the file dialog to the shared dialogFolders. The constructor asks it for the start
 * folder before the base dialog is built, and ShowModal stores the confirmed path back under the
 * same kind and given folder.
 */
#include "app/remembering_file_dialog.h"

#include "app/program_state.h"

RememberingFileDialog::RememberingFileDialog(wxWindow* parent, FileDialogKind kind, const wxString& message,
                                             const wxString& given, const wxString& defaultFile,
                                             const wxString& wildcard, long style)
    : wxFileDialog(parent, message, wxString::FromUTF8(dialogFolders.StartFolder(kind, given.utf8_string())),
                   defaultFile, wildcard, style),
      kind_(kind), given_(given.utf8_string())
{}

int RememberingFileDialog::ShowModal()
{
    const int result = wxFileDialog::ShowModal();
    // Cancel, or any result other than wxID_OK, leaves dialogFolders as it was.
    if (result == wxID_OK)
        dialogFolders.Remember(kind_, GetPath().utf8_string(), given_);
    return result;
}
