// Theme colour defaults, the skin loader's silent failures, the generated skin pictures and
// the embedded pictures.
#include <gtest/gtest.h>

#include <memory>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "tests/support/log_catcher.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/check_box.h"
#include "widgets/embedded_pictures.h"
#include "widgets/icon_button.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

// A data folder in a fresh temporary directory; removed with its contents at the end.
class TemporaryDataFolder {
public:
    TemporaryDataFolder()
    {
        // CreateTempFileName creates a unique empty file; removing it and making a directory under
        // the same name gives a fresh, unused folder path.
        path_ = wxFileName::CreateTempFileName("tessavant-skins");
        wxRemoveFile(path_);
        wxFileName::Mkdir(path_, wxS_DIR_DEFAULT);
    }
    // The recursive removal also deletes the img folder and any copied or broken skin files inside
    // it.
    ~TemporaryDataFolder() { wxFileName::Rmdir(path_, wxPATH_RMDIR_RECURSIVE); }
    const wxString& Path() const { return path_; }

    // Copies the built skins into <folder>/img.
    void CopyBuiltSkins() const
    {
        // Each name in skinFileNames is copied from the built skin folder, so the copy starts as a
        // complete, working skin set.
        wxFileName::Mkdir(path_ + "/img", wxS_DIR_DEFAULT);
        for (int i = 0; i < skinFileCount; ++i) {
            const wxString name = wxString::FromUTF8(skinFileNames[i]);
            wxCopyFile(SkinFolder(ExecutableFolder()) + name, path_ + "/img/" + name);
        }
    }

private:
    wxString path_;
};

class SkinLoading : public testing::Test {
protected:
    // skinBitmaps is global, so reloading the built skins after each test keeps a broken or empty
    // set from leaking into later tests.
    void TearDown() override { LoadSkinBitmaps(ExecutableFolder()); }
};

}  // namespace

TEST(ThemeColours, DefaultsAreTheSettingsDefaults)
{
    // Two colours are set to non-default values first, so the test shows that
    // SetDefaultThemeColours overwrites them rather than finding them already at their defaults.
    Cbg = wxColour(1, 2, 3);
    Cinputsel = wxColour(4, 5, 6);
    SetDefaultThemeColours();
    const struct {
        const wxColour* colour;
        wxColour expected;
    } table[] = {
        {&Cinputfg, {230, 230, 230}}, {&Cinputbg, {79, 79, 79}}, {&Cinputsel, {240, 170, 30}},
        {&Cbg, {62, 62, 62}},         {&Cfg, {180, 180, 180}},   {&CE1fg, {200, 200, 200}},
        {&CE1bg, {72, 72, 72}},       {&CE2fg, {200, 200, 200}}, {&CE2bg, {90, 90, 90}},
        {&Cbut, {30, 30, 30}},        {&COk, {23, 23, 23}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(*row.colour, row.expected);
        // Every default must also be fully opaque.
        EXPECT_EQ(row.colour->Alpha(), 255);
    }
}

TEST_F(SkinLoading, MissingFolderGivesEmptySkinsSilently)
{
    TemporaryDataFolder folder;  // no "img" inside
    // FlushActive pushes any buffered records into the catcher before it is counted, and the
    // catcher is released before the assertions so a failing check is not caught by it.
    auto counter = std::make_unique<testsupport::LogCatcher>();
    LoadSkinBitmaps(folder.Path());
    wxLog::FlushActive();
    const size_t records = counter->size();
    counter.reset();
    EXPECT_EQ(records, 0u);  // a silent load writes no log record
    // Even after a failed load every skin pointer stays non-null and only the bitmap is invalid,
    // so controls can use it without a null check.
    for (const wxBitmap* skin : {skinBitmaps.popupbutton, skinBitmaps.cboxon, skinBitmaps.vp_snap, skinBitmaps.butok}) {
        ASSERT_NE(skin, nullptr);
        EXPECT_FALSE(skin->IsOk());
    }
    // Controls still build and draw their backgrounds and texts.
    ScopedFrame frame;
    auto* button = new MyXIcns(frame.get(), 208, Skin(skinBitmaps.filebutton_mo), "Match Current", wxPoint(10, 10),
                               wxSize(200, 17));
    const wxImage drawn = DrawToImage(button->GetSize(), [button](wxDC& dc) { button->DrawButton(dc); });
    // The first 5 pixels hold no text colour and the label text appears after them, so the empty
    // skin still leaves the text drawn in its place.
    EXPECT_FALSE(AnyPixelNear(drawn, wxRect(0, 0, 5, 17), Cinputfg, 60));
    EXPECT_TRUE(AnyPixelNear(drawn, wxRect(5, 0, 60, 17), Cinputfg, 60));
    auto* box = new MyCheckbox(frame.get(), 306, Skin(skinBitmaps.cboxon), "OBJ", wxPoint(10, 40), wxSize(15, 15));
    box->SetBackgroundColour(Cinputbg);
    box->value = 1;
    // The check box widens itself to the label width plus 20 pixels.
    EXPECT_EQ(box->GetSize().x, box->labelText->GetSize().x + 20);
    const wxImage boxImage = DrawToImage(box->GetSize(), [box](wxDC& dc) { box->DrawBox(dc); });
    // With cboxon empty, the box area shows nothing but the background colour.
    EXPECT_TRUE(AllPixelsAre(boxImage, wxRect(0, 0, 15, 15), Cinputbg));
}

TEST_F(SkinLoading, OneDeletedOrBrokenFileLeavesOnlyThatSkinEmpty)
{
    TemporaryDataFolder folder;
    folder.CopyBuiltSkins();
    // One skin file is deleted and another overwritten with bytes that are not a PNG; the checks
    // below show that only those two skins fail while neighbouring ones, including another hover
    // picture, still load.
    ASSERT_TRUE(wxRemoveFile(folder.Path() + "/img/cboxon.png"));
    {
        wxFFile broken(folder.Path() + "/img/vp_stop.png", "wb");
        broken.Write(wxString("GIF89a this is not a PNG"));
    }
    LoadSkinBitmaps(folder.Path());
    EXPECT_FALSE(skinBitmaps.cboxon->IsOk());
    EXPECT_FALSE(skinBitmaps.vp_stop->IsOk());
    EXPECT_TRUE(skinBitmaps.cboxoff->IsOk());
    EXPECT_TRUE(skinBitmaps.vp_play->IsOk());
    EXPECT_TRUE(skinBitmaps.popupbutton_mo->IsOk());
}

TEST(SkinPictures, EveryBuiltSkinIsAnRgbaPngOfItsLayoutSize)
{
    const struct {
        const char* file;
        int width;
        int height;
    } table[] = {
        {"popupbutton.png", 15, 15}, {"popupbutton_mo.png", 15, 15}, {"filebutton_mo.png", 17, 17},
        {"cboxon.png", 15, 15},      {"cboxoff.png", 15, 15},        {"butok.png", 34, 22},
        {"butok_mo.png", 34, 22},    {"butcancel.png", 34, 22},      {"butcancel_mo.png", 34, 22},
        {"no1.png", 15, 15},         {"no1_mo.png", 15, 15},         {"but_plus.png", 15, 15},
        {"but_minus.png", 15, 15},   {"vp_play.png", 25, 25},        {"vp_stop.png", 25, 25},
        {"vp_stepp.png", 25, 25},    {"vp_stepm.png", 25, 25},       {"vp_track.png", 25, 25},
        {"vp_snap.png", 25, 25},
    };
    // The table must list exactly as many files as skinFileCount, so adding a skin without a table
    // row fails here.
    ASSERT_EQ(static_cast<int>(sizeof table / sizeof table[0]), skinFileCount);
    for (const auto& row : table) {
        const wxString path = SkinFolder(ExecutableFolder()) + row.file;
        wxImage image;
        ASSERT_TRUE(image.LoadFile(path, wxBITMAP_TYPE_PNG)) << row.file;
        EXPECT_EQ(image.GetWidth(), row.width) << row.file;
        EXPECT_EQ(image.GetHeight(), row.height) << row.file;
        ASSERT_TRUE(image.HasAlpha()) << row.file;
        // Transparent corners, an opaque middle: the pictures sit on any background.
        EXPECT_LT(image.GetAlpha(0, 0), 128) << row.file;
        EXPECT_EQ(image.GetAlpha(row.width / 2, row.height / 2), 255) << row.file;
    }
    // Hovered variants differ from their normal pictures.
    EXPECT_NE(PixelOf(skinBitmaps.butok->ConvertToImage(), 3, 11),
              PixelOf(skinBitmaps.butok_mo->ConvertToImage(), 3, 11));
    // Each pair is compared at a point inside the picture where the hovered variant must look
    // different from the normal one.
    EXPECT_NE(PixelOf(skinBitmaps.no1->ConvertToImage(), 7, 2), PixelOf(skinBitmaps.no1_mo->ConvertToImage(), 7, 2));
    EXPECT_NE(PixelOf(skinBitmaps.popupbutton->ConvertToImage(), 2, 2),
              PixelOf(skinBitmaps.popupbutton_mo->ConvertToImage(), 2, 2));
}

TEST(EmbeddedPictures, IconSizesAndAboutPictureLayout)
{
    const wxIconBundle icons = ProgramIcons();
    // Five icons are expected, one per side length checked below, named "sample" followed by the
    // side, such as sample16.
    EXPECT_EQ(icons.GetIconCount(), 5u);
    for (int side : {16, 32, 64, 128, 256}) {
        const wxBitmap bitmap = EmbeddedBitmap(("sample" + std::to_string(side)).c_str());
        ASSERT_TRUE(bitmap.IsOk()) << side;
        EXPECT_EQ(bitmap.GetWidth(), side);
        EXPECT_EQ(bitmap.GetHeight(), side);
    }
    const wxBitmap about = EmbeddedBitmap("copyright");
    ASSERT_TRUE(about.IsOk());
    EXPECT_EQ(about.GetSize(), wxSize(350, 450));
    const wxImage image = about.ConvertToImage();
    // Light middle for the dark credits, darker lower part for the light notice.
    EXPECT_GT(PixelOf(image, 175, 260).Red(), 180);
    EXPECT_LT(PixelOf(image, 175, 420).Red(), 60);
    // An unknown name yields an invalid bitmap instead of failing loudly.
    EXPECT_FALSE(EmbeddedBitmap("no such picture").IsOk());
}
