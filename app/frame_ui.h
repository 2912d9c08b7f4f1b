// FrameUi: the main window's answer to the questions of a command (CommandUi): message boxes
// and the file dialog (starting in the folder of its kind) with the frame as parent, a
// progress dialog that keeps the window answering while a long command runs, and the display
// step after a match. One FrameUi lives for one command; the progress dialog closes with it.
// GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <wx/progdlg.h>
#include <wx/window.h>

#include "app/dialog_folders.h"
#include "core/command_ui.h"

class FrameUi : public CommandUi {
public:
    // parent: the window the dialogs belong to; title: the progress dialog's caption;
    // showMatched: the display step after a match (may be empty).
    FrameUi(wxWindow* parent, const wxString& title, std::function<void(int)> showMatched = {});
    ~FrameUi() override;

    // The kind of the save dialog ChooseSaveFile shows: it starts where the last one of that
    // kind was confirmed (app/dialog_folders.h). Unset: in the home folder, remembered nowhere.
    void SetSaveDialogKind(FileDialogKind kind) { saveKind_ = kind; }

    void Tell(const std::string& text, const std::string& caption, Severity severity) override;
    bool Ask(const std::string& text, const std::string& caption) override;
    std::string ChooseSaveFile(const std::string& title, const std::string& defaultName, const std::string& wildcard,
                               bool confirmOverwrite) override;
    bool Progress(int done, int total, const std::string& text) override;
    bool KeepAnswering() override;
    void ShowMatched(int index) override;
    // True: the window collects a command's messages in one box.
    bool NamesImagesInMessages() const override { return true; }

private:
    wxWindow* parent_;
    wxString title_;
    std::function<void(int)> showMatched_;
    std::optional<FileDialogKind> saveKind_;
    std::unique_ptr<wxProgressDialog> progress_;  // made at the first Progress call
    int progressRange_ = 0;
};
