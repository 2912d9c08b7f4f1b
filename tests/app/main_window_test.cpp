// The real main window without photographs: a quiet start, the fixed layout at the smallest
// size and at 1600 x 1000, readable slider values, the menus, image rows added through the
// file dialog and by drops and scrolled with the strip, the table of row removals (the strip's
// virtual height and highlight follow them, scrolled or not), every command with no image, and
// the video player opened from the window with its snapshots becoming image rows.
#include <gtest/gtest.h>

#include <algorithm>

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "commands/save_individual_object.h"
#include "tests/app/main_window_support.h"
#include "tests/support/log_catcher.h"
#include "tests/commands/track_support.h"
#include "tests/video/video_test_support.h"
#include "video/player/video_player_dialog.h"
#include "widgets/check_box.h"
#include "widgets/control_conventions.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/popup_chooser.h"
#include "view3d/gl_canvas.h"
#include "widgets/theme.h"
#include "widgets/value_slider.h"

namespace {

using apptest::DialogAnswers;
using apptest::ExpectRowAt;
using apptest::ExpectRowsPlaced;
using apptest::ExpectStripShows;
using apptest::MainWindow;
using apptest::ScratchFolder;
using apptest::ShownWhole;
using apptest::StripScroll;
namespace fs = std::filesystem;

wxPoint At(const wxWindow* w)
{
    return w->GetPosition();
}

TEST(MainWindow, StartsWithoutALogRecordAndWithTheTextureSizeTheSlidersHold)
{
    testsupport::LogCatcher log;
    const wxLogLevel level = wxLog::GetLogLevel();
    wxLog::SetLogLevel(wxLOG_Max);  // debug records too
    {
        MainWindow window;
        wxLog::FlushActive();
        EXPECT_EQ(log.All(), "");
        EXPECT_EQ(window.frame->textureSizeChooser->textBox->GetValue(), "2048x2048");
        EXPECT_EQ(window.frame->textureSizeSlider->value, 2048);
        EXPECT_EQ(window.frame->textureSizeSlider2->value, 2048);
        EXPECT_EQ(window.frame->radiusSlider->value, 50);
        EXPECT_EQ(window.frame->opacitySlider->value, 1);
        EXPECT_EQ(window.frame->GetTitle(), "Tessavant");
    }
    wxLog::SetLogLevel(level);
}

// Positions of Part of the layout, client pixels, for a client size.
void ExpectLayout(const MyFrame* f)
{
    const wxSize client = f->GetClientSize();
    SCOPED_TRACE(testing::Message() << "client " << client.x << " x " << client.y);
    EXPECT_EQ(At(f->resultButton), wxPoint(10, 25));
    EXPECT_EQ(At(f->sourceImagesLabel), wxPoint(10, 205));
    EXPECT_EQ(f->imageStrip->GetRect(), wxRect(10, 225, 200, client.y - 245));
    EXPECT_EQ(f->glCanvas->GetRect(), wxRect(230, 25, client.x - 500, client.y - 45));
    // The 3D view and the strip end 20 pixels above the bottom.
    EXPECT_EQ(f->glCanvas->GetRect().GetBottom() + 1, client.y - 20);

    EXPECT_EQ(At(f->radiusLabel), wxPoint(230, 5));
    EXPECT_EQ(At(f->radiusSlider), wxPoint(f->radiusLabel->GetRect().GetRight() + 21, 5));
    EXPECT_EQ(At(f->opacityLabel), wxPoint(f->radiusSlider->GetRect().GetRight() + 61, 5));
    EXPECT_EQ(At(f->opacitySlider), wxPoint(f->opacityLabel->GetRect().GetRight() + 21, 5));

    const int x = client.x - 250;
    const std::vector<std::pair<const wxWindow*, int>> column = {
        {f->textureSizeLabel, 25},      {f->textureSizeChooser, 45}, {f->textureSizeSlider, 62},
        {f->textureSizeSlider2, 79},    {f->openVideoButton, 109},   {f->individualLabel, 209},
        {f->matchCurrentButton, 229},   {f->matchAllButton, 249},    {f->regenerateButton, 269},
        {f->saveIndividualButton, 299}, {f->mergeLabel, 399},        {f->calculateMergeButton, 419},
        {f->exportLabel, 469},          {f->bodyModelChooser, 489},  {f->saveTransformedButton, 509},
    };
    for (const auto& [control, y] : column)
        EXPECT_EQ(At(control), wxPoint(x, y)) << control->GetName() << " " << control->GetLabel();
    // Nothing of the right column leaves the window.
    EXPECT_LE(f->saveTransformedButton->GetRect().GetRight(), client.x);
}

TEST(MainWindow, LaysOutAtTheSmallestSizeAndWhenWidened)
{
    MainWindow window;
    MyFrame* f = window.frame;
    // Asked for less, the window keeps its smallest size.
    f->SetSize(900, 600);
    window.Settle();
    EXPECT_GE(f->GetSize().x, kMinFrameWidth);
    EXPECT_GE(f->GetSize().y, kMinFrameHeight);
    ExpectLayout(f);
    const int smallWidth = f->glCanvas->GetSize().x;

    f->SetSize(1600, 1000);
    window.Settle();
    EXPECT_EQ(f->GetSize(), wxSize(1600, 1000));
    ExpectLayout(f);
    // Widening the window by n widens the view by n.
    EXPECT_EQ(f->glCanvas->GetSize().x - smallWidth, 1600 - kMinFrameWidth);
}

TEST(MainWindow, LabelsAndSliderValuesAreNotClipped)
{
    MainWindow window;
    MyFrame* f = window.frame;
    // The boxes show the digits the values need.
    EXPECT_EQ(f->textureSizeSlider->valueBox->GetValue(), "2048");
    EXPECT_EQ(f->radiusSlider->valueBox->GetValue(), "50");
    EXPECT_EQ(f->opacitySlider->valueBox->GetValue(), "1.00");
    for (MySliderNew* slider : {f->textureSizeSlider, f->radiusSlider, f->opacitySlider}) {
        slider->SetValue(slider->range);  // the widest value of the span
        wxClientDC dc(slider->valueBox);
        dc.SetFont(slider->valueBox->GetFont());
        const int textWidth = dc.GetTextExtent(slider->valueBox->GetValue()).x;
        EXPECT_GE(slider->valueBox->GetClientSize().x, textWidth + 4)
            << slider->valueBox->GetValue() << " in a box of " << slider->valueBox->GetClientSize().x;
        EXPECT_GT(slider->TrackLength(), 60) << "room left for the bar";
    }
    for (wxStaticText* label : {f->sourceImagesLabel, f->individualLabel, f->mergeLabel, f->exportLabel,
                                f->opacityLabel, f->radiusLabel, f->textureSizeLabel}) {
        EXPECT_GE(label->GetSize().x, label->GetBestSize().x) << label->GetLabel();
        EXPECT_GE(label->GetSize().y, label->GetBestSize().y) << label->GetLabel();
    }
}

TEST(MainWindow, MenusAndTheirAccelerators)
{
    MainWindow window;
    wxMenuBar* bar = window.frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabelText(0), "File");
    EXPECT_EQ(bar->GetMenuLabelText(1), "Options");
    EXPECT_EQ(bar->GetMenuLabelText(2), "Help");
    EXPECT_EQ(bar->FindItem(idAddImageOrMatchCurrent)->GetItemLabel(), " &Add Image\tAlt-O");
    EXPECT_EQ(bar->FindItem(idMenuNew)->GetItemLabel(), " &New Wendmoor\tAlt-N");
    EXPECT_EQ(bar->FindItem(idMenuConfiguration)->GetItemLabel(), " &Configuration\tAlt-C");
    EXPECT_EQ(bar->FindItem(wxID_ABOUT)->GetItemLabel(), "&About...\tF1");

    // Alt-O typed on the window opens the add-image dialog, not the Options menu.
    DialogAnswers dialogs;
    dialogs.Cancel();
    window.frame->Raise();
    window.frame->SetFocus();
    window.Settle();
    wxUIActionSimulator keys;
    keys.Char('o', wxMOD_ALT);
    WaitFor([&] { return !dialogs.shown.empty(); }, 3000);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "Load Preview File");
    EXPECT_TRUE(sourceImages.empty());
}

TEST(MainWindow, ImagesComeInByTheFileDialogAndByDropsOnEveryPartOfTheWindow)
{
    apptest::PhotographWindow opened("rows");
    auto& [window, f, folder, photos] = opened;
    ASSERT_EQ(photos.size(), 3u);

    DialogAnswers dialogs;
    dialogs.ChooseFile(photos[0]);
    dialogs.Cancel();
    wxCommandEvent menu(wxEVT_MENU, idAddImageOrMatchCurrent);
    f->GetEventHandler()->ProcessEvent(menu);
    MainWindow::ClickControl(f->imageStrip->addButton);  // the strip's button: same dialog, cancelled
    window.Settle();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].message, "Load Preview File");
    EXPECT_EQ(dialogs.shown[1].message, "Load Preview File");
    // GTK matches patterns literally: "*" lists every file.
    EXPECT_EQ(dialogs.shown[0].wildcard, "all files (*)|*");
    ASSERT_EQ(sourceImages.size(), 1u);
    EXPECT_EQ(sourceImages[0]->path, photos[0]);
    EXPECT_EQ(sourceImages[0]->loaded, 1);
    EXPECT_TRUE(sourceImages[0]->thumbnail.IsOk());
    EXPECT_EQ(currentImage, kNoCurrentImage);

    // Select it, then drop two files (one as a file URI) on the strip and one on the 3D view.
    MainWindow::ClickControl(sourceImages[0]->thumbnailButton);
    EXPECT_EQ(currentImage, 0);
    EXPECT_EQ(f->imageStrip->selectedRow, 0);
    ASSERT_NE(f->imageStrip->GetDropTarget(), nullptr);
    ASSERT_NE(f->glCanvas->GetDropTarget(), nullptr);
    ASSERT_NE(f->GetDropTarget(), nullptr);
    wxArrayString two;
    two.Add(wxString::FromUTF8(photos[1]));
    two.Add("file://" + wxString::FromUTF8(photos[2]));
    static_cast<wxFileDropTarget*>(f->imageStrip->GetDropTarget())->OnDropFiles(10, 10, two);
    wxArrayString none;
    static_cast<wxFileDropTarget*>(f->glCanvas->GetDropTarget())->OnDropFiles(10, 10, none);
    window.Settle();
    ASSERT_EQ(sourceImages.size(), 3u);
    EXPECT_EQ(sourceImages[2]->path, photos[2]);
    EXPECT_EQ(sourceImages[2]->loaded, 1);
    // A drop leaves nothing current, in the state and in the strip alike.
    EXPECT_EQ(currentImage, kNoCurrentImage);
    EXPECT_EQ(f->imageStrip->selectedRow, kNoCurrentImage);
    for (int i = 0; i < 3; ++i)
        ExpectRowAt(sourceImages[size_t(i)], i);
    EXPECT_EQ(At(f->imageStrip->addButton), wxPoint(0, 482));
    for (const SourceImage* record : sourceImages) {
        EXPECT_EQ(record->objSwitch->value, 1);
        EXPECT_EQ(record->txtSwitch->value, 1);
        EXPECT_EQ(record->blendSwitch->value, 0);
        EXPECT_EQ(record->objState + record->txtState * 2 + record->blendState * 4, 3);
    }

    // A file that is no picture still gets its row, with a message naming it.
    {
        testsupport::LogCatcher log;
        const std::string notAPicture = folder.File("notes.txt");
        FILE* file = std::fopen(notAPicture.c_str(), "w");
        std::fputs("not a picture\n", file);
        std::fclose(file);
        wxArrayString one;
        one.Add(notAPicture);
        static_cast<wxFileDropTarget*>(f->GetDropTarget())->OnDropFiles(10, 10, one);
        window.Settle();
        ASSERT_EQ(sourceImages.size(), 4u);
        EXPECT_EQ(sourceImages[3]->loaded, 0);
        EXPECT_NE(log.All().find("notes.txt"), std::string::npos) << log.All();
    }

    // The switches flip with their records; a second click turns them back.
    SourceImage* second = sourceImages[1];
    MainWindow::ClickControl(second->objSwitch);
    MainWindow::ClickControl(second->blendSwitch);
    EXPECT_EQ(second->objSwitch->value, 0);
    EXPECT_EQ(second->objState, 0);
    EXPECT_EQ(second->blendState, 1);
    MainWindow::ClickControl(second->objSwitch);
    EXPECT_EQ(second->objState, 1);

    // Four rows are taller than the strip at the smallest window size: scrolled down by 100
    // pixels, the rows move with the strip and are placed there again alike.
    MyImageScroll* strip = f->imageStrip;
    EXPECT_EQ(strip->GetVirtualSize().y, 4 * imageRowHeight + 30);
    EXPECT_FALSE(ShownWhole(strip, strip->addButton));
    strip->Scroll(0, 5);  // 5 units of 20 pixels
    window.Settle();
    ASSERT_EQ(StripScroll(strip), 100);
    EXPECT_EQ(At(sourceImages[0]->thumbnailButton), wxPoint(5, -95));
    f->LayoutImageRows();
    EXPECT_EQ(At(sourceImages[0]->thumbnailButton), wxPoint(5, -95));
    ExpectRowsPlaced(f);

    // Scrolled to the end with the last row selected: that row and "Add Images" are in view,
    // and the screen shows the last row's panel in the selection colour.
    MainWindow::ClickControl(sourceImages[3]->thumbnailButton);
    strip->Scroll(0, 1000);
    window.Settle();
    EXPECT_GT(StripScroll(strip), 100);
    EXPECT_TRUE(ShownWhole(strip, sourceImages[3]->thumbnailButton));
    EXPECT_TRUE(ShownWhole(strip, strip->addButton));
    ExpectRowsPlaced(f);
    const wxImage shot = CaptureWindow(strip);
    EXPECT_GE(ExpectStripShows(shot, f, 3), 3);
    EXPECT_EQ(PixelOf(shot, 150, 3 * imageRowHeight + 80 - StripScroll(strip)), Cinputsel);
}

struct RemovalCase {
    const char* name;
    int images;
    int current;
    int removed;
    int currentAfter;
    bool scrolledToTheEnd = false;  // the strip scrolled as far down as it goes before the removal
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RowRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(RowRemoval, KeepsTheCurrentImageTheStripAndTheViewConsistent)
{
    const RemovalCase c = GetParam();
    apptest::PhotographWindow opened("removal");
    auto& [window, f, folder, photos] = opened;
    ASSERT_EQ(photos.size(), 3u);
    apptest::DropPhotographs(f, photos, c.images);
    std::vector<SourceImage*> before = sourceImages;
    if (c.current >= 0)
        MainWindow::ClickControl(sourceImages[size_t(c.current)]->thumbnailButton);
    ASSERT_EQ(currentImage, c.current);
    MyImageScroll* strip = f->imageStrip;
    if (c.scrolledToTheEnd) {
        strip->Scroll(0, c.images * imageRowHeight);
        window.Settle();
        ASSERT_GT(StripScroll(strip), 0);
    }
    const SourceImage* shownBefore = c.current >= 0 ? sourceImages[size_t(c.current)] : nullptr;

    // The remove button of the row, clicked: the row goes after the click has returned.
    MainWindow::ClickControl(sourceImages[size_t(c.removed)]->removeButton);
    EXPECT_EQ(sourceImages.size(), size_t(c.images)) << "not removed inside its own click";
    window.Settle();

    ASSERT_EQ(sourceImages.size(), size_t(c.images - 1));
    EXPECT_EQ(currentImage, c.currentAfter);
    EXPECT_EQ(f->imageStrip->selectedRow, c.currentAfter);
    if (c.currentAfter >= 0) {
        EXPECT_EQ(sourceImages[size_t(c.currentAfter)], shownBefore) << "the same image stays current";
    }
    for (size_t i = 0, j = 0; i < before.size(); ++i) {
        if (int(i) == c.removed)
            continue;
        EXPECT_EQ(sourceImages[j], before[i]);
        ++j;
    }
    ExpectRowsPlaced(f);
    // Only the removed row's controls are gone from the strip.
    int thumbnails = 0;
    for (wxWindow* child : strip->GetChildren())
        thumbnails += dynamic_cast<wxBitmapButton*>(child) != nullptr;
    EXPECT_EQ(thumbnails, 2 * (c.images - 1));

    // The strip follows: its virtual height fits the rows left, and the screen shows the
    // highlight behind the row of the image still selected, and behind no row when that image
    // was removed.
    EXPECT_EQ(strip->GetVirtualSize().y, std::max((c.images - 1) * imageRowHeight + 30, strip->GetClientSize().y));
    if (c.currentAfter >= 0) {
        EXPECT_TRUE(ShownWhole(strip, sourceImages[size_t(c.currentAfter)]->thumbnailButton));
    }
    const int rowsSeen = ExpectStripShows(CaptureWindow(strip), f, c.currentAfter);
    EXPECT_EQ(rowsSeen > 0, c.images > 1);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, RowRemoval,
    testing::Values(RemovalCase{"BeforeTheCurrent", 4, 2, 0, 1}, RemovalCase{"TheCurrent", 4, 2, 2, -1},
                    RemovalCase{"AfterTheCurrent", 4, 2, 3, 2}, RemovalCase{"TheLastWhileCurrent", 3, 2, 2, -1},
                    RemovalCase{"WithNothingCurrent", 3, -1, 1, -1}, RemovalCase{"TheOnlyOne", 1, 0, 0, -1},
                    RemovalCase{"BeforeTheCurrentScrolled", 7, 5, 1, 4, true},
                    RemovalCase{"TheCurrentScrolled", 7, 5, 5, -1, true},
                    RemovalCase{"AfterTheCurrentScrolled", 7, 4, 6, 4, true}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

TEST(MainWindow, WithNoImageEveryCommandDoesNothingOrSaysWhy)
{
    MainWindow window;
    DialogAnswers dialogs;
    for (int id : {int(idAddImageOrMatchCurrent), int(idMatchAll), int(idRegenerateTexture), int(idCalculateMerge),
                   int(idSaveIndividualObject), int(idResultButton)})
        window.Click(id);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(currentImage, kNoCurrentImage);
    EXPECT_EQ(ObjectResult.VertexCount(), 0u);
    EXPECT_EQ(mergedTexture, nullptr);
    EXPECT_EQ(window.frame->resultButton->selected, 0);

    dialogs.Press(wxID_OK);
    window.Click(idSaveTransformedObj);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"No ONNX result."});
}

TEST(MainWindow, SaveIndividualObjectRefusesAnImageWithoutAFace)
{
    MainWindow window;
    ScratchFolder folder("unmatched");
    const std::vector<std::string> photos = apptest::ThreePhotographs(folder);
    ASSERT_FALSE(photos.empty());
    wxArrayString one;
    one.Add(wxString::FromUTF8(photos[0]));
    window.frame->AddDroppedFiles(one);
    MainWindow::ClickControl(sourceImages[0]->thumbnailButton);
    DialogAnswers dialogs;
    dialogs.Press(wxID_OK);
    window.Click(idSaveIndividualObject);
    ASSERT_EQ(dialogs.shown.size(), 1u) << "no file dialog for an image without a face";
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{kIndividualNothingToSaveText});
}

TEST(MainWindow, TheTextureSizeChooserSetsBothSliders)
{
    MainWindow window;
    MyFrame* f = window.frame;
    for (int item = 0; item < 5; ++item) {
        f->textureSizeChooser->chosenIndex = item;
        wxCommandEvent pick(wxEVT_COMBOBOX, idTextureSizeChooser);
        f->GetEventHandler()->ProcessEvent(pick);
        EXPECT_EQ(f->textureSizeSlider->value, kTextureSides[item]);
        EXPECT_EQ(f->textureSizeSlider2->value, kTextureSides[item]);
    }
}

// The body-model list, opened with a real click at the smallest size and at 1600 x 1000 with
// the sample body alone: it covers "Save Transformed Obj" under it to the button's end, so no
// sliver of the button's icon and letters shows under the list. Kept as screenshots of the
// Export section (body_model_list_<size>.png).
TEST(MainWindow, TheBodyModelListLeavesNoSliverOfTheButtonUnderIt)
{
    MainWindow window;
    MyFrame* f = window.frame;
    ASSERT_EQ(f->bodyModelChooser->listWindow->items.size(), 1u) << "the sample body alone";
    for (const wxSize& size : {wxSize(kMinFrameWidth, kMinFrameHeight), wxSize(1600, 1000)}) {
        f->SetSize(wxRect(wxPoint(0, 0), size));
        window.Settle();
        MyPopupDialog* list = f->bodyModelChooser->listWindow;
        RealClick(f->bodyModelChooser, 40, 7);
        ASSERT_TRUE(list->IsShown());
        const wxRect listRect = list->GetScreenRect();
        const wxRect button = f->saveTransformedButton->GetScreenRect();
        EXPECT_EQ(listRect.GetBottom(), button.GetBottom()) << "the list ends with the button it covers";

        const wxImage shot = CaptureWindow(f);
        const wxPoint section = f->exportLabel->GetScreenPosition() - f->GetScreenRect().GetPosition();
        const wxRect crop(section - wxPoint(10, 10), wxSize(220, 90));
        const std::string name = "body_model_list_" + std::to_string(size.x) + "x" + std::to_string(size.y) + ".png";
        EXPECT_TRUE(SavePng(shot.GetSubImage(crop), (apptest::ArtifactFolder() / name).string()));
        // Under the list's row, down to the list's end: the list's own background.
        const wxPoint rowsEnd = listRect.GetPosition() + wxPoint(0, 32) - f->GetScreenRect().GetPosition();
        EXPECT_TRUE(AllPixelsAre(shot, wxRect(rowsEnd.x, rowsEnd.y, listRect.width, listRect.height - 32), Cinputbg));
        list->Hide();
    }
}

// "Open Video Player": the question, a cancel, a file that is no video, then a real clip whose
// frames the snapshot button hands to the window as new image rows.
TEST(MainWindow, OpenVideoPlayerShowsTheChosenVideoAndSnapshotsBecomeImageRows)
{
    MainWindow window;
    MyFrame* f = window.frame;
    VideoPlayerDialog* player = f->videoPlayer;
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetParent(), f);
    EXPECT_EQ(player->GetTitle(), "Video Player");
    EXPECT_FALSE(player->IsShown()) << "built hidden";
    DialogAnswers dialogs;
    testsupport::LogCatcher log;

    // Cancelled: the player stays as it was.
    dialogs.Cancel();
    window.Click(idOpenVideo);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const apptest::ShownDialog& question = dialogs.shown[0];
    EXPECT_EQ(question.kind, "file");
    EXPECT_EQ(question.message, "Choose video");
    // The first filter, "Video files", shows every kind of video people have, named in either
    // case (GTK matches case-sensitively); the second shows every file.
    wxArrayString descriptions, filters;
    ASSERT_EQ(wxParseCommonDialogsFilter(wxString::FromUTF8(question.wildcard), descriptions, filters), 2)
        << question.wildcard;
    EXPECT_TRUE(descriptions[0].StartsWith("Video files")) << descriptions[0];
    EXPECT_EQ(filters[1], "*");
    const auto shownAsVideo = [&](const char* name) {
        for (const wxString& pattern : wxSplit(filters[0], ';')) {
            if (wxMatchWild(pattern, name, false))
                return true;
        }
        return false;
    };
    for (const char* name : {"take.mp4", "TAKE.MP4", "take.mov", "TAKE.MOV", "take.avi", "TAKE.AVI", "take.mkv",
                             "TAKE.MKV", "recording.webm", "RECORDING.WEBM"}) {
        EXPECT_TRUE(shownAsVideo(name)) << name << ": " << question.wildcard;
    }
    EXPECT_FALSE(shownAsVideo("notes.txt"));
    EXPECT_TRUE(question.style & wxFD_FILE_MUST_EXIST);
    EXPECT_FALSE(player->IsShown());

    // Not a video: the error is logged and the empty player is shown all the same.
    ScratchFolder folder("player");
    const std::string notVideo = folder.File("notes.mp4");
    videotest::WriteText(notVideo, "not a video\n");
    dialogs.ChooseFile(notVideo);
    window.Click(idOpenVideo);
    wxLog::FlushActive();
    EXPECT_TRUE(log.Has(wxLOG_Error, "Could not open video:\n" + notVideo)) << log.All();
    ASSERT_TRUE(WaitFor([&] { return player->IsShownOnScreen(); }));
    EXPECT_FALSE(player->video.loaded);
    EXPECT_EQ(player->frameBitmap, nullptr);

    // Without a frame a snapshot is still a row, with no photograph.
    MainWindow::RealClick(player->snapButton);
    ASSERT_EQ(sourceImages.size(), 1u);
    EXPECT_EQ(sourceImages[0]->source, nullptr);
    EXPECT_EQ(sourceImages[0]->loaded, 0);
    ASSERT_NE(sourceImages[0]->thumbnailButton, nullptr);

    // A real clip: its first frame, centred on the screen.
    const std::string clip = videotest::MadeClip(videotest::IndexedClipOf("libx264", "mp4", "25", 64, 48, 30));
    ASSERT_FALSE(clip.empty());
    dialogs.ChooseFile(clip);
    window.Click(idOpenVideo);
    ASSERT_TRUE(player->video.loaded);
    EXPECT_EQ(player->frameLabel->GetLabel(), "Frame 0 / 30");
    const wxRect screen = wxDisplay(player).GetGeometry();
    const wxPoint centre = player->GetScreenRect().GetPosition() + player->GetSize() / 2;
    EXPECT_NEAR(centre.x, screen.x + screen.width / 2, 30);
    EXPECT_NEAR(centre.y, screen.y + screen.height / 2, 60);

    // Frame 3 snapped: a new row holding exactly that frame; nothing becomes current.
    for (int step = 0; step < 3; ++step)
        MainWindow::RealClick(player->stepForwardButton);
    ASSERT_EQ(videotest::ShownIndex(player->video), 3);
    MainWindow::RealClick(player->snapButton);
    ASSERT_EQ(sourceImages.size(), 2u);
    const SourceImage* snap = sourceImages[1];
    ASSERT_NE(snap->source, nullptr);
    EXPECT_EQ(snap->loaded, 1);
    EXPECT_EQ(FreeImage_GetWidth(snap->source), 64u);
    EXPECT_EQ(FreeImage_GetHeight(snap->source), 48u);
    RGBQUAD middle{};
    ASSERT_TRUE(FreeImage_GetPixelColor(snap->source, 32, 24, &middle));
    EXPECT_EQ(testmedia::IndexFromColour(middle.rgbRed, middle.rgbGreen, middle.rgbBlue), 3);
    EXPECT_TRUE(snap->thumbnail.IsOk());
    ASSERT_NE(snap->thumbnailButton, nullptr);
    EXPECT_EQ(snap->thumbnailButton->GetPosition().y, imageRowHeight + 5);
    EXPECT_EQ(snap->objState, 1);
    EXPECT_EQ(currentImage, kNoCurrentImage);
    EXPECT_EQ(dialogs.unexpected, 0);
    player->Close();
}

// Tracking that fails at run time (here: the model files are not in the working folder) is
// reported to the user through the log and writes nothing; the window and the player go on.
TEST(MainWindow, TrackingThatFailsIsReportedAndWritesNothing)
{
    MainWindow window;
    MyFrame* f = window.frame;
    std::string error;
    const std::string clip = tracktest::MakeFaceClip(tracktest::FaceClip{}, &error);
    ASSERT_FALSE(clip.empty()) << error;
    DialogAnswers dialogs;
    dialogs.ChooseFile(clip);
    window.Click(idOpenVideo);
    ASSERT_TRUE(f->videoPlayer->video.loaded);
    ASSERT_TRUE(WaitFor([&] { return f->videoPlayer->IsShownOnScreen(); }));

    ScratchFolder folder("no-models");
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    testsupport::LogCatcher log;
    dialogs.ChooseFile(folder.File("take.mdd"));
    MainWindow::RealClick(f->videoPlayer->trackButton);
    fs::current_path(before);
    wxLog::FlushActive();
    EXPECT_NE(log.All().find("Video tracking stopped: "), std::string::npos) << log.All();
    EXPECT_FALSE(fs::exists(folder.File("take.mdd")));
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(dialogs.unexpected, 0);
    // Still answering: the player steps on.
    MainWindow::RealClick(f->videoPlayer->stepForwardButton);
    EXPECT_TRUE(f->videoPlayer->video.loaded);
    EXPECT_GE(f->videoPlayer->video.currentFrame, 1);
    f->videoPlayer->Close();
}

}  // namespace
