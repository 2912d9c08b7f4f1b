// Helpers of the main-window tests: the real main window opened the way the program opens it,
// modal dialogs answered through the toolkit's dialog hook, the photographs, and a scratch
// folder.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "app/my_app.h"
#include "app/my_frame.h"
#include "app/program_state.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "face/texture_blend.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/image_strip.h"
#include "widgets/skin_bitmaps.h"

namespace apptest {

namespace fs = std::filesystem;

// One modal dialog the program showed.
struct ShownDialog {
    std::string kind;       // "file", "message" or "other"
    std::string title;      // the dialog's title (a message box's caption)
    std::string message;    // a file dialog's message or a message box's text
    std::string proposed;   // a file dialog's proposed file name
    std::string directory;  // the folder a file dialog starts in
    std::string wildcard;   // a file dialog's wildcard
    long style = 0;
};

// Answers the program's modal dialogs, in order, without showing them. Each answer gets the
// dialog and returns its end code. A dialog without a prepared answer is cancelled and
// recorded as unexpected.
class DialogAnswers : public wxModalDialogHook {
public:
    using Answer = std::function<int(wxDialog*)>;
    DialogAnswers()
    {
        Register();
        onScreenTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // Taken out before the call: clearing onScreen_ while its own call runs would free
            // the captures that call still uses.
            const std::function<void()> call = std::exchange(onScreen_, nullptr);
            if (call)
                call();
        });
    }
    ~DialogAnswers() override { Unregister(); }

    std::vector<ShownDialog> shown;
    std::deque<Answer> answers;
    int unexpected = 0;

    // A file dialog answered with OK and this path.
    void ChooseFile(const std::string& path)
    {
        answers.push_back([path](wxDialog* dialog) {
            auto* files = dynamic_cast<wxFileDialog*>(dialog);
            if (!files)
                return int(wxID_CANCEL);
            files->SetPath(wxString::FromUTF8(path));
            WaitFor([&] { return files->GetPath() == wxString::FromUTF8(path); }, 2000);
            return int(wxID_OK);
        });
    }
    void Cancel()
    {
        answers.push_back([](wxDialog*) { return int(wxID_CANCEL); });
    }
    // A message box answered with this code (wxID_OK, wxID_YES, wxID_NO).
    void Press(int id)
    {
        answers.push_back([id](wxDialog*) { return id; });
    }
    // A dialog let through onto the screen: `whileShown` runs inside its modal loop once it
    // has been up for a moment, and must end it (a message box: EndNativeMessageBox).
    void ShowOnScreen(std::function<void(wxDialog*)> whileShown)
    {
        answers.push_back([this, whileShown](wxDialog* dialog) {
            onScreen_ = [dialog, whileShown] { whileShown(dialog); };
            onScreenTimer_.StartOnce(500);
            return int(wxID_NONE);
        });
    }
    // The message boxes' texts, in order.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const ShownDialog& d : shown) {
            if (d.kind == "message")
                texts.push_back(d.message);
        }
        return texts;
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        ShownDialog d;
        d.title = dialog->GetTitle().utf8_string();
        if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
            d.kind = "file";
            d.message = files->GetMessage().utf8_string();
            d.proposed = files->GetFilename().utf8_string();
            d.directory = files->GetDirectory().utf8_string();
            d.wildcard = files->GetWildcard().utf8_string();
            d.style = files->GetWindowStyle();
        } else if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            d.kind = "message";
            d.message = box->GetMessage().utf8_string();
            d.title = box->GetTitle().utf8_string();
        } else {
            d.kind = "other";
        }
        shown.push_back(d);
        if (answers.empty()) {
            ++unexpected;
            ADD_FAILURE() << "unexpected " << d.kind << " dialog \"" << d.title << "\": " << d.message;
            return wxID_CANCEL;
        }
        Answer answer = answers.front();
        answers.pop_front();
        return answer(dialog);
    }
    void Exit(wxDialog*) override {}

private:
    wxTimer onScreenTimer_;
    std::function<void()> onScreen_;
};

// Ends a message box shown on the screen (GTK's own message dialog, whose loop the toolkit
// does not run) as if its button `id` (wxID_OK, wxID_YES, wxID_NO) was pressed.
void EndNativeMessageBox(wxDialog* box, int id);

// Where the screen shows button `id` (wxID_OK, wxID_YES, wxID_NO) of a modal dialog the program
// runs: a message box's GTK button or a toolkit dialog's own button (the log's dialog). Empty
// while the dialog or the button is not mapped.
wxRect DialogButtonOnScreen(wxDialog* dialog, int id);

// Ends a modal dialog the program runs as its button `id` would: a message box through GTK, a
// toolkit dialog with EndModal.
void EndShownDialog(wxDialog* dialog, int id);

// True when the face models and tables, and each file of `more`, are in the working folder (the
// bin folder); a test failure naming the first one missing otherwise.
bool HaveModels(std::initializer_list<const char*> more = {});

// A fresh folder under the build's temporary folder, removed afterwards.
struct ScratchFolder {
    fs::path path;
    explicit ScratchFolder(const std::string& name)
        : path(fs::temp_directory_path() / ("tessavant-app-" + name + "-" + std::to_string(::getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchFolder() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

// The main window of the program, opened as start-up opens it, at a client size; closed and
// the program state emptied at the end.
class MainWindow {
public:
    explicit MainWindow(const wxSize& outerSize = wxSize(kMinFrameWidth, kMinFrameHeight))
    {
        PrepareProgram(ExecutableFolder());
        frame = OpenMainWindow();
        frame->SetSize(outerSize);
        Settle();
    }
    ~MainWindow()
    {
        frame->Destroy();
        Pump(50);
        for (SourceImage* record : sourceImages)
            delete record;
        sourceImages.clear();
        currentImage = kNoCurrentImage;
        ObjectResult.Clear();
        ReplaceMergedTexture(mergedTexture, nullptr);
        dialogFolders = DialogFolders();
    }
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Lets the window and its pending calls (removals, repaints) finish.
    void Settle() const
    {
        Pump(100);
        SyncWithServer();
        Pump(50);
    }

    // Sends a button's command event to the frame, as a click on it does.
    void Click(int id) const
    {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(frame->FindWindow(id));
        frame->GetEventHandler()->ProcessEvent(event);
        Settle();
    }
    // Sends a command event from a control (a row's button or switch).
    static void ClickControl(wxWindow* control)
    {
        wxCommandEvent event(wxEVT_BUTTON, control->GetId());
        event.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(event);
    }

    // A real click with the pointer into the middle of a shown control.
    static void RealClick(wxWindow* control)
    {
        const wxSize size = control->GetClientSize();
        ::RealClick(control, size.x / 2, size.y / 2);
        SyncWithServer();
        Pump(50);
    }

    MyFrame* frame = nullptr;
};

// Drops `count` files on the window at once, the photographs in turn.
void DropPhotographs(MyFrame* f, const std::vector<std::string>& photos, int count);

// Where the main-window tests keep their screenshots: <build>/test-artifacts/app.
fs::path ArtifactFolder();

// A window as the screen shows it now, kept in the artefact folder under `name`; returns the
// picture (a failure is added when it cannot be written).
wxImage KeepScreenshot(wxWindow* window, const std::string& name);

// The strip's scroll position: its logical y shown at the top of its client area, in pixels.
int StripScroll(const MyImageScroll* strip);

// True when the whole of `control` (a row control, or a window inside one) lies in the strip's
// visible area.
bool ShownWhole(const MyImageScroll* strip, const wxWindow* control);

// Row i's controls where the rows put them (strip client pixels) with the strip scrolled by
// `scroll` pixels: the row starts at i * imageRowHeight - scroll.
void ExpectRowAt(const SourceImage* record, int i, int scroll = 0);

// Every row's controls and the "Add Images" button where the rows put them for the strip's
// scroll position now.
void ExpectRowsPlaced(const MyFrame* f);

// What `shot` (the strip as the screen shows it, CaptureWindow) shows of every row in view: its
// panel in Cinputsel when the row is `highlighted`, in CE1bg otherwise, on Cbg; its thumbnail
// drawn on the panel where the row puts it; and its switches' backgrounds in Cinputsel on the
// highlighted row, in Cbg on the others. Returns the number of rows whose panel was seen.
int ExpectStripShows(const wxImage& shot, const MyFrame* f, int highlighted);

// A merged result made without the models, as "Calculate Merge" leaves it: ObjectResult the
// canonical face under a small similarity (the export tests' merged face), mergedTexture an
// 8 x 8 float texture. Enough for "Save Transformed Obj" to fit it into the sample body.
void PutMergedResultWithoutModels();

// An image row whose record has a face (the canonical face) and a baked 8 x 8 texture, made
// current: enough for "Save Individual Object". Returns the record.
SourceImage* PutMatchedImageWithoutModels(MyFrame* frame);

// Three pictures of one person's face for the tests that work on photographs: the astronaut's
// portrait as Debian ships it (python3-imageio), a closer take of it with the head turned a
// little, and its mirror image (the last two written into `folder`). Debian ships no two
// photographs of one person, so the three are made from the one portrait. Empty with a
// failure when it is missing.
std::vector<std::string> ThreePhotographs(const ScratchFolder& folder);

// The opening of the tests that work on those photographs: the main window, a scratch folder
// named `name` and the photographs in it (ThreePhotographs). A test takes its parts as
//   PhotographWindow opened("rows");
//   auto& [window, f, folder, photos] = opened;
//   ASSERT_EQ(photos.size(), 3u);
struct PhotographWindow {
    explicit PhotographWindow(const std::string& name) : folder(name), photos(ThreePhotographs(folder)) {}
    MainWindow window;
    MyFrame* f = window.frame;
    ScratchFolder folder;
    std::vector<std::string> photos;
};

}  // namespace apptest
