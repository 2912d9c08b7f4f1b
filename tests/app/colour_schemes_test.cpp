// Text is readable in every colour scheme: the start-up colours ("Current" at a first start)
// and the three schemes of the configuration dialog, each as the settings file hands it to the
// real main window. Every text the window, its menu bar, its controls (also hovered, on the
// highlighted row and in an open drop-down list), the configuration dialog and the video player
// show stands out from what it is drawn on by the WCAG 2 contrast 4.5 at least. The colours are
// those the controls draw with; the menu bar's are read off the screen (closed, and with a menu
// open), since GTK draws it. Each scheme's window, dialog and open list are kept as screenshots
// (<build>/test-artifacts/app/scheme_<n>_*.png). ContrastRatio and ReadableOn themselves on a
// table of colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/colour_panel.h"
#include "app/config_dialog.h"
#include "app/settings_file.h"
#include "app/settings_text.h"
#include "tests/app/main_window_support.h"
#include "video/player/video_player_dialog.h"
#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/popup_chooser.h"
#include "widgets/theme.h"

namespace {

using apptest::KeepScreenshot;
using apptest::MainWindow;

// The settings file of the test program holds the theme colours of `scheme` (0: the start-up
// colours; 1 ... 3: the chooser's "Umbraedit new", "Umbraedit old", "Umbraedit bright") while
// it lives, and the start-up colours again afterwards.
class SchemeInSettingsFile {
public:
    explicit SchemeInSettingsFile(int scheme)
    {
        SetDefaultThemeColours();
        for (int i = 0; scheme > 0 && i < kSwatchCount; ++i)
            SwatchThemeColour(i) = SchemeColour(scheme, i);
        Write();
    }
    ~SchemeInSettingsFile()
    {
        SetDefaultThemeColours();
        Write();
    }

private:
    static void Write()
    {
        const char* folder = std::getenv("TESSAVANT_SETTINGS_DIR");
        ASSERT_NE(folder, nullptr);
        std::ofstream(std::string(folder) + "/wmE.ini", std::ios::binary) << FormatSettingsText(CurrentSettings());
    }
};

std::string Describe(const wxColour& c)
{
    std::ostringstream text;
    text << "(" << int(c.Red()) << ", " << int(c.Green()) << ", " << int(c.Blue()) << ")";
    return text.str();
}

// Every text of one scheme: what it is, its colour and what it is drawn on.
struct TextPair {
    std::string what;
    wxColour text, background;
};

// The text pairs of `top` and every window inside it, with the colours the controls draw with.
void CollectTexts(wxWindow* top, const std::string& where, std::vector<TextPair>& pairs)
{
    std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
        const std::string name = where + " " + wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " \"" +
                                 w->GetLabel().utf8_string() + "\"";
        if (auto* button = dynamic_cast<MyXIcns*>(w)) {
            if (!button->label.empty()) {
                const int hover = button->hover;
                for (int h : {0, 1}) {
                    button->hover = h;
                    pairs.push_back({name + (h ? " hovered" : ""), button->LabelColour(), Cinputbg});
                }
                button->hover = hover;
            }
        } else if (auto* box = dynamic_cast<MyCheckbox*>(w)) {
            const int hover = box->hover;
            const std::string label = where + " check box \"" + box->labelText->GetLabel().utf8_string() + "\"";
            pairs.push_back({label, box->labelText->GetForegroundColour(), box->labelText->GetBackgroundColour()});
            box->hover = 1;
            pairs.push_back({label + " hovered", box->LabelTextColour(), box->labelText->GetBackgroundColour()});
            box->hover = hover;
            return;  // its label is counted here
        } else if (auto* chooser = dynamic_cast<DropDownChooser*>(w)) {
            pairs.push_back(
                {name + " box", chooser->textBox->GetForegroundColour(), chooser->textBox->GetBackgroundColour()});
            if (dynamic_cast<MyPopup*>(chooser))
                pairs.push_back({name + " box hovered", chooser->BoxTextColour(true), chooser->textBackground});
            pairs.push_back({name + " list, chosen item", MyPopupDialog::TopBandTextColour(), Cinputbg});
            pairs.push_back({name + " list, item", MyPopupDialog::ItemTextColour(false), Cinputbg});
            pairs.push_back({name + " list, hovered item", MyPopupDialog::ItemTextColour(true), Cinputsel});
            return;  // its text box is counted here
        } else if (dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxGenericStaticText*>(w) ||
                   dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxSlider*>(w)) {
            pairs.push_back({name, w->GetForegroundColour(), w->GetBackgroundColour()});
        }
        for (wxWindow* child : w->GetChildren())
            visit(child);
    };
    visit(top);
}

// What the screen shows of a bar of text drawn by someone else (GTK): its most common colour is
// the background, and its text colour is the shown colour that differs most from it (the full
// colour of the glyphs' stems; edges are blends towards the background).
TextPair ReadOffTheScreen(const wxImage& shot, const std::string& what)
{
    std::map<unsigned long, int> counts;
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x)
            ++counts[(unsigned long)(shot.GetRed(x, y)) << 16 | shot.GetGreen(x, y) << 8 | shot.GetBlue(x, y)];
    unsigned long common = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts) {
        if (n > most) {
            most = n;
            common = rgb;
        }
    }
    const wxColour background((common >> 16) & 0xff, (common >> 8) & 0xff, common & 0xff);
    wxColour text = background;
    for (const auto& [rgb, n] : counts) {
        const wxColour c((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
        if (ContrastRatio(c, background) > ContrastRatio(text, background))
            text = c;
    }
    return {what, text, background};
}

TEST(ColourSchemes, ContrastAndReadableColoursOfATableOfColours)
{
    EXPECT_NEAR(ContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(wxColour(118, 118, 118), *wxWHITE), 4.54, 0.01);
    EXPECT_NEAR(ContrastRatio(wxColour(228, 228, 228), wxColour(192, 192, 192)), 1.43, 0.01);
    struct Case {
        wxColour text, background;
        bool kept;
    };
    const Case cases[] = {
        {wxColour(230, 230, 230), wxColour(79, 79, 79), true},      // readable already: kept
        {wxColour(240, 170, 30), wxColour(79, 79, 79), false},      // an accent a little too dark
        {wxColour(104, 121, 166), wxColour(192, 192, 192), false},  // an accent too light
        {wxColour(230, 230, 230), wxColour(240, 170, 30), false},   // light text on the accent
        {wxColour(128, 128, 128), wxColour(118, 118, 118), false},  // the middle: far to go
        {wxColour(228, 228, 228), wxColour(192, 192, 192), false},  // GTK's light text on grey
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.text) + " on " + Describe(c.background));
        const wxColour readable = ReadableOn(c.text, c.background);
        EXPECT_GE(ContrastRatio(readable, c.background), kReadableContrast);
        EXPECT_EQ(readable == c.text, c.kept);
        if (c.kept)
            continue;
        // Only as far as needed: one level less of the same step would not do.
        const bool darker =
            readable.Red() <= c.text.Red() && readable.Green() <= c.text.Green() && readable.Blue() <= c.text.Blue();
        const auto back = [&](unsigned char now, unsigned char was) {
            return static_cast<unsigned char>(now == was ? now : darker ? now + 1 : now - 1);
        };
        const wxColour lessOfIt(back(readable.Red(), c.text.Red()), back(readable.Green(), c.text.Green()),
                                back(readable.Blue(), c.text.Blue()));
        EXPECT_LT(ContrastRatio(lessOfIt, c.background), kReadableContrast) << Describe(readable);
    }
}

TEST(ColourSchemes, EveryTextIsReadableInEveryScheme)
{
    const char* names[] = {"start-up colours", "Umbraedit new", "Umbraedit old", "Umbraedit bright"};
    for (int scheme = 0; scheme < 4; ++scheme) {
        SCOPED_TRACE(names[scheme]);
        const SchemeInSettingsFile settings(scheme);
        MainWindow window;
        MyFrame* f = window.frame;
        f->SetPosition(wxPoint(0, 0));
        window.Settle();
        ASSERT_EQ(Cinputbg, scheme == 0 ? wxColour(79, 79, 79) : SchemeColour(scheme, 3)) << "the scheme was read";

        // Two rows, the first highlighted.
        apptest::PutMatchedImageWithoutModels(f);
        apptest::PutMatchedImageWithoutModels(f);
        MainWindow::ClickControl(sourceImages[0]->thumbnailButton);
        window.Settle();
        RealMoveTo(f, f->GetClientSize().x - 10, f->GetClientSize().y - 10);

        std::vector<TextPair> pairs;
        CollectTexts(f, "window", pairs);
        CollectTexts(f->configDialog, "configuration", pairs);
        CollectTexts(f->videoPlayer, "player", pairs);
        const std::string prefix = "scheme_" + std::to_string(scheme);
        KeepScreenshot(f, prefix + "_window.png");
        wxMenuBar* bar = f->GetMenuBar();
        ASSERT_NE(bar, nullptr);
        pairs.push_back(ReadOffTheScreen(CaptureWindow(bar), "menu bar"));
        // The File menu open: its title (the bar's first 40 pixels) in the colour of an open
        // menu's title.
        RealClick(bar, 19, 12);
        Pump(400);
        const wxImage open = CaptureWindow(bar);
        pairs.push_back(ReadOffTheScreen(open.GetSubImage(wxRect(0, 0, 40, open.GetHeight())), "menu bar, File open"));
        KeepScreenshot(f, prefix + "_menu_open.png");
        RealKey(WXK_ESCAPE);
        window.Settle();

        // The texture-size list open, its pointer on an item.
        MyPopupNew* sizes = f->textureSizeChooser;
        RealClick(sizes, 40, 7);
        window.Settle();
        if (sizes->listWindow->IsShown()) {
            RealMoveTo(sizes->listWindow, 40, sizes->listWindow->RowPitch() + 20);
            window.Settle();
            KeepScreenshot(f, prefix + "_list_open.png");
            RealKey(WXK_ESCAPE);
            sizes->listWindow->Hide();
        } else {
            ADD_FAILURE() << "the list did not open";
        }

        // The configuration dialog as the menu shows it.
        MyConfigDialog* dialog = f->configDialog;
        dialog->SetPosition(wxPoint(0, 0));
        dialog->Show();
        window.Settle();
        KeepScreenshot(dialog, prefix + "_configuration.png");
        dialog->Hide();

        for (const TextPair& p : pairs) {
            EXPECT_GE(ContrastRatio(p.text, p.background), kReadableContrast)
                << p.what << ": " << Describe(p.text) << " on " << Describe(p.background);
        }
        EXPECT_GT(pairs.size(), 40u);
    }
}

}  // namespace
