// What a person meets after a failure in the window, met as a person meets it: the program's
// own log window (the toolkit's log boxes) and message boxes on the screen, each answered with
// a real click on its button where the screen shows it, the clicks handled by a running event
// loop (as the program's own loop handles them, not inside a yield), and the window then used
// again with real clicks.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/log_forwarding.h"
#include "commands/track_video.h"
#include "tests/app/main_window_support.h"
#include "tests/video/video_test_support.h"
#include "video/player/video_player_dialog.h"
#include "widgets/icon_button.h"

namespace {

using apptest::MainWindow;
using apptest::ScratchFolder;
using Clock = std::chrono::steady_clock;

// Every text a toolkit dialog shows: its labels and the rows of its lists (the log's dialog
// shows its messages so).
std::string DialogText(const wxWindow* window)
{
    std::string text;
    for (const wxWindow* child : window->GetChildren()) {
        if (const auto* label = dynamic_cast<const wxStaticText*>(child))
            text += label->GetLabel().utf8_string() + "\n";
        if (const auto* list = dynamic_cast<const wxListCtrl*>(child)) {
            for (long row = 0; row < list->GetItemCount(); ++row)
                text += list->GetItemText(row).utf8_string() + "\n";
        }
        text += DialogText(child);
    }
    return text;
}

// Every modal dialog the program runs, with its end. Every dialog goes onto the screen, where
// the test answers it.
class ScreenDialogs : public wxModalDialogHook {
public:
    struct Entry {
        wxDialog* dialog = nullptr;
        std::string kind;  // "file", "message" (a message box) or "log" (the log's list dialog)
        std::string title;
        std::string message;
        bool open = false;
    };

    ScreenDialogs() { Register(); }
    ~ScreenDialogs() override { Unregister(); }

    std::vector<Entry> seen;

    // The most recent dialog that is still running; null when none.
    const Entry* Top() const
    {
        for (auto e = seen.rbegin(); e != seen.rend(); ++e)
            if (e->open)
                return &*e;
        return nullptr;
    }
    // The dialog on top when it is a message box or the log's dialog; null otherwise.
    wxDialog* TopBox() const
    {
        const Entry* top = Top();
        return top && top->kind != "file" ? top->dialog : nullptr;
    }
    bool IsOpen(const wxDialog* dialog) const
    {
        for (const Entry& e : seen)
            if (e.dialog == dialog && e.open)
                return true;
        return false;
    }
    const Entry* Find(const wxDialog* dialog) const
    {
        for (auto e = seen.rbegin(); e != seen.rend(); ++e)
            if (e->dialog == dialog)
                return &*e;
        return nullptr;
    }
    std::string List() const
    {
        std::string text;
        for (const Entry& e : seen)
            text += "[" + e.kind + " \"" + e.title + "\": " + e.message + (e.open ? " (open)" : "") + "] ";
        return text;
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        Entry e;
        e.dialog = dialog;
        e.title = dialog->GetTitle().utf8_string();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            e.kind = "message";
            e.message = box->GetMessage().utf8_string();
        } else if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) {
            e.kind = "file";
            e.message = chooser->GetMessage().utf8_string();
        } else {
            e.kind = "log";
            e.message = DialogText(dialog);
        }
        e.open = true;
        seen.push_back(e);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        for (auto e = seen.rbegin(); e != seen.rend(); ++e) {
            if (e->dialog == dialog && e->open) {
                e->open = false;
                break;
            }
        }
    }
};

// Steps run one after the other from a timer, in whatever event loop is running: the test's
// own loop or the loop of a modal dialog the program opened meanwhile. A step acts once its
// condition holds, or once its time is up (then it is told so).
class Steps {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void(bool late)> act;
        int timeoutMilliseconds;
    };

    void Add(std::function<bool()> ready, std::function<void(bool)> act, int timeoutMilliseconds)
    {
        steps_.push_back({std::move(ready), std::move(act), timeoutMilliseconds});
    }

    // Runs the steps in an event loop of the test's own until the last one ran.
    void Run()
    {
        wxGUIEventLoop loop;
        // The last step ends the loop once the dialogs above it are gone.
        Add([&loop] { return wxEventLoopBase::GetActive() == &loop; }, [&loop](bool) { loop.Exit(); }, 30000);
        stepStart_ = Clock::now();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        timer_.Start(20);
        loop.Run();
        timer_.Stop();
    }

private:
    void Tick()
    {
        if (next_ >= steps_.size())
            return;
        Step& step = steps_[next_];
        const bool ready = step.ready();
        const bool late = Clock::now() - stepStart_ > std::chrono::milliseconds(step.timeoutMilliseconds);
        if (!ready && !late)
            return;
        ++next_;
        stepStart_ = Clock::now();
        step.act(!ready);
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    Clock::time_point stepStart_;
    wxTimer timer_;
};

wxPoint CentreOnScreen(const wxWindow* window)
{
    const wxRect rect = window->GetScreenRect();
    return rect.GetPosition() + rect.GetSize() / 2;
}

// Tracking with no video open (the file was no video) writes nothing and says so with "Error
// writing" in a message box on top of everything, after the log box of the face pipeline's
// "There is no image here"; once both are answered, the main window takes clicks again. The
// log's box used to open inside the message box and raise the main window over it: the message
// box went on waiting, unseen, and the window ignored every click.
TEST(FailureDialogs, TrackingWithoutAVideoSaysErrorWritingAndTheWindowTakesClicksAfterwards)
{
    MainWindow window;
    MyFrame* f = window.frame;
    VideoPlayerDialog* player = f->videoPlayer;
    ScratchFolder folder("no-video");
    const std::string notVideo = folder.File("notes.mp4");
    videotest::WriteText(notVideo, "not a video\n");
    const std::string mdd = folder.File("take.mdd");
    // The program's log window.
    wxLog* previousLog = InstallProgramLog();
    ScreenDialogs dialogs;
    Steps steps;

    // A file dialog on top, on the screen: answered with `path` (an empty text: Cancel).
    const auto fileDialogOnScreen = [&] {
        const ScreenDialogs::Entry* top = dialogs.Top();
        return top && top->kind == "file" && top->dialog->IsShownOnScreen();
    };
    const auto answerFileDialog = [&](const std::string& path) {
        return [&, path](bool late) {
            ASSERT_FALSE(late) << "no file dialog came: " << dialogs.List();
            auto* chooser = dynamic_cast<wxFileDialog*>(dialogs.Top()->dialog);
            if (path.empty()) {
                chooser->EndModal(wxID_CANCEL);
                return;
            }
            chooser->SetPath(wxString::FromUTF8(path));
            // GTK takes the path in a moment.
            WaitFor([&] { return chooser->GetPath() == wxString::FromUTF8(path); }, 2000);
            chooser->EndModal(wxID_OK);
        };
    };
    // A box is answered as a person answers it: the pointer goes onto it, and after a moment of
    // reading, a real click goes to the OK button of the box on top, where the screen shows it.
    wxDialog* answered = nullptr;
    std::vector<std::string> unanswered;
    const auto boxOnScreen = [&] {
        wxDialog* box = dialogs.TopBox();
        return box && !apptest::DialogButtonOnScreen(box, wxID_OK).IsEmpty();
    };
    const auto readBox = [&](bool late) {
        ASSERT_FALSE(late) << "no message box came: " << dialogs.List();
        const wxRect ok = apptest::DialogButtonOnScreen(dialogs.TopBox(), wxID_OK);
        ASSERT_TRUE(SendRealMoveTo(ok.GetPosition() + ok.GetSize() / 2));
        if (dialogs.Top()->message.rfind(track_export::kWriteFailedMessage, 0) == 0)
            apptest::KeepScreenshot(player, "tracking_without_video_error_writing.png");
    };
    std::vector<std::string> answeredBoxes;  // caption and text, in the order they were on top
    const auto answerBox = [&](bool) {
        answered = dialogs.TopBox();
        ASSERT_NE(answered, nullptr) << dialogs.List();
        answeredBoxes.push_back(dialogs.Find(answered)->title + ": " + dialogs.Find(answered)->message);
        const wxRect ok = apptest::DialogButtonOnScreen(answered, wxID_OK);
        ASSERT_TRUE(SendRealClickAt(ok.GetPosition() + ok.GetSize() / 2));
    };
    const auto never = [] { return false; };
    const auto checkAnswered = [&](bool late) {
        if (late && answered && dialogs.IsOpen(answered))
            unanswered.push_back(dialogs.Find(answered)->message);
    };
    const auto clickOn = [](wxWindow* control) {
        return [control](bool) { ASSERT_TRUE(SendRealClickAt(CentreOnScreen(control))); };
    };

    // "Open Video Player" with a text file: the log's box says the video could not be opened.
    steps.Add([] { return true; }, clickOn(f->openVideoButton), 0);
    steps.Add(fileDialogOnScreen, answerFileDialog(notVideo), 10000);
    steps.Add(boxOnScreen, readBox, 10000);
    steps.Add(never, answerBox, 800);
    steps.Add([&] { return !dialogs.IsOpen(answered); }, checkAnswered, 3000);

    // Track, into take.mdd: the boxes that come are answered in turn, each on top when its
    // turn comes.
    steps.Add([&] { return dialogs.Top() == nullptr && player->IsShownOnScreen(); }, clickOn(player->trackButton),
              5000);
    steps.Add(fileDialogOnScreen, answerFileDialog(mdd), 10000);
    for (int box = 0; box < 2; ++box) {
        steps.Add(boxOnScreen, readBox, 60000);
        steps.Add(never, answerBox, 800);
        steps.Add([&] { return !dialogs.IsOpen(answered); }, checkAnswered, 3000);
    }

    // Then the main window again: a real click on "Open Video Player" asks for a video.
    size_t seenBeforeClick = 0;
    bool clickTaken = false;
    steps.Add(
        never,
        [&](bool) {
            seenBeforeClick = dialogs.seen.size();
            ASSERT_TRUE(SendRealClickAt(CentreOnScreen(f->openVideoButton)));
        },
        500);
    steps.Add([&] { return dialogs.seen.size() > seenBeforeClick && fileDialogOnScreen(); },
              [&](bool late) {
                  clickTaken = !late;
                  if (!late)
                      answerFileDialog("")(false);
              },
              3000);
    // Whatever is left open is ended, so that the test comes back.
    std::vector<std::string> leftOpen;
    steps.Add([] { return true; },
              [&](bool) {
                  for (const ScreenDialogs::Entry& e : dialogs.seen) {
                      if (e.open) {
                          leftOpen.push_back(e.message);
                          apptest::EndShownDialog(e.dialog, wxID_CANCEL);
                      }
                  }
              },
              0);
    steps.Run();
    delete wxLog::SetActiveTarget(previousLog);

    SCOPED_TRACE(dialogs.List());
    // Three boxes, each on top in its turn: the failed open, then the cause of the failed
    // tracking, then what became of it.
    ASSERT_EQ(answeredBoxes.size(), 3u);
    EXPECT_NE(answeredBoxes[0].find("Could not open video:\n" + notVideo), std::string::npos) << answeredBoxes[0];
    EXPECT_NE(answeredBoxes[1].find("There is no image here"), std::string::npos) << answeredBoxes[1];
    EXPECT_EQ(answeredBoxes[2].rfind(
                  std::string(track_export::kMessageCaption) + ": " + track_export::kWriteFailedMessage, 0),
              0u)
        << answeredBoxes[2];
    EXPECT_TRUE(unanswered.empty()) << "a click on its OK button did not reach the box (covered?): "
                                    << unanswered.front();
    EXPECT_TRUE(leftOpen.empty()) << "still waiting for an answer: " << leftOpen.front();
    EXPECT_TRUE(clickTaken) << "the main window ignored a real click on \"Open Video Player\"";
    EXPECT_FALSE(std::filesystem::exists(mdd));
    player->Close();
}

}  // namespace
