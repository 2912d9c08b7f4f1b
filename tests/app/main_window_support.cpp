/*
 * Test helpers for the main window. They feed photographs into it, keep screenshots in an artefact
 * folder, and check where the image strip's rows sit and what colours the screen shows for them at
 * the current scroll. They also build three derived photographs with FreeImage, press or locate
 * GTK message-dialog buttons through symbols looked up at run time, and seed the global program
 * state (sourceImages, currentImage, ObjectResult, mergedTexture) without the face models. The row
 * and pixel checks read the strip's scroll position at call time, so a screenshot passed to
 * ExpectStripShows must be taken at that same scroll.
 */
#include "tests/app/main_window_support.h"

#include <dlfcn.h>

#include <algorithm>

#include "tests/face/face_landmarker_photos.h"
#include "tests/mesh/export_test_support.h"
#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/theme.h"

namespace apptest {

// The photographs are used in turn by index modulo their count, so count 7 with 3 photos drops 0,
// 1, 2, 0, 1, 2, 0, all in one AddDroppedFiles call.
void DropPhotographs(MyFrame* f, const std::vector<std::string>& photos, int count)
{
    wxArrayString files;
    for (int i = 0; i < count; ++i)
        files.Add(wxString::FromUTF8(photos[size_t(i) % photos.size()]));
    f->AddDroppedFiles(files);
}

fs::path ArtifactFolder()
{
    // The folder sits beside the bin folder, and create_directories does nothing when it already
    // exists.
    const fs::path folder = fs::path(TESSAVANT_BIN_DIR).parent_path() / "test-artifacts" / "app";
    fs::create_directories(folder);
    return folder;
}

wxImage KeepScreenshot(wxWindow* window, const std::string& name)
{
    const wxImage shot = CaptureWindow(window);
    const std::string path = (ArtifactFolder() / name).string();
    // SavePng is not tried when the capture failed; the shot is returned either way, so the caller
    // can still check its pixels.
    if (!shot.IsOk() || !SavePng(shot, path))
        ADD_FAILURE() << "cannot keep the screenshot " << path;
    else
        std::printf("screenshot: %s\n", path.c_str());
    return shot;
}

int StripScroll(const MyImageScroll* strip)
{
    // The logical point shown at the client origin gives the scroll offset: scrolled by 5 units of
    // 20 pixels, this returns 100.
    return strip->CalcUnscrolledPosition(wxPoint(0, 0)).y;
}

bool ShownWhole(const MyImageScroll* strip, const wxWindow* control)
{
    // The control's screen position is turned into strip client coordinates, and the whole
    // rectangle must fit inside the client area starting at (0, 0).
    const wxRect rect(strip->ScreenToClient(control->GetScreenPosition()), control->GetSize());
    return wxRect(strip->GetClientSize()).Contains(rect);
}

void ExpectRowAt(const SourceImage* record, int i, int scroll)
{
    // The row's top in client pixels: row 2 with the strip scrolled by 100 starts at 2 *
    // imageRowHeight - 100, so its thumbnail button is expected at y = that + 5.
    const int y = i * imageRowHeight - scroll;
    EXPECT_EQ(record->thumbnailButton->GetPosition(), wxPoint(5, y + 5)) << "row " << i;
    EXPECT_EQ(record->objSwitch->GetPosition(), wxPoint(5, y + 140)) << "row " << i;
    EXPECT_EQ(record->txtSwitch->GetPosition(), wxPoint(55, y + 140)) << "row " << i;
    EXPECT_EQ(record->blendSwitch->GetPosition(), wxPoint(105, y + 140)) << "row " << i;
    EXPECT_EQ(record->removeButton->GetPosition(), wxPoint(140, y + 5)) << "row " << i;
}

void ExpectRowsPlaced(const MyFrame* f)
{
    const int scroll = StripScroll(f->imageStrip);
    SCOPED_TRACE(testing::Message() << "strip scrolled by " << scroll);
    for (size_t i = 0; i < sourceImages.size(); ++i)
        ExpectRowAt(sourceImages[i], int(i), scroll);
    // The add button starts 2 pixels below the end of the last row, e.g. 3 * imageRowHeight + 2
    // with three rows unscrolled.
    EXPECT_EQ(f->imageStrip->addButton->GetPosition(),
              wxPoint(0, int(sourceImages.size()) * imageRowHeight - scroll + 2));
}

int ExpectStripShows(const wxImage& shot, const MyFrame* f, int highlighted)
{
    const int scroll = StripScroll(f->imageStrip);
    // Only y values above both the shot's height and the strip's client height are checked, so
    // rows scrolled partly off are probed where visible.
    const int shown = std::min(shot.GetHeight(), f->imageStrip->GetClientSize().y);
    int seen = 0;
    for (size_t i = 0; i < sourceImages.size(); ++i) {
        const SourceImage* record = sourceImages[i];
        const int row = int(i);
        const int top = row * imageRowHeight - scroll;
        // A highlighted value of -1 (no current image) matches no row, so every row is then
        // expected in CE1bg with controls on Cbg.
        const wxColour panel = row == highlighted ? Cinputsel : CE1bg;
        const wxColour controls = row == highlighted ? Cinputsel : Cbg;
        SCOPED_TRACE(testing::Message() << "row " << row << " drawn from y " << top);

        // The panel around the thumbnail and between the controls, the gap below the panel and
        // the background right of it.
        const struct {
            int x, y;
            wxColour colour;
        } points[] = {
            {70, top + 2, panel},   {2, top + 70, panel}, {150, top + 80, panel},
            {70, top + 136, panel}, {80, top + 159, Cbg}, {175, top + 80, Cbg},
        };
        bool panelSeen = false;
        for (const auto& p : points) {
            // Points scrolled above the top or below the visible height are skipped, so a partly
            // shown row still counts once any of its panel points is in view.
            if (p.y < 0 || p.y >= shown)
                continue;
            EXPECT_EQ(PixelOf(shot, p.x, p.y), p.colour) << "at (" << p.x << ", " << p.y << ")";
            panelSeen = panelSeen || p.colour == panel;
        }
        seen += panelSeen ? 1 : 0;

        // The middle of the thumbnail is on the screen where the row puts the thumbnail button.
        if (record->thumbnail.IsOk() && top + 5 >= 0 && top + 5 + 128 <= shown) {
            // A 16 x 16 block from the thumbnail's centre is compared with the screen at the
            // button's 5-pixel offset; a colour distance above 2 counts as one differing pixel.
            int differing = 0;
            for (int y = 56; y < 72; ++y) {
                for (int x = 56; x < 72; ++x) {
                    const unsigned char* rgb = record->thumbnail.Pixel(x, y);
                    differing +=
                        ColourDistance(PixelOf(shot, 5 + x, top + 5 + y), wxColour(rgb[0], rgb[1], rgb[2])) > 2;
                }
            }
            EXPECT_EQ(differing, 0) << "pixels of the thumbnail's middle not where its row puts it";
        }

        // Each switch's own background, right of its label.
        for (const MyCheckbox* box : {record->objSwitch, record->txtSwitch, record->blendSwitch}) {
            const wxRect r = box->GetRect();
            // One pixel inside the box's right edge at its vertical middle, in the parent's
            // coordinates, which lies right of the label.
            const wxPoint p(r.GetRight() - 1, r.y + r.height / 2);
            if (p.y >= 0 && p.y < shown) {
                EXPECT_EQ(PixelOf(shot, p.x, p.y), controls) << box->labelText->GetLabel();
            }
        }
    }
    // Counts rows with at least one panel-coloured point in view, not the rows in sourceImages.
    return seen;
}

std::vector<std::string> ThreePhotographs(const ScratchFolder& folder)
{
    // FreeImage must be initialised before the first load.
    InitFreeImage();
    const BitmapPtr portrait(FreeImage_Load(FIF_PNG, face_photos::kAstronaut, 0));
    if (!portrait) {
        ADD_FAILURE() << "cannot read " << face_photos::kAstronaut << " (tools/setup.sh packages test installs it)";
        return {};
    }
    // Closer: the head and shoulders, twice as large, the head turned a little.
    const BitmapPtr head(FreeImage_Copy(portrait.get(), 96, 0, 416, 320));
    const BitmapPtr larger(head ? FreeImage_Rescale(head.get(), 640, 640, FILTER_CATMULLROM) : nullptr);
    const RGBQUAD grey{128, 128, 128, 0};
    // Rotating by 8 degrees fills the uncovered corners with mid grey.
    const BitmapPtr closer(larger ? FreeImage_Rotate(larger.get(), 8.0, &grey) : nullptr);
    // Mirrored: left and right swapped.
    const BitmapPtr mirrored(FreeImage_Clone(portrait.get()));
    // The clone is flipped in place, so the portrait itself stays unmirrored.
    if (!closer || !mirrored || !FreeImage_FlipHorizontal(mirrored.get())) {
        ADD_FAILURE() << "cannot make the closer and the mirrored take of " << face_photos::kAstronaut;
        return {};
    }
    const std::string closerPath = folder.File("astronaut_closer.png");
    const std::string mirroredPath = folder.File("astronaut_mirrored.png");
    // Any failed write returns an empty list, which the tests' ASSERT on three entries catches.
    for (const auto& [bitmap, path] : {std::pair{closer.get(), closerPath}, std::pair{mirrored.get(), mirroredPath}}) {
        if (!FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0)) {
            ADD_FAILURE() << "cannot write " << path;
            return {};
        }
    }
    // The first entry is the shared portrait's own path; only the two derived pictures live in the
    // scratch folder.
    return {face_photos::kAstronaut, closerPath, mirroredPath};
}

namespace {

// GTK's response code of a toolkit button id.
int GtkResponseOf(int id)
{
    // Any id other than yes, no or cancel, wxID_OK included, becomes the OK response.
    return id == wxID_YES ? -8 : id == wxID_NO ? -9 : id == wxID_CANCEL ? -6 : -5;  // YES, NO, CANCEL, OK
}

}  // namespace

void EndNativeMessageBox(wxDialog* box, int id)
{
    // gtk_dialog_response on the dialog's widget, looked up in the GTK the toolkit runs on
    // (the test program does not link GTK itself).
    using Response = void (*)(void*, int);
    // Looked up once per process among the already loaded libraries. The ASSERTs leave this
    // function early without ending the dialog.
    static const auto response = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    ASSERT_NE(response, nullptr);
    ASSERT_NE(box->GetHandle(), nullptr) << "the message box is not on the screen";
    response(box->GetHandle(), GtkResponseOf(id));
}

wxRect DialogButtonOnScreen(wxDialog* dialog, int id)
{
    // Toolkit dialogs are searched by window id; a missing or hidden button gives an empty
    // rectangle, as does every failure below.
    if (dynamic_cast<wxMessageDialog*>(dialog) == nullptr) {
        wxWindow* button = dialog->FindWindow(id);
        return button && button->IsShownOnScreen() ? button->GetScreenRect() : wxRect();
    }
    // GTK's message dialog: the button's allocation in the GDK window it draws on. Looked up in
    // the GTK the toolkit runs on, as the test program does not link GTK itself.
    struct Allocation {
        int x, y, width, height;
    };
    using ForResponse = void* (*)(void*, int);
    using Mapped = int (*)(void*);
    using GetAllocation = void (*)(void*, Allocation*);
    using GetWindow = void* (*)(void*);
    using Origin = int (*)(void*, int*, int*);
    static const auto forResponse =
        reinterpret_cast<ForResponse>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_widget_for_response"));
    static const auto mapped = reinterpret_cast<Mapped>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    static const auto allocation = reinterpret_cast<GetAllocation>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
    static const auto window = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto origin = reinterpret_cast<Origin>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
    if (!forResponse || !mapped || !allocation || !window || !origin || dialog->GetHandle() == nullptr)
        return wxRect();
    void* button = forResponse(dialog->GetHandle(), GtkResponseOf(id));
    // Both the dialog and the button must be mapped and the button must have a GDK window, since
    // its allocation is measured from that window's origin.
    if (button == nullptr || !mapped(dialog->GetHandle()) || !mapped(button) || window(button) == nullptr)
        return wxRect();
    Allocation a{};
    allocation(button, &a);
    int x = 0, y = 0;
    origin(window(button), &x, &y);
    // Allocation (250, 120, 80, 30) in a window whose origin is (400, 300) gives the screen
    // rectangle (650, 420, 80, 30).
    return wxRect(x + a.x, y + a.y, a.width, a.height);
}

void EndShownDialog(wxDialog* dialog, int id)
{
    // Picks the same branch as DialogButtonOnScreen: native message boxes through GTK, toolkit
    // dialogs through their own modal loop.
    if (dynamic_cast<wxMessageDialog*>(dialog) != nullptr)
        EndNativeMessageBox(dialog, id);
    else
        dialog->EndModal(id);
}

bool HaveModels(std::initializer_list<const char*> more)
{
    // The paths are relative, so they are looked up in the current working folder; only the first
    // missing file is reported.
    std::vector<const char*> files{"face_detection_short_range.onnx", "face_landmarker_Nx3x256x256.onnx",
                                   "face_mesh_uvs.txt", "face_mesh_triangles.txt"};
    files.insert(files.end(), more);
    for (const char* file : files) {
        if (!fs::exists(file)) {
            ADD_FAILURE() << file << " is not in the working folder: run tools/setup.sh models and stage build/bin";
            return false;
        }
    }
    return true;
}

void PutMergedResultWithoutModels()
{
    ObjectResult = exporttest::MakeMergedFace(exporttest::ExampleSimilarity());
    ReplaceMergedTexture(mergedTexture, BitmapPtr(exporttest::MakeTexture()));
}

SourceImage* PutMatchedImageWithoutModels(MyFrame* frame)
{
    InitFreeImage();
    FIBITMAP* photo = FreeImage_Allocate(64, 64, 24);
    auto* record = new SourceImage;
    record->SetFromBitmap(photo, -1, -1);
    FreeImage_Unload(photo);
    // The frame takes the record through the unique_ptr, and LayoutImageRows places its row
    // controls before the face and texture are attached.
    frame->AppendImage(std::unique_ptr<SourceImage>(record), 1);
    frame->LayoutImageRows();
    record->face = exporttest::MakeMergedFace({cv::Vec3d(0, 0, 0), 1.0, cv::Vec3d(0, 0, 0)});
    record->texture = FreeImage_Allocate(8, 8, 32);
    record->baked = 1;
    // Made current by index directly, not through a click on the row.
    currentImage = static_cast<int>(sourceImages.size()) - 1;
    return record;
}

}  // namespace apptest
