// The configuration dialog with its colour panel and schemes, and the About box, run modally
// under Xvfb and driven with real pointer and key input. Screenshots of both are kept in the
// build folder (config_dialog_screenshot.png, about_box_screenshot.png).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <wx/uiaction.h>

#include "app/about_dialog.h"
#include "app/config_dialog.h"
#include "app/settings_file.h"
#include "tests/app/config_dialog_support.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/embedded_pictures.h"
#include "widgets/theme.h"

namespace {

using apptest::ChooseScheme;

// Runs steps inside the dialog's modal loop (where GTK's grab is in force) and returns the
// loop's result. The steps end the loop themselves, as the user would; if they do not, the
// loop is ended with -1.
int RunModal(wxDialog* dialog, const std::function<void()>& steps)
{
    dialog->CallAfter([dialog, steps] {
        WaitFor([dialog] { return dialog->IsShownOnScreen(); });
        Pump(150);
        steps();
        Pump(50);
        if (dialog->IsModal())
            dialog->EndModal(-1);
    });
    return dialog->ShowModal();
}

// Theme colours and settings are program-wide: every test starts from the defaults and puts
// back what it found.
class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = CurrentSettings();
        SetDefaultThemeColours();
        ::launchAtStartup = false;
        dialog = new MyConfigDialog(frame.get(), wxID_ANY, "Config");
    }
    void TearDown() override
    {
        dialog->Destroy();
        Pump(20);
        ApplySettings(saved_);
    }
    wxColour Swatch(int i) const { return dialog->colourPanel->swatches[i]->colour; }

    ScopedFrame frame;
    MyConfigDialog* dialog = nullptr;

private:
    SettingsValues saved_;
};

}  // namespace

TEST_F(ConfigDialogTest, LayoutAndScreenshot)
{
    wxRect okRect;
    wxRect cancelRect;
    wxSize client;
    wxImage shot;
    RunModal(dialog, [&] {
        client = dialog->GetClientSize();
        okRect = dialog->okButton->GetRect();
        cancelRect = dialog->cancelButton->GetRect();
        shot = CaptureWindow(dialog);
        dialog->EndModal(wxID_CANCEL);
    });
    const std::string path = std::string(TESSAVANT_BIN_DIR) + "/../config_dialog_screenshot.png";
    EXPECT_TRUE(SavePng(shot, path)) << path;

    // OK and Cancel sit in the lower right corner of the shown dialog, on one line.
    EXPECT_EQ(client, wxSize(450, 580));
    EXPECT_EQ(okRect.GetRight(), client.x - 40 + okRect.width - 1);
    EXPECT_EQ(okRect.GetPosition(), wxPoint(client.x - 40, client.y - okRect.height - 9));
    EXPECT_EQ(cancelRect.GetPosition(), wxPoint(client.x - 80, okRect.y));
    EXPECT_LE(okRect.GetRight(), client.x);
    EXPECT_LE(cancelRect.GetRight(), okRect.x);

    // No label runs into the swatch or control to its right.
    MyColorButCanvas* panel = dialog->colourPanel;
    const std::pair<wxWindow*, wxWindow*> neighbours[] = {
        {panel->windowLabel, panel->swatches[0]},   {panel->inputLabel, panel->swatches[2]},
        {panel->selectLabel, panel->swatches[4]},   {panel->element1Label, panel->swatches[5]},
        {panel->element2Label, panel->swatches[7]}, {panel->titleBarLabel, panel->swatches[9]},
        {panel->imageBgLabel, panel->swatches[10]},
    };
    for (const auto& [label, right] : neighbours)
        EXPECT_LT(label->GetRect().GetRight(), right->GetRect().GetLeft())
            << static_cast<wxStaticText*>(label)->GetLabel();
    EXPECT_LT(dialog->titleText->GetRect().GetRight(), dialog->switchButton->GetRect().GetLeft());
    EXPECT_LE(panel->swatches[4]->GetRect().GetRight(), panel->GetClientSize().x);

    // The screen shows the COk corner behind the buttons and Cbg elsewhere.
    ASSERT_TRUE(shot.IsOk());
    const wxPoint origin = dialog->ClientToScreen(wxPoint(0, 0)) - dialog->GetScreenPosition();
    EXPECT_LE(ColourDistance(PixelOf(shot, origin.x + client.x - 5, origin.y + client.y - 3), COk), 2);
    EXPECT_LE(ColourDistance(PixelOf(shot, origin.x + 200, origin.y + 150), Cbg), 2);
}

TEST_F(ConfigDialogTest, OkAppliesTheSwatchesAndCancelAndEscapeApplyNothing)
{
    // Cancel after choosing a scheme: nothing applied.
    int result = RunModal(dialog, [&] {
        ChooseScheme(dialog, 3);
        EXPECT_EQ(Swatch(1), SchemeColour(3, 1));
        RealClick(dialog->cancelButton, 10, 10);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(dialog->accepted, 0);
    EXPECT_EQ(Cbg, wxColour(62, 62, 62));

    // Shown again, the swatches show the theme again (the cancelled scheme does not come back)
    // and the chooser shows "Current".
    result = RunModal(dialog, [&] {
        EXPECT_EQ(Swatch(1), Cbg);
        EXPECT_EQ(dialog->colourPanel->schemeChooser->textBox->GetValue(), "Current");
        ChooseScheme(dialog, 3);
        RealClick(dialog->launchCheckbox, 30, 7);
        EXPECT_EQ(dialog->launchCheckbox->value, 1);
        RealClick(dialog->okButton, 10, 10);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog->accepted, 1);
    for (int i = 0; i < kSwatchCount; ++i)
        EXPECT_EQ(SwatchThemeColour(i), SchemeColour(3, i)) << "swatch " << i;
    EXPECT_EQ(Cbut, wxColour(158, 158, 158));
    EXPECT_EQ(COk, wxColour(130, 130, 130));
    EXPECT_TRUE(::launchAtStartup);

    // Escape after that OK: a cancel, with nothing applied and the flag cleared.
    result = RunModal(dialog, [&] {
        EXPECT_EQ(dialog->accepted, 0);
        ChooseScheme(dialog, 2);
        RealMoveTo(dialog, 200, 150);
        RealKey(WXK_ESCAPE);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(dialog->accepted, 0);
    EXPECT_EQ(Cbg, SchemeColour(3, 1));
}

TEST_F(ConfigDialogTest, SchemesChangeOnlyTheSwatches)
{
    RunModal(dialog, [&] {
        // "Umbraedit new" on the default theme changes nothing.
        ChooseScheme(dialog, 1);
        for (int i = 0; i < kSwatchCount; ++i)
            EXPECT_EQ(Swatch(i), SwatchThemeColour(i)) << "swatch " << i;
        ChooseScheme(dialog, 2);
        EXPECT_EQ(Swatch(1), wxColour(0, 0, 0));
        EXPECT_EQ(Swatch(3), wxColour(29, 29, 29));
        EXPECT_EQ(Cbg, wxColour(62, 62, 62));
        EXPECT_EQ(Cinputbg, wxColour(79, 79, 79));
        // "Current" puts the theme back into the swatches.
        ChooseScheme(dialog, 0);
        for (int i = 0; i < kSwatchCount; ++i)
            EXPECT_EQ(Swatch(i), SwatchThemeColour(i)) << "swatch " << i;
        EXPECT_EQ(dialog->colourPanel->schemeChooser->chosenIndex, 0);
        dialog->EndModal(wxID_CANCEL);
    });
}

TEST_F(ConfigDialogTest, KeyboardPressesOkAndCancel)
{
    int result = RunModal(dialog, [&] {
        RealMoveTo(dialog, 200, 150);
        dialog->okButton->SetFocus();
        WaitFor([&] { return wxWindow::FindFocus() == dialog->okButton; });
        RealKey(WXK_RETURN);
    });
    EXPECT_EQ(result, wxID_OK);
    result = RunModal(dialog, [&] {
        RealMoveTo(dialog, 200, 150);
        dialog->cancelButton->SetFocus();
        WaitFor([&] { return wxWindow::FindFocus() == dialog->cancelButton; });
        RealKey(WXK_SPACE);
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

TEST(AboutBox, ShowsItsPictureAndCreditsAndAClickClosesIt)
{
    ScopedFrame frame;
    const size_t windowsBefore = wxTopLevelWindows.size();
    wxImage shot;
    for (int cycle = 0; cycle < 5; ++cycle) {
        bool shown = false;
        frame->CallAfter([&] {
            wxDialog* about = nullptr;
            WaitFor([&] {
                for (wxWindow* w : wxTopLevelWindows)
                    if (w->GetName() == "About" && w->IsShownOnScreen())
                        about = static_cast<wxDialog*>(w);
                return about != nullptr;
            });
            ASSERT_NE(about, nullptr);
            shown = true;
            EXPECT_EQ(about->GetClientSize(), wxSize(350, 450));
            EXPECT_EQ(about->GetTitle(), "About Tessavant");
            EXPECT_TRUE(about->HasFlag(wxSTAY_ON_TOP));
            EXPECT_FALSE(about->HasFlag(wxCAPTION));
            if (cycle == 0) {
                Pump(100);
                shot = CaptureWindow(about);
            }
            RealClick(about, 175, 60);
        });
        ShowAboutBox(frame.get());
        EXPECT_TRUE(shown);
        Pump(30);
    }
    EXPECT_EQ(wxTopLevelWindows.size(), windowsBefore);

    const std::string path = std::string(TESSAVANT_BIN_DIR) + "/../about_box_screenshot.png";
    ASSERT_TRUE(shot.IsOk());
    EXPECT_TRUE(SavePng(shot, path)) << path;
    // The picture is on the screen, and dark credit text lies over its light band.
    const wxImage picture = EmbeddedBitmap("copyright").ConvertToImage();
    EXPECT_LE(ColourDistance(PixelOf(shot, 340, 440), PixelOf(picture, 340, 440)), 3);
    EXPECT_TRUE(AnyPixelNear(shot, wxRect(10, 156, 300, 20), wxColour(20, 20, 20), 40));
    EXPECT_TRUE(AnyPixelNear(shot, wxRect(10, 400, 300, 26), wxColour(250, 250, 250), 40));
}
