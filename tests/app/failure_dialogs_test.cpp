// What a person meets after a failure in the window, met as a person meets it: the program's
// own log window (the toolkit's log boxes) and message boxes on the screen, each answered with
// a real click on its button where the screen shows it, the clicks handled by a running event
// loop (as the program's own loop handles them, not inside a yield), and the window then used
// again with real clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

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

// The steps of a person at the screen: real clicks on controls, and the program's dialogs
// answered as they come on top.
class Person {
public:
    Person(ScreenDialogs& dialogs, Steps& steps) : dialogs_(dialogs), steps_(steps) {}

    // The boxes answered (caption and text), in the order they were on top.
    std::vector<std::string> answeredBoxes;
    // The texts of boxes a click on their OK button did not end.
    std::vector<std::string> unanswered;
    // The texts of the dialogs still open at the end.
    std::vector<std::string> leftOpen;

    // A real click into the middle of `control`, once `ready` holds (at most `timeout` ms).
    void Click(
        wxWindow* control, std::function<bool()> ready = [] { return true; }, int timeout = 0)
    {
        steps_.Add(
            std::move(ready), [control](bool) { ASSERT_TRUE(SendRealClickAt(CentreOnScreen(control))); }, timeout);
    }

    // The file dialog that comes on top, on the screen, answered with `path` (empty: Cancel).
    void AnswerFileDialog(const std::string& path)
    {
        steps_.Add([this] { return FileDialogOnScreen(); },
                   [this, path](bool late) {
                       ASSERT_FALSE(late) << "no file dialog came: " << dialogs_.List();
                       EndFileDialog(path);
                   },
                   10000);
    }
    bool FileDialogOnScreen() const
    {
        const ScreenDialogs::Entry* top = dialogs_.Top();
        return top && top->kind == "file" && top->dialog->IsShownOnScreen();
    }
    void EndFileDialog(const std::string& path) const
    {
        auto* chooser = dynamic_cast<wxFileDialog*>(dialogs_.Top()->dialog);
        if (path.empty()) {
            chooser->EndModal(wxID_CANCEL);
            return;
        }
        chooser->SetPath(wxString::FromUTF8(path));
        // GTK takes the path in a moment.
        WaitFor([&] { return chooser->GetPath() == wxString::FromUTF8(path); }, 2000);
        chooser->EndModal(wxID_OK);
    }

    // The message box or log box that comes on top (within `timeout` ms) is answered as a
    // person answers it: the pointer goes onto its OK button, where the screen shows it, and
    // `read` looks at the box; after a moment of reading, a real click goes to the button.
    void AnswerBox(std::function<void(wxDialog*)> read = {}, int timeout = 10000)
    {
        steps_.Add(
            [this] {
                wxDialog* box = dialogs_.TopBox();
                return box && !apptest::DialogButtonOnScreen(box, wxID_OK).IsEmpty();
            },
            [this, read](bool late) {
                ASSERT_FALSE(late) << "no message box came: " << dialogs_.List();
                const wxRect ok = apptest::DialogButtonOnScreen(dialogs_.TopBox(), wxID_OK);
                ASSERT_TRUE(SendRealMoveTo(ok.GetPosition() + ok.GetSize() / 2));
                if (read)
                    read(dialogs_.TopBox());
            },
            timeout);
        steps_.Add([] { return false; },
                   [this](bool) {
                       answered_ = dialogs_.TopBox();
                       ASSERT_NE(answered_, nullptr) << dialogs_.List();
                       const ScreenDialogs::Entry* entry = dialogs_.Find(answered_);
                       answeredBoxes.push_back(entry->title + ": " + entry->message);
                       const wxRect ok = apptest::DialogButtonOnScreen(answered_, wxID_OK);
                       ASSERT_TRUE(SendRealClickAt(ok.GetPosition() + ok.GetSize() / 2));
                   },
                   800);
        steps_.Add([this] { return !dialogs_.IsOpen(answered_); },
                   [this](bool late) {
                       if (late && answered_ && dialogs_.IsOpen(answered_))
                           unanswered.push_back(dialogs_.Find(answered_)->message);
                   },
                   3000);
    }

    // Whatever is left open is ended (and noted in leftOpen), so that the test comes back.
    void EndWhatIsLeftOpen()
    {
        steps_.Add([] { return true; },
                   [this](bool) {
                       for (const ScreenDialogs::Entry& e : dialogs_.seen) {
                           if (e.open) {
                               leftOpen.push_back(e.message);
                               apptest::EndShownDialog(e.dialog, wxID_CANCEL);
                           }
                       }
                   },
                   0);
    }

private:
    ScreenDialogs& dialogs_;
    Steps& steps_;
    wxDialog* answered_ = nullptr;
};

// Counts the application's idle rounds: the toolkit flushes the active log at the end of each
// (wxApp::ProcessIdle), whichever event loop runs, a modal dialog's too.
class IdleRounds {
public:
    IdleRounds() { wxTheApp->Bind(wxEVT_IDLE, &IdleRounds::OnIdle, this); }
    ~IdleRounds() { wxTheApp->Unbind(wxEVT_IDLE, &IdleRounds::OnIdle, this); }
    IdleRounds(const IdleRounds&) = delete;
    IdleRounds& operator=(const IdleRounds&) = delete;

    int count = 0;

private:
    void OnIdle(wxIdleEvent& event)
    {
        ++count;
        event.Skip();
    }
};

// The titles of the toolkit's top-level windows on the screen other than `except` (a log
// dialog of several messages is one; GTK's own message boxes are not among them).
std::vector<std::string> OtherWindowsOnScreen(const wxWindow* except)
{
    std::vector<std::string> titles;
    for (const wxWindow* window : wxTopLevelWindows) {
        if (window != except && window->IsShownOnScreen())
            titles.push_back(window->GetLabel().utf8_string());
    }
    return titles;
}

// Tracking with no video open (the file was no video) writes nothing and says so at once, with
// "Error writing" and that no video is open in a message box on top of everything, without a
// file question and without the face pipeline's "There is no image here"; once it is answered,
// the main window takes clicks again. The log's box used to open inside the message box and
// raise the main window over it: the message box went on waiting, unseen, and the window
// ignored every click.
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

    Person person(dialogs, steps);
    const auto readBox = [&](wxDialog*) {
        if (dialogs.Top()->message.rfind(track_export::kWriteFailedMessage, 0) == 0)
            apptest::KeepScreenshot(player, "tracking_without_video_error_writing.png");
    };

    // "Open Video Player" with a text file: a box says the video could not be opened.
    person.Click(f->openVideoButton);
    person.AnswerFileDialog(notVideo);
    person.AnswerBox(readBox);

    // Track: the box that comes is answered.
    person.Click(
        player->trackButton, [&] { return dialogs.Top() == nullptr && player->IsShownOnScreen(); }, 5000);
    person.AnswerBox(readBox, 60000);

    // Then the main window again: a real click on "Open Video Player" asks for a video.
    size_t seenBeforeClick = 0;
    bool clickTaken = false;
    steps.Add([] { return false; },
              [&](bool) {
                  seenBeforeClick = dialogs.seen.size();
                  ASSERT_TRUE(SendRealClickAt(CentreOnScreen(f->openVideoButton)));
              },
              500);
    steps.Add([&] { return dialogs.seen.size() > seenBeforeClick && person.FileDialogOnScreen(); },
              [&](bool late) {
                  clickTaken = !late;
                  if (!late)
                      person.EndFileDialog("");
              },
              3000);
    person.EndWhatIsLeftOpen();
    steps.Run();
    delete wxLog::SetActiveTarget(previousLog);

    SCOPED_TRACE(dialogs.List());
    // Two boxes, each on top in its turn: the failed open, then the tracking's refusal; no
    // file question for the tracking.
    const std::vector<std::string>& answeredBoxes = person.answeredBoxes;
    const std::vector<std::string>& unanswered = person.unanswered;
    const std::vector<std::string>& leftOpen = person.leftOpen;
    ASSERT_EQ(answeredBoxes.size(), 2u);
    EXPECT_NE(answeredBoxes[0].find("Could not open video:\n" + notVideo), std::string::npos) << answeredBoxes[0];
    EXPECT_EQ(answeredBoxes[1], std::string(track_export::kMessageCaption) + ": " + track_export::kWriteFailedMessage +
                                    ":\nNo video is open: there is nothing to track.");
    for (const ScreenDialogs::Entry& e : dialogs.seen)
        EXPECT_EQ(e.message.find("There is no image here"), std::string::npos) << e.message;
    const auto saveQuestions =
        std::count_if(dialogs.seen.begin(), dialogs.seen.end(), [](const ScreenDialogs::Entry& e) {
            return e.kind == "file" && e.message == track_export::kDialogMessage;
        });
    EXPECT_EQ(saveQuestions, 0);
    EXPECT_TRUE(unanswered.empty()) << "a click on its OK button did not reach the box (covered?): "
                                    << unanswered.front();
    EXPECT_TRUE(leftOpen.empty()) << "still waiting for an answer: " << leftOpen.front();
    EXPECT_TRUE(clickTaken) << "the main window ignored a real click on \"Open Video Player\"";
    EXPECT_FALSE(std::filesystem::exists(mdd));
    player->Close();
}

// What the screen shows of the player once a box is answered: the player on the screen, above
// the main window, its picture area black with "No video frame" (the main window, which fills
// the screen, shows none of its own there).
struct PlayerOnTop {
    bool shown = false;
    int playerPlace = -1, framePlace = -1;  // StackingPlace
    bool blackPicture = false;
};

PlayerOnTop LookAtPlayer(VideoPlayerDialog* player, MyFrame* frame, const std::string& screenshot)
{
    PlayerOnTop seen;
    seen.shown = player->IsShownOnScreen();
    seen.playerPlace = StackingPlace(player);
    seen.framePlace = StackingPlace(frame);
    const wxImage shot = apptest::KeepScreenshot(player, screenshot);
    // The lower half of the picture area, below the text.
    const wxRect canvas(player->canvas->GetScreenPosition() - player->GetScreenPosition(), player->canvas->GetSize());
    seen.blackPicture =
        AllPixelsAre(shot, wxRect(canvas.x, canvas.y + canvas.height / 2, canvas.width, canvas.height / 2), *wxBLACK);
    return seen;
}

// A file that is no video is told over the player, in a box that belongs to the player: once
// the box is answered, the player (empty, ready for another file) stays above the main window,
// also where the main window covers the whole screen, as it does on a screen of its own size.
// The refusal of tracking with no video belongs to the player as well. The failed open used to
// be told in a box of the main window, and once it was answered the main window came back over
// the player, which was gone from sight.
TEST(FailureDialogs, AVideoThatDoesNotOpenIsToldOverThePlayerWhichStaysOnTop)
{
    MainWindow window(wxGetDisplaySize());
    MyFrame* f = window.frame;
    f->Move(0, 0);
    window.Settle();
    VideoPlayerDialog* player = f->videoPlayer;
    ScratchFolder folder("player-on-top");
    const std::string notVideo = folder.File("notes.mp4");
    videotest::WriteText(notVideo, "not a video\n");
    wxLog* previousLog = InstallProgramLog();
    ScreenDialogs dialogs;
    Steps steps;
    Person person(dialogs, steps);

    // Each box while it is on the screen: whether it belongs to the player, lies over it and is
    // above it.
    struct BoxSeen {
        std::string text;
        bool belongsToPlayer = false, overPlayer = false, abovePlayer = false;
    };
    std::vector<BoxSeen> boxes;
    const auto readBox = [&](const std::string& screenshot) {
        return [&, screenshot](wxDialog* box) {
            BoxSeen seen;
            seen.text = dialogs.Find(box)->message;
            seen.belongsToPlayer = BelongsTo(box, player);
            seen.overPlayer = player->GetScreenRect().Contains(apptest::DialogButtonOnScreen(box, wxID_OK));
            seen.abovePlayer = StackingPlace(box) > StackingPlace(player);
            boxes.push_back(seen);
            if (!screenshot.empty())
                apptest::KeepScreenshot(player, screenshot);
        };
    };
    std::vector<PlayerOnTop> afterwards;
    const auto lookAtPlayer = [&](const std::string& screenshot) {
        steps.Add([] { return false; },
                  [&, screenshot](bool) { afterwards.push_back(LookAtPlayer(player, f, screenshot)); }, 500);
    };

    // "Open Video Player" with a text file.
    person.Click(f->openVideoButton);
    person.AnswerFileDialog(notVideo);
    person.AnswerBox(readBox("failed_open_box_over_the_player.png"));
    lookAtPlayer("player_after_failed_open.png");

    // Track with nothing open: its box.
    person.Click(
        player->trackButton, [&] { return dialogs.Top() == nullptr && player->IsShownOnScreen(); }, 5000);
    person.AnswerBox(readBox("tracking_without_video_box_over_the_player.png"), 60000);
    lookAtPlayer("player_after_tracking_without_video.png");

    // Another file that is no video, with the player up.
    person.Click(f->openVideoButton);
    person.AnswerFileDialog(notVideo);
    person.AnswerBox(readBox("second_failed_open_box_over_the_player.png"));
    lookAtPlayer("player_after_second_failed_open.png");
    person.EndWhatIsLeftOpen();
    steps.Run();
    delete wxLog::SetActiveTarget(previousLog);

    SCOPED_TRACE(dialogs.List());
    EXPECT_TRUE(person.unanswered.empty())
        << "a click on its OK button did not reach the box: " << person.unanswered.front();
    EXPECT_TRUE(person.leftOpen.empty()) << "still waiting for an answer: " << person.leftOpen.front();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_NE(boxes[0].text.find("Could not open video:\n" + notVideo), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[1].text,
              std::string(track_export::kWriteFailedMessage) + ":\nNo video is open: there is nothing to track.");
    EXPECT_NE(boxes[2].text.find("Could not open video:\n" + notVideo), std::string::npos) << boxes[2].text;
    for (const BoxSeen& box : boxes) {
        SCOPED_TRACE(box.text);
        EXPECT_TRUE(box.belongsToPlayer);
        EXPECT_TRUE(box.overPlayer);
        EXPECT_TRUE(box.abovePlayer);
    }
    ASSERT_EQ(afterwards.size(), 3u);
    for (size_t i = 0; i < afterwards.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "after the failed open" : i == 1 ? "after tracking" : "after the second failed open");
        EXPECT_TRUE(afterwards[i].shown);
        EXPECT_GE(afterwards[i].playerPlace, 0);
        EXPECT_GT(afterwards[i].playerPlace, afterwards[i].framePlace) << "the main window lies above the player";
        EXPECT_TRUE(afterwards[i].blackPicture) << "the screen does not show the player's picture area";
    }
    player->Close();
}

// An error logged while a message box of the window is up waits for the box's answer: however
// many times the event loops go idle meanwhile, no log box opens over the message box, which
// stays on top of the main window; once the message box is answered with a real click, the log
// box comes with the error and is answered in turn. The log box used to open inside the message
// box and raise the main window over it, and the person's clicks went astray.
TEST(FailureDialogs, AnErrorLoggedWhileAMessageBoxIsUpIsShownOnlyOnceTheBoxIsAnswered)
{
    MainWindow window;
    MyFrame* f = window.frame;
    wxLog* previousLog = InstallProgramLog();
    ScreenDialogs dialogs;
    Steps steps;
    Person person(dialogs, steps);
    IdleRounds idle;

    const std::string told = "Save Transformed Obj failed: the disk is full";
    const std::string error = "Face vertex 7 failed correlation (dist=3.5)";
    // Idle rounds after the error, each of which would have shown the log box without the wait.
    constexpr int kIdleRounds = 25;

    // The window tells a failure in its message box, called from its event loop as a command's
    // failure is.
    steps.Add([] { return true; },
              [&](bool) { f->CallAfter([f, told] { f->Tell(wxString::FromUTF8(told), "Message", wxICON_ERROR); }); },
              0);

    // Once the box is on the screen, an error is logged from its modal loop (this step's timer).
    wxDialog* messageBox = nullptr;
    size_t dialogsAtError = 0;
    int idleAtError = 0;
    steps.Add(
        [&] {
            const ScreenDialogs::Entry* top = dialogs.Top();
            return top && top->kind == "message" && !apptest::DialogButtonOnScreen(top->dialog, wxID_OK).IsEmpty();
        },
        [&](bool late) {
            ASSERT_FALSE(late) << "the message box did not come: " << dialogs.List();
            messageBox = dialogs.Top()->dialog;
            dialogsAtError = dialogs.seen.size();
            idleAtError = idle.count;
            wxLogError("%s", wxString::FromUTF8(error));
        },
        10000);

    // The loop goes idle again and again (woken at every tick), or a box comes over the message
    // box (then on the screen, for the screenshot).
    struct WhileUp {
        int idleRounds = 0;
        std::vector<std::string> boxes;          // dialogs run after the error
        std::vector<std::string> otherWindows;   // OtherWindowsOnScreen
        bool messageBoxOnTop = false;            // the most recent dialog still running
        bool messageBoxAboveMainWindow = false;  // StackingPlace
    } whileUp;
    steps.Add(
        [&] {
            wxWakeUpIdle();
            if (dialogs.seen.size() > dialogsAtError)
                return !apptest::DialogButtonOnScreen(dialogs.seen.back().dialog, wxID_OK).IsEmpty();
            return idle.count - idleAtError >= kIdleRounds;
        },
        [&](bool) {
            whileUp.idleRounds = idle.count - idleAtError;
            for (size_t i = dialogsAtError; i < dialogs.seen.size(); ++i)
                whileUp.boxes.push_back(dialogs.seen[i].title + ": " + dialogs.seen[i].message);
            whileUp.otherWindows = OtherWindowsOnScreen(f);
            whileUp.messageBoxOnTop = messageBox && dialogs.Top() && dialogs.Top()->dialog == messageBox;
            whileUp.messageBoxAboveMainWindow = messageBox && StackingPlace(messageBox) > StackingPlace(f);
            apptest::KeepScreenshot(f, "error_logged_while_a_message_box_is_up.png");
        },
        20000);

    // The message box answered with a real click on its OK button, then the box that comes.
    person.AnswerBox();
    person.AnswerBox([&](wxDialog*) { apptest::KeepScreenshot(f, "log_box_after_the_message_box.png"); });
    person.EndWhatIsLeftOpen();
    steps.Run();
    delete wxLog::SetActiveTarget(previousLog);

    SCOPED_TRACE(dialogs.List());
    // While the message box was up.
    EXPECT_TRUE(whileUp.boxes.empty()) << "a box opened over the message box after " << whileUp.idleRounds
                                       << " idle rounds: " << whileUp.boxes.front();
    if (whileUp.boxes.empty()) {
        EXPECT_GE(whileUp.idleRounds, kIdleRounds) << "the event loop did not go idle";
    }
    EXPECT_TRUE(whileUp.otherWindows.empty())
        << "a window came up over the message box: " << whileUp.otherWindows.front();
    EXPECT_TRUE(whileUp.messageBoxOnTop);
    EXPECT_TRUE(whileUp.messageBoxAboveMainWindow) << "the main window lies above the message box";
    // Afterwards: the message box answered first, then the log box with the error.
    const std::vector<std::string>& answered = person.answeredBoxes;
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[0], "Message: " + told);
    EXPECT_NE(answered[1].find(error), std::string::npos) << answered[1];
    EXPECT_EQ(dialogs.seen.size(), 2u);
    EXPECT_TRUE(person.unanswered.empty())
        << "a click on its OK button did not reach the box: " << person.unanswered.front();
    EXPECT_TRUE(person.leftOpen.empty()) << "still waiting for an answer: " << person.leftOpen.front();
}

}  // namespace
