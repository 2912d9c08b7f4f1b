#include "app/frame_ui.h"

#include "app/remembering_file_dialog.h"

#include <algorithm>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace {

long IconOf(CommandUi::Severity severity)
{
    switch (severity) {
    case CommandUi::Severity::Warning:
        return wxICON_WARNING;
    case CommandUi::Severity::Error:
        return wxICON_ERROR;
    case CommandUi::Severity::Information:
        break;
    }
    return 0;
}

// While a message or a question is up the pointer is no busy cursor.
class BusyCursorPause {
public:
    BusyCursorPause()
    {
        while (wxIsBusy()) {
            wxEndBusyCursor();
            ++count_;
        }
    }
    ~BusyCursorPause()
    {
        for (int i = 0; i < count_; ++i)
            wxBeginBusyCursor();
    }

private:
    int count_ = 0;
};

}  // namespace

FrameUi::FrameUi(wxWindow* parent, const wxString& title, std::function<void(int)> showMatched)
    : parent_(parent), title_(title), showMatched_(std::move(showMatched))
{}

FrameUi::~FrameUi() = default;

void FrameUi::Tell(const std::string& text, const std::string& caption, Severity severity)
{
    BusyCursorPause pause;
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxCENTRE | IconOf(severity), parent_);
}

bool FrameUi::Ask(const std::string& text, const std::string& caption)
{
    BusyCursorPause pause;
    return wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxYES_NO | wxCENTRE | wxICON_QUESTION,
                        parent_) == wxYES;
}

std::string FrameUi::ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                    const std::string& wildcard, bool confirmOverwrite)
{
    BusyCursorPause pause;
    // GTK's patterns are case-sensitive and "*.*" misses names without a dot: all files are "*".
    wxString pattern = wxString::FromUTF8(wildcard);
    pattern.Replace("(*.*)|*.*", "(*)|*");
    const long style = wxFD_SAVE | (confirmOverwrite ? wxFD_OVERWRITE_PROMPT : 0);
    const wxString message = wxString::FromUTF8(title), name = wxString::FromUTF8(defaultName);
    std::unique_ptr<wxFileDialog> dialog;
    if (saveKind_)
        dialog =
            std::make_unique<RememberingFileDialog>(parent_, *saveKind_, message, wxEmptyString, name, pattern, style);
    else
        dialog = std::make_unique<wxFileDialog>(parent_, message, wxFileName::GetHomeDir(), name, pattern, style);
    if (dialog->ShowModal() != wxID_OK)
        return {};
    return dialog->GetPath().utf8_string();
}

bool FrameUi::Progress(int done, int total, const std::string& text)
{
    const int range = std::max(total, 1);
    // A total that changes while the dialog runs (a video longer or shorter than it said) moves
    // the end of the same dialog; a finished dialog (hidden at its full range) is made anew.
    if (progress_ && range != progressRange_ && total > 0 && progress_->GetValue() < progressRange_) {
        progress_->SetRange(range);
        progressRange_ = range;
    }
    if (!progress_ || range != progressRange_) {
        progress_.reset();
        progress_ = std::make_unique<wxProgressDialog>(title_, wxString::FromUTF8(text), range, parent_,
                                                       wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_CAN_ABORT |
                                                           wxPD_ELAPSED_TIME | wxPD_SMOOTH);
        progressRange_ = range;
    }
    const wxString message = wxString::FromUTF8(text);
    if (total <= 0)
        return progress_->Pulse(message);
    return progress_->Update(std::clamp(done, 0, range), message);
}

bool FrameUi::KeepAnswering()
{
    // The same value and message again: the dialog lets the window answer and reports a stop.
    // A finished dialog (hidden at its full range) is left alone.
    if (!progress_ || progress_->GetValue() >= progressRange_)
        return true;
    return progress_->Update(progress_->GetValue());
}

void FrameUi::ShowMatched(int index)
{
    if (showMatched_)
        showMatched_(index);
}
