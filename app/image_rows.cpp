// MyFrame: the image rows of the strip: adding images (file dialog, dropped files, video
// snapshot), building and removing their rows, selecting an image, the OBJ / TXT / BLEND
// switches, and showing the current image's texture. The rows are placed by LayoutImageRows,
// with the rest of the window's layout in my_frame.cpp.
#include <algorithm>
#include <memory>

#include <wx/bmpbuttn.h>
#include <wx/filedlg.h>
#include <wx/filename.h>

#include "app/my_frame.h"
#include "app/program_state.h"
#include "app/settings_file.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "view3d/gl_canvas.h"
#include "widgets/check_box.h"
#include "widgets/icon_button.h"
#include "widgets/image_strip.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

namespace {

// The first image whose row control `member` is `control`; -1 when none is.
template <typename Control>
int RowOf(Control* SourceImage::*member, const wxObject* control)
{
    if (control == nullptr)
        return -1;
    for (size_t i = 0; i < sourceImages.size(); ++i) {
        if (sourceImages[i] && sourceImages[i]->*member == control)
            return static_cast<int>(i);
    }
    return -1;
}

MyCheckbox* MakeSwitch(wxWindow* strip, const wxString& label, const wxPoint& pos, int value)
{
    auto* box = new MyCheckbox(strip, wxID_ANY, wxBitmap(), label, pos, wxSize(15, 15), wxBORDER_NONE | 0x40,
                               wxDefaultValidator, "button");
    box->value = value;
    box->SetForegroundColour(Cinputfg);
    box->SetBackgroundColour(Cinputbg);
    box->Refresh();
    return box;
}

}  // namespace

void MyFrame::OnAddImage(wxCommandEvent&)
{
    RememberingFileDialog dialog(this, FileDialogKind::Image, "Load Preview File", currentLightSetFolder, wxEmptyString,
                                 "all files (*)|*", wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK)
        return;
    auto record = std::make_unique<SourceImage>();
    record->path = dialog.GetPath().utf8_string();
    AppendImage(std::move(record), 0);
    ShowAddedRows();
    Refresh();
}

void MyFrame::AddDroppedFiles(const wxArrayString& files)
{
    wxBusyCursor busy;
    for (const wxString& name : files) {
        auto record = std::make_unique<SourceImage>();
        record->path = name.utf8_string();
        AppendImage(std::move(record), 0);
    }
    currentImage = kNoCurrentImage;
    imageStrip->selectedRow = kNoCurrentImage;
    ShowAddedRows();
    ShowCurrentTexture();
}

bool MyFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    if (files.empty())
        return true;
    wxArrayString paths;
    for (const wxString& name : files)
        paths.Add(name.StartsWith("file:") ? wxFileName::URLToFileName(name).GetFullPath() : name);
    frame_->AddDroppedFiles(paths);
    return true;
}

void MyFrame::OnVideoSnap(wxCommandEvent& event)
{
    // The player's frame is ours from here on; the record keeps its own copy.
    const BitmapPtr bitmap(static_cast<FIBITMAP*>(event.GetClientData()));
    event.SetClientData(nullptr);
    Guarded("Snapshot", [&] {
        auto record = std::make_unique<SourceImage>();
        record->SetFromBitmap(bitmap.get(), -1, -1);
        AppendImage(std::move(record), 1);
    });
    ShowAddedRows();
    Refresh();
}

int MyFrame::AppendImage(std::unique_ptr<SourceImage> record, int fromMemory)
{
    sourceImages.push_back(record.get());
    record.release();  // the list owns it now
    const int index = static_cast<int>(sourceImages.size()) - 1;
    AddImageRow(index, fromMemory);
    return index;
}

void MyFrame::ShowAddedRows()
{
    LayoutImageRows();
    imageStrip->UpdateRowColours();
    imageStrip->Refresh();
}

void MyFrame::AddImageRow(int index, int fromMemory)
{
    SourceImage* record = SourceImageAt(sourceImages, index);
    if (record == nullptr)
        return;
    if (fromMemory == 0)
        record->LoadFile(record->path, -1, -1);  // an unreadable file is logged and still gets its row

    const int y = index * imageRowHeight;
    record->thumbnailButton =
        new wxBitmapButton(imageStrip, wxID_ANY, ThumbnailToBitmap(record->thumbnail), wxPoint(5, y + 5),
                           wxSize(kThumbnailSide, kThumbnailSide), wxBORDER_NONE, wxDefaultValidator, "button");
    record->thumbnailButton->Bind(wxEVT_BUTTON, &MyFrame::OnSelectImage, this);
    record->objSwitch = MakeSwitch(imageStrip, "OBJ", wxPoint(5, y + 140), 1);
    record->objSwitch->Bind(wxEVT_BUTTON, &MyFrame::OnToggleObj, this);
    record->txtSwitch = MakeSwitch(imageStrip, "TXT", wxPoint(55, y + 140), 1);
    record->txtSwitch->Bind(wxEVT_BUTTON, &MyFrame::OnToggleTxt, this);
    record->blendSwitch = MakeSwitch(imageStrip, "BLEND", wxPoint(105, y + 140), 0);
    record->blendSwitch->Bind(wxEVT_BUTTON, &MyFrame::OnToggleBlend, this);
    record->removeButton =
        new wxBitmapButton(imageStrip, wxID_ANY, Skin(skinBitmaps.but_minus), wxPoint(imageRowWidth - 15, y + 5),
                           wxSize(15, 15), wxBORDER_NONE, wxDefaultValidator, "button");
    record->removeButton->SetForegroundColour(Cinputfg);
    record->removeButton->SetBackgroundColour(Cinputbg);
    record->removeButton->Bind(wxEVT_BUTTON, &MyFrame::OnRemoveImage, this);

    record->objState = 1;
    record->txtState = 1;
    record->blendState = 0;
    record->thumbnailButton->Refresh();
}

void MyFrame::OnRemoveImage(wxCommandEvent& event)
{
    auto* button = dynamic_cast<wxBitmapButton*>(event.GetEventObject());
    if (RowOf(&SourceImage::removeButton, button) < 0)
        return;
    // The button must not be destroyed inside its own click: remove the row afterwards.
    CallAfter([this, button] {
        const int index = RowOf(&SourceImage::removeButton, button);
        if (index < 0)
            return;
        RemoveImage(index);
        LayoutImageRows();
        imageStrip->Refresh();
        Refresh();
    });
}

void MyFrame::RemoveImage(int index)
{
    SourceImage* record = SourceImageAt(sourceImages, index);
    if (record == nullptr)
        return;
    for (wxWindow* control :
         std::initializer_list<wxWindow*>{record->thumbnailButton, record->removeButton, record->objSwitch,
                                          record->txtSwitch, record->blendSwitch}) {
        if (control)
            control->Destroy();
    }
    sourceImages.erase(sourceImages.begin() + index);
    delete record;

    // The current image and the strip's selection keep naming the same image; the removed one
    // leaves nothing current. The merged result (-5) stays shown.
    const auto follow = [index](int& shown) {
        if (shown == index)
            shown = kNoCurrentImage;
        else if (shown > index)
            --shown;
    };
    const bool wasCurrent = currentImage == index;
    follow(currentImage);
    follow(imageStrip->selectedRow);
    imageStrip->UpdateRowColours();
    if (wasCurrent)
        ShowCurrentTexture();
}

void MyFrame::OnSelectImage(wxCommandEvent& event)
{
    const int index = RowOf(&SourceImage::thumbnailButton, dynamic_cast<wxBitmapButton*>(event.GetEventObject()));
    if (index < 0)
        return;
    ShowImage(index);
}

void MyFrame::ShowImage(int index)
{
    // The view takes the image's texture before its face: the strip's repaint below repaints
    // the view too, which must not show the face with the texture of the image shown before.
    PutTextureOf(index);
    currentImage = index;
    glCanvas->Refresh();
    glCanvas->Update();
    imageStrip->SelectRow(index);
    resultButton->selected = 0;
    resultButton->Refresh();
}

namespace {

// Flips the switch of the row that sent the event and the record's state with it.
void ToggleSwitch(wxCommandEvent& event, MyCheckbox* SourceImage::*member, int SourceImage::*state)
{
    auto* box = dynamic_cast<MyCheckbox*>(event.GetEventObject());
    const int index = RowOf(member, box);
    if (index < 0)
        return;
    box->value = box->value == 0 ? 1 : 0;
    sourceImages[static_cast<size_t>(index)]->*state = box->value;
    box->Refresh();
}

}  // namespace

void MyFrame::OnToggleObj(wxCommandEvent& event)
{
    ToggleSwitch(event, &SourceImage::objSwitch, &SourceImage::objState);
}

void MyFrame::OnToggleTxt(wxCommandEvent& event)
{
    ToggleSwitch(event, &SourceImage::txtSwitch, &SourceImage::txtState);
}

void MyFrame::OnToggleBlend(wxCommandEvent& event)
{
    ToggleSwitch(event, &SourceImage::blendSwitch, &SourceImage::blendState);
}

void SyncRowSwitches()
{
    for (SourceImage* record : sourceImages) {
        if (record->objSwitch)
            record->objState = record->objSwitch->value;
        if (record->blendSwitch)
            record->blendState = record->blendSwitch->value;
        if (record->txtSwitch)
            record->txtState = record->txtSwitch->value;
    }
}

void MyFrame::PutTextureOf(int index)
{
    const SourceImage* record = SourceImageAt(sourceImages, index);
    if (record != nullptr && record->face.VertexCount() > 0 && record->baked == 1)
        glCanvas->UploadTexture(1, record->texture, record);
    else
        glCanvas->UploadTexture(1, nullptr, nullptr);
}

void MyFrame::ShowCurrentTexture()
{
    PutTextureOf(currentImage);
    glCanvas->Refresh();
    glCanvas->Update();
}
