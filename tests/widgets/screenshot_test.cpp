// A window that shows every skinned control the way the program uses them, photographed from
// the screen into <build>/widgets_screenshot.png (a test artefact, not committed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/filename.h>
#include <wx/stattext.h>

#include <FreeImage.h>
#undef _WINDOWS_

#include "core/source_image.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/apply_button.h"
#include "widgets/check_box.h"
#include "widgets/colour_button.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/popup_chooser.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"
#include "widgets/value_slider.h"

namespace {

// The paths are tried in order; any path that does not exist or fails to load is skipped, and once
// two photographs are accepted the rest are ignored, so the strip shows zero, one or two rows
// depending on the machine.
const char* const photographs[] = {
    "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png",
    "/usr/share/matplotlib/sample_data/grace_hopper.jpg",
    "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
};

wxStaticText* SectionLabel(wxWindow* parent, const wxString& text, const wxPoint& pos)
{
    // The parent window owns the label, so callers may ignore the returned pointer; the 9-point
    // sans font and the Cfg on Cbg colours give every section heading the same look.
    auto* label = new wxStaticText(parent, wxID_ANY, text, pos, wxDefaultSize, wxBORDER_NONE, "staticText");
    label->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    label->SetForegroundColour(Cfg);
    label->SetBackgroundColour(Cbg);
    return label;
}

MySliderNew* BrushSlider(wxWindow* parent, int id, const wxPoint& pos, double range, double start)
{
    // Callers pass the start value in the same units as range: Radius starts at 50 of 200, Opacity
    // at 1 of 1, and the two right-column sliders at 2048 of 10000.
    auto* slider = new MySliderNew(parent, id, wxNullBitmap, 4096, 50, pos, wxSize(200, 15), wxBORDER_NONE,
                                   wxDefaultValidator, "button");
    slider->SetBackgroundColour(Cinputbg);
    slider->range = range;
    slider->SetValue(start);
    return slider;
}

MyXIcns* CommandButton(wxWindow* parent, int id, const wxString& text, const wxPoint& pos)
{
    // Every command button shares the filebutton_mo skin, the 200x17 size and Cinputfg text on
    // Cbg; the pointer is returned so the test can keep one to hover later.
    auto* button = new MyXIcns(parent, id, Skin(skinBitmaps.filebutton_mo), text, pos, wxSize(200, 17), wxBORDER_NONE,
                               wxDefaultValidator, "button");
    button->SetForegroundColour(Cinputfg);
    button->SetBackgroundColour(Cbg);
    return button;
}

// One image row as the main window builds it.
void AddRow(MyImageScroll* strip, SourceImage* image, int index)
{
    // Rows are stacked imageRowHeight apart, so row 1 starts at imageRowHeight; inside a row the
    // thumbnail sits at (5, y+5), the three check boxes at y+140 and the remove button at x 145.
    const int y = index * imageRowHeight;
    image->thumbnailButton = new wxBitmapButton(strip, wxID_ANY, ThumbnailToBitmap(image->thumbnail), wxPoint(5, y + 5),
                                                wxSize(128, 128), wxBORDER_NONE);
    const wxBitmap noBox;
    const char* labels[] = {"OBJ", "TXT", "BLEND"};
    // Addresses of the image's own switch members let the loop store each new box; their order
    // matches labels, so OBJ and TXT start on (value 1) and BLEND starts off.
    MyCheckbox** switches[] = {&image->objSwitch, &image->txtSwitch, &image->blendSwitch};
    for (int k = 0; k < 3; ++k) {
        auto* box = new MyCheckbox(strip, wxID_ANY, noBox, labels[k], wxPoint(5 + 50 * k, y + 140), wxSize(15, 15),
                                   wxBORDER_NONE | 0x40, wxDefaultValidator, "button");
        box->value = k < 2 ? 1 : 0;
        box->SetForegroundColour(Cinputfg);
        box->SetBackgroundColour(Cinputbg);
        *switches[k] = box;
    }
    // The remove button is stored on the image, like the thumbnail and switches, so every control
    // of a row is reachable from its SourceImage.
    image->removeButton = new wxBitmapButton(strip, wxID_ANY, Skin(skinBitmaps.but_minus), wxPoint(145, y + 5),
                                             wxSize(15, 15), wxBORDER_NONE);
    image->removeButton->SetForegroundColour(Cinputfg);
    image->removeButton->SetBackgroundColour(Cinputbg);
}

}  // namespace

TEST(Screenshot, AllControlsInOneWindow)
{
    // At 1180x640 the frame is wide enough for the right column at x 930 plus its 200-pixel
    // controls.
    ScopedFrame frame(wxSize(1180, 640));
    wxWindow* w = frame.get();
    std::vector<SourceImage*> rows;

    // Left: result preview, "Source Images", the strip with real photographs.
    auto* result = new MyResultButton(w, 215, wxEmptyString, wxPoint(10, 25), wxSize(160, 160), wxBORDER_NONE,
                                      wxDefaultValidator, "button");
    result->SetForegroundColour(Cfg);
    result->SetBackgroundColour(Cbg);
    // Only the first accepted photograph is also handed to the result preview, scaled to fit
    // 150x150.
    int loaded = 0;
    for (const char* path : photographs) {
        if (!wxFileName::FileExists(path) || loaded == 2)
            continue;
        auto* image = new SourceImage;
        image->LoadFile(path, -1, -1);
        // A failed load is reported through the loaded flag rather than an exception; such an
        // image is deleted at once, so rows holds only usable images, which the test deletes at
        // the end.
        if (!image->loaded) {
            delete image;
            continue;
        }
        if (loaded == 0) {
            EXPECT_TRUE(result->SetImage(image->source, 150, 150));
        }
        rows.push_back(image);
        ++loaded;
    }
    // With selected set, the preview draws its selected frame, which the pixel check at (12, 100)
    // expects in Cinputsel.
    result->selected = 1;
    SectionLabel(w, "Source Images", wxPoint(10, 205));
    auto* strip = new MyImageScroll(w, wxID_ANY, wxPoint(10, 225), wxSize(200, 400), wxBORDER_NONE);
    // The strip keeps a pointer to rows, not a copy, so the rows added below are the ones it
    // colours and lays out.
    strip->images = &rows;
    for (size_t i = 0; i < rows.size(); ++i)
        AddRow(strip, rows[i], static_cast<int>(i));
    // The add button goes just below the last row: with two rows it lands at 2 * imageRowHeight +
    // 2, with none at 2.
    strip->addButton->Move(0, static_cast<int>(rows.size()) * imageRowHeight + 2);
    // Row 0 is selected and the colours refreshed so it is drawn highlighted; the later check at
    // (12, 300) falls 75 pixels into that row, because the strip starts at y 225.
    strip->selectedRow = 0;
    strip->UpdateRowColours();

    // Middle: the brush row over the (here empty) 3D view.
    auto* view = new wxWindow(w, wxID_ANY, wxPoint(230, 25), wxSize(680, 600));
    view->SetBackgroundColour(CE1bg);
    SectionLabel(w, "Radius", wxPoint(230, 5));
    BrushSlider(w, 213, wxPoint(290, 5), 200, 50);
    SectionLabel(w, "Opacity", wxPoint(550, 5));
    BrushSlider(w, 214, wxPoint(610, 5), 1, 1);

    // Right column.
    const int X = 930;
    SectionLabel(w, "Project Texture Size", wxPoint(X, 25));
    const wxString sizes[] = {"512x512", "1024x1024", "2048x2048", "4096x4096", "8192x8192"};
    // The 5 is the number of entries in sizes.
    auto* sizeChooser =
        new MyPopupNew(w, 209, wxNullBitmap, 0, 8, 5, sizes, wxPoint(X, 45), wxSize(200, 15), wxBORDER_NONE | 0x40);
    sizeChooser->SetBackgroundColour(Cinputbg);
    BrushSlider(w, wxID_ANY, wxPoint(X, 62), 10000, 2048);
    BrushSlider(w, wxID_ANY, wxPoint(X, 79), 10000, 2048);
    CommandButton(w, 219, "Open Video Player", wxPoint(X, 109));
    SectionLabel(w, "Process individual Images", wxPoint(X, 139));
    MyXIcns* hovered = CommandButton(w, 208, "Match Current", wxPoint(X, 159));
    CommandButton(w, 217, "Match All", wxPoint(X, 179));
    CommandButton(w, 211, "Regenerate Texture", wxPoint(X, 199));
    CommandButton(w, 212, "Save Individual Object", wxPoint(X, 229));
    SectionLabel(w, "Process Merge", wxPoint(X, 259));
    CommandButton(w, 210, "Calculate Merge", wxPoint(X, 279));
    SectionLabel(w, "Export", wxPoint(X, 309));
    const wxString bodies[] = {"female_body.obj", "male_body.obj", "head_only.obj"};
    // The 3 is the number of entries in bodies; this chooser is the one opened by the pointer
    // below.
    auto* bodyChooser = new MyPopupNew(w, wxID_ANY, wxNullBitmap, 0, 8, 3, bodies, wxPoint(X, 329), wxSize(200, 15),
                                       wxBORDER_NONE | 0x40);
    bodyChooser->SetBackgroundColour(Cinputbg);
    CommandButton(w, 218, "Save Transformed Obj", wxPoint(X, 349));

    // Video player buttons.
    const wxBitmap* playerSkins[] = {skinBitmaps.vp_play,  skinBitmaps.vp_stop, skinBitmaps.vp_stepm,
                                     skinBitmaps.vp_stepp, skinBitmaps.vp_snap, skinBitmaps.vp_track};
    // The six player skins are laid out in a row, 30 pixels apart, each on a 25x25 button.
    for (int k = 0; k < 6; ++k) {
        auto* b = new MyXIcns(w, wxID_ANY, Skin(playerSkins[k]), wxEmptyString, wxPoint(X + k * 30, 389),
                              wxSize(25, 25), wxBORDER_NONE);
        b->SetBackgroundColour(Cbg);
    }

    // Configuration dialog controls: switch, check box, colour swatches, scheme chooser, OK/Cancel.
    SectionLabel(w, "Configuration", wxPoint(X, 429));
    auto* sw = new ApplySwitchButton(w, 349, Skin(skinBitmaps.no1), Skin(skinBitmaps.no1_mo), wxPoint(X + 110, 430),
                                     wxSize(15, 15), wxBORDER_NONE);
    sw->SetBackgroundColour(Cbg);
    auto* launch = new MyCheckbox(w, 306, wxBitmap(), "Launch Browser at Startup", wxPoint(X, 452), wxSize(48, 15),
                                  wxBORDER_NONE, wxDefaultValidator, "button");
    launch->SetBackgroundColour(Cinputbg);
    launch->value = 1;
    const wxColour* theme[] = {&Cfg,   &Cbg,   &Cinputfg, &Cinputbg, &Cinputsel, &CE1fg,
                               &CE1bg, &CE2fg, &CE2bg,    &Cbut,     &COk};
    // One swatch per theme colour, eleven in all, with ids 337 to 347 and 20 pixels between them.
    for (int k = 0; k < 11; ++k) {
        auto* swatch = new MyColorButton(w, 337 + k, theme[k]->Red(), theme[k]->Green(), theme[k]->Blue(), 0,
                                         wxPoint(X + k * 20, 477), wxSize(15, 15), wxBORDER_NONE);
        swatch->SetBackgroundColour(Cbg);
    }
    const wxString schemes[] = {"Dark", "Darker", "Light", "Custom"};
    auto* scheme = new MyPopup(w, 348, wxNullBitmap, 0, 8, 4, schemes, wxPoint(X, 502), wxSize(200, 15), wxBORDER_NONE);
    scheme->SetBackgroundColour(Cinputbg);
    // OK and Cancel are children of this COk plate, so their positions (20, 6) and (60, 6) are
    // relative to the plate, not to the frame.
    auto* dialogPlate = new wxWindow(w, wxID_ANY, wxPoint(X + 100, 530), wxSize(100, 34));
    dialogPlate->SetBackgroundColour(COk);
    auto* cancel = new ApplyButton(dialogPlate, 305, Skin(skinBitmaps.butcancel), Skin(skinBitmaps.butcancel_mo), 0,
                                   wxPoint(20, 6), wxDefaultSize, wxBORDER_NONE);
    cancel->SetBackgroundColour(COk);
    auto* ok = new ApplyButton(dialogPlate, 304, Skin(skinBitmaps.butok), Skin(skinBitmaps.butok_mo), 0, wxPoint(60, 6),
                               wxDefaultSize, wxBORDER_NONE);
    ok->SetBackgroundColour(COk);

    // Pending events are processed first so the frame is on screen and painted before the real
    // pointer is moved over it.
    Pump(200);
    // Hover one command button, open the body-model list with row 1 under the pointer.
    RealMoveTo(hovered, 60, 8);
    EXPECT_EQ(hovered->hover, 1);
    RealMoveTo(bodyChooser, 50, 7);
    RealLeftDown();
    RealLeftUp();
    // This is an assertion because the pixel check on the hovered list row means nothing unless
    // the list is open.
    ASSERT_TRUE(bodyChooser->listWindow->IsShown());
    // 38 pixels below the chooser's top is row 1 of the open list, the same spot later read at (X
    // + 150, 329 + 38).
    RealMoveTo(bodyChooser, 50, 38);

    // The capture covers the whole frame including its decorations; cropping by the offset of the
    // client origin from the frame origin makes shot coordinates equal to the control positions
    // used above.
    const wxRect frameRect = frame->GetScreenRect();
    const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
    wxImage shot = CaptureWindow(frame.get());
    shot = shot.GetSubImage(wxRect(client.GetPosition() - frameRect.GetPosition(), client.GetSize()));
    // The picture is written one directory above the test binary's directory.
    const std::string path = std::string(TESSAVANT_BIN_DIR) + "/../widgets_screenshot.png";
    EXPECT_TRUE(SavePng(shot, path)) << path;

    // The drawn state is on the screen: selected result frame, highlighted strip row, open
    // list with its hovered row, and a check box in its "on" skin.
    EXPECT_EQ(PixelOf(shot, 12, 100), Cinputsel);
    if (!rows.empty()) {
        EXPECT_EQ(PixelOf(shot, 12, 300), Cinputsel);
    }
    EXPECT_EQ(PixelOf(shot, X + 150, 329 + 38), Cinputsel);
    // The check box's 15x15 area must contain a pixel within 20 of (240, 170, 30), the default
    // Cinputsel, which its "on" skin shows.
    EXPECT_TRUE(AnyPixelNear(shot, wxRect(X, 452, 15, 15), wxColour(240, 170, 30), 20));

    // The list is hidden and the images deleted here because rows holds raw pointers that the
    // strip does not free.
    bodyChooser->listWindow->Hide();
    for (SourceImage* image : rows)
        delete image;
}
