// The settings with the real main window under Xvfb: the first start (no settings file) shows
// the configuration dialog before the main window and writes only after OK; the next start
// uses the stored colours; the Configuration command with Cancel, Escape and OK; F1 opens the
// About box and a click closes it. Dialogs are answered with real pointer and key input inside
// their modal loops, found through the toolkit's modal-dialog hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>

#include "app/colour_panel.h"
#include "app/config_dialog.h"
#include "app/my_frame.h"
#include "app/settings_file.h"
#include "tests/app/config_dialog_support.h"
#include "tests/support/file_bytes.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/theme.h"

namespace fs = std::filesystem;

namespace {

using apptest::ChooseScheme;

// Runs an event loop of its own until done() holds (or the time-out passes), with start()
// called first inside it. Keys that open a modal dialog must be handled by a running loop,
// not inside a yield, for the dialog's own loop to run its scripted answer.
bool RunLoopUntil(const std::function<void()>& start, const std::function<bool()>& done,
                  int timeoutMilliseconds = 10000)
{
    wxGUIEventLoop loop;
    const wxLongLong end = wxGetLocalTimeMillis() + timeoutMilliseconds;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Only this loop may end here: a modal loop inside it keeps running.
        if (wxEventLoopBase::GetActive() == &loop && (done() || wxGetLocalTimeMillis() > end))
            loop.Exit();
    });
    timer.Start(20);
    wxTheApp->CallAfter(start);
    loop.Run();
    timer.Stop();
    return done();
}

bool AnyMainWindowShown()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<MyFrame*>(window) && window->IsShown())
            return true;
    return false;
}

// Answers the modal dialogs of a test: for each dialog that starts, records its name and
// whether a main window was shown then, and runs the next scripted answer inside its loop.
class ModalScript : public wxModalDialogHook {
public:
    using Answer = std::function<void(wxDialog*)>;
    explicit ModalScript(std::vector<Answer> answers) : answers_(std::move(answers)) { Register(); }
    ~ModalScript() override { Unregister(); }

    std::vector<wxString> names;
    std::vector<bool> mainWindowShown;

protected:
    int Enter(wxDialog* dialog) override
    {
        names.push_back(dialog->GetName());
        mainWindowShown.push_back(AnyMainWindowShown());
        if (next_ < answers_.size()) {
            Answer answer = answers_[next_++];
            wxTheApp->CallAfter([dialog, answer] {
                WaitFor([dialog] { return dialog->IsShownOnScreen(); });
                Pump(150);
                answer(dialog);
            });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::vector<Answer> answers_;
    size_t next_ = 0;
};

MyConfigDialog* AsConfig(wxDialog* dialog)
{
    auto* config = dynamic_cast<MyConfigDialog*>(dialog);
    EXPECT_NE(config, nullptr) << dialog->GetName();
    return config;
}

// Each test starts without a settings file in the test program's settings folder
// (TESSAVANT_SETTINGS_DIR, app_test_environment.cpp) and from the default colours, and puts
// back the settings and the program's file.
class SettingsStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = CurrentSettings();
        const char* folder = std::getenv("TESSAVANT_SETTINGS_DIR");
        ASSERT_NE(folder, nullptr) << "the app tests' start sets TESSAVANT_SETTINGS_DIR";
        folder_ = folder;
        if (fs::exists(File()))
            savedFile_ = testsupport::ReadWholeFile(File());
        fs::remove(File());
        SetDefaultThemeColours();
        ApplySettings(CurrentSettings());
    }
    void TearDown() override
    {
        CloseFrame();
        ApplySettings(saved_);
        if (!folder_.empty()) {
            fs::remove(File());
            if (savedFile_)
                std::ofstream(File(), std::ios::binary) << *savedFile_;
        }
    }
    // Builds and shows the main window as start-up does.
    MyFrame* StartProgram()
    {
        frame = new MyFrame("Tessavant");
        frame->Show();
        WaitFor([this] { return frame->IsShownOnScreen(); });
        Pump(100);
        return frame;
    }
    void CloseFrame()
    {
        if (frame) {
            frame->Destroy();
            frame = nullptr;
            Pump(50);
        }
    }
    fs::path File() const { return folder_ / "wmE.ini"; }

    MyFrame* frame = nullptr;

private:
    SettingsValues saved_;
    fs::path folder_;
    std::optional<std::string> savedFile_;
};

}  // namespace

TEST_F(SettingsStart, FirstStartShowsTheDialogBeforeTheMainWindowAndCancelWritesNothing)
{
    {
        ModalScript script({[](wxDialog* d) { RealClick(AsConfig(d)->cancelButton, 10, 10); }});
        StartProgram();
        ASSERT_EQ(script.names.size(), 1u);
        EXPECT_EQ(script.names[0], "ConfigDialog");
        EXPECT_FALSE(script.mainWindowShown[0]);
    }
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(Cbg, wxColour(62, 62, 62));
    CloseFrame();

    // Without a file, the next start asks again.
    ModalScript again({[](wxDialog* d) {
        RealMoveTo(d, 200, 150);
        RealKey(WXK_ESCAPE);
    }});
    StartProgram();
    EXPECT_EQ(again.names.size(), 1u);
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(SettingsStart, FirstStartOkWritesTheFileAndTheNextStartUsesItsColours)
{
    {
        ModalScript script({[](wxDialog* d) {
            MyConfigDialog* config = AsConfig(d);
            ChooseScheme(config, 3);  // "Umbraedit bright"
            RealClick(config->okButton, 10, 10);
        }});
        StartProgram();
        ASSERT_EQ(script.names.size(), 1u);
        EXPECT_FALSE(script.mainWindowShown[0]);
    }
    ASSERT_TRUE(fs::exists(File()));
    EXPECT_EQ(testsupport::ReadWholeFile(File()), FormatSettingsText(CurrentSettings()));
    EXPECT_EQ(Cbg, SchemeColour(3, 1));
    EXPECT_EQ(COk, SchemeColour(3, 10));
    CloseFrame();

    // The next start reads the file: no dialog, the stored colours in the theme and on the
    // controls.
    SetDefaultThemeColours();
    ModalScript none({});
    StartProgram();
    EXPECT_TRUE(none.names.empty());
    EXPECT_EQ(Cbg, SchemeColour(3, 1));
    EXPECT_EQ(Cinputsel, SchemeColour(3, 4));
    // The controls are built in the stored colours.
    EXPECT_EQ(frame->sourceImagesLabel->GetBackgroundColour(), SchemeColour(3, 1));
    EXPECT_EQ(frame->sourceImagesLabel->GetForegroundColour(), SchemeColour(3, 0));
}

TEST_F(SettingsStart, ConfigurationCommandWritesOnlyAfterOk)
{
    std::ofstream(File(), std::ios::binary) << FormatSettingsText(CurrentSettings());
    const std::string before = testsupport::ReadWholeFile(File());
    StartProgram();
    auto configure = [this] {
        wxCommandEvent menu(wxEVT_MENU, idMenuConfiguration);
        frame->GetEventHandler()->ProcessEvent(menu);
    };
    // Cancel and Escape after choosing a scheme: nothing changes.
    {
        ModalScript script({[](wxDialog* d) {
                                ChooseScheme(AsConfig(d), 2);
                                RealClick(AsConfig(d)->cancelButton, 10, 10);
                            },
                            [](wxDialog* d) {
                                ChooseScheme(AsConfig(d), 2);
                                RealMoveTo(d, 200, 150);
                                RealKey(WXK_ESCAPE);
                            }});
        configure();
        configure();
        EXPECT_EQ(script.names.size(), 2u);
    }
    EXPECT_EQ(testsupport::ReadWholeFile(File()), before);
    EXPECT_EQ(Cbg, wxColour(62, 62, 62));

    // OK with the "old" scheme: the theme and the file take it.
    {
        ModalScript script({[](wxDialog* d) {
            ChooseScheme(AsConfig(d), 2);
            RealClick(AsConfig(d)->okButton, 10, 10);
        }});
        configure();
    }
    EXPECT_EQ(Cbg, SchemeColour(2, 1));
    EXPECT_EQ(testsupport::ReadWholeFile(File()), FormatSettingsText(CurrentSettings()));
    EXPECT_NE(testsupport::ReadWholeFile(File()), before);

    // Escape after that OK rewrites nothing.
    fs::remove(File());
    {
        ModalScript script({[](wxDialog* d) {
            RealMoveTo(d, 200, 150);
            RealKey(WXK_ESCAPE);
        }});
        configure();
    }
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(SettingsStart, F1OpensTheAboutBoxAndAClickClosesItFiveTimes)
{
    std::ofstream(File(), std::ios::binary) << FormatSettingsText(CurrentSettings());
    StartProgram();
    Pump(100);
    const size_t windowsBefore = wxTopLevelWindows.size();
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        bool answered = false;
        ModalScript script({[&](wxDialog* d) {
            EXPECT_EQ(d->GetName(), "About");
            EXPECT_EQ(d->GetClientSize(), wxSize(350, 450));
            RealClick(d, 175, 300);
            answered = true;
        }});
        EXPECT_TRUE(RunLoopUntil(
            [this] {
                RealMoveTo(frame, 640, 400);  // the keys go to the window under the pointer
                wxUIActionSimulator().Char(WXK_F1);
            },
            [&] { return answered; }));
        Pump(50);
        EXPECT_EQ(script.names.size(), 1u);
    }
    EXPECT_EQ(wxTopLevelWindows.size(), windowsBefore);
}
