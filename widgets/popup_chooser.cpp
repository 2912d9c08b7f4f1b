/*
 * Provides two drop-down choosers that share one base, and the borderless list window each opens
 * exactly over itself. A press on the chooser or its text box opens the list; while it is shown,
 * the chooser forwards any mouse event over it to the list's HandleMouse. A release on a row
 * writes the row into the chooser's chosenIndex through ownerChoice, then sends a listPickId
 * button event to the chooser, which shows the text and raises wxEVT_COMBOBOX to its owner. A
 * file-wide set of live lists lets a modal-dialog hook hide them, and each list also hides with
 * its chooser's top-level window.
 */
#include "widgets/popup_chooser.h"

#include <algorithm>
#include <set>

#include <wx/cursor.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/weakref.h>

#include "widgets/control_conventions.h"
#include "widgets/skin_bitmaps.h"
#include "widgets/theme.h"

#include <dlfcn.h>

namespace {

constexpr int listPickId = 7289;
constexpr int popupBoxId = 7289;
constexpr int popupNewBoxId = 7291;
constexpr int topBandHeight = 16;
// The list's height uses this unit, while its rows use RowPitch, so with a larger font the rows
// can run past the lower edge.
constexpr int listRowUnit = 16;  // the list's height is (items + 1) * 16 whatever the pitch

// Example: 3 items give (3 + 1) * 16 = 64 pixels, and 0 items give 16, the top band only. The
// count is capped at 2^20 so the product, at most 2^24, stays within int.
int ListHeight(size_t itemCount)
{
    return static_cast<int>(std::min<size_t>(itemCount + 1, 1u << 20)) * listRowUnit;
}

// Every list window that exists.
std::set<MyPopupDialog*>& AllLists()
{
    // Lists add themselves when constructed and remove themselves when destroyed, so the modal
    // hook only visits lists that still exist.
    static std::set<MyPopupDialog*> lists;
    return lists;
}

// Gives the list's GTK window a window group of its own. A modal dialog takes GTK's grab in
// its group, and GTK then sends the pointer events of every other window of that group to the
// dialog: a list of the dialog's group would see no motion and no click. In a group of its own
// the list keeps its events while its dialog is modal. Called through the symbol table, as
// the program uses no GTK header.
void PutInOwnWindowGroup(wxWindow* window)
{
    using GroupNew = void* (*)();
    using AddWindow = void (*)(void*, void*);
    using Unref = void (*)(void*);
    // Each symbol is looked up once, on the first call, and reused for every later list.
    static auto groupNew = reinterpret_cast<GroupNew>(dlsym(RTLD_DEFAULT, "gtk_window_group_new"));
    static auto addWindow = reinterpret_cast<AddWindow>(dlsym(RTLD_DEFAULT, "gtk_window_group_add_window"));
    static auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    void* widget = window->GetHandle();
    // Without the GTK symbols or a native window the list stays in its default group, and nothing
    // else changes.
    if (!groupNew || !addWindow || !unref || !widget)
        return;
    void* group = groupNew();
    addWindow(group, widget);  // the window holds the group from now on
    // Drops the reference groupNew returned, so the group lives exactly as long as the window
    // holds it.
    unref(group);
}

// A modal dialog that starts closes every open list outside it: a list of the main window
// must not stay above the dialog and take clicks meant for it.
class CloseListsOnModal : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        // A list whose chooser belongs to the dialog that is starting stays open, because it is
        // meant to be used inside that dialog.
        for (MyPopupDialog* list : AllLists())
            if (list->IsShown() && wxGetTopLevelParent(list->GetParent()) != static_cast<wxWindow*>(dialog))
                list->Hide();
        // wxID_NONE lets the dialog show as usual.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

void RegisterModalHookOnce()
{
    // The static initialiser runs once per process, however many lists are made. The hook stays
    // registered, and is never deleted, for the rest of the run.
    static CloseListsOnModal* hook = [] {
        auto* h = new CloseListsOnModal;
        h->Register();
        return h;
    }();
    (void)hook;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MyPopupDialog

wxBEGIN_EVENT_TABLE(MyPopupDialog, wxPopupWindow)
    EVT_PAINT(MyPopupDialog::OnPaint)
    EVT_MOUSE_EVENTS(MyPopupDialog::OnMouse)
wxEND_EVENT_TABLE()

MyPopupDialog::MyPopupDialog(wxWindow* chooser, int* owner, int width)
    : wxPopupWindow(chooser, wxBORDER_NONE), ownerChoice(owner)
{
    SetName("MAKE Umbra");
    SetLabel("Import Plate");
    // With the paint background style the toolkit erases nothing itself, and OnPaint covers every
    // pixel.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Placed over the chooser when it opens: before its window is shown the chooser has no
    // screen position (GTK logs a complaint and answers wrongly).
    SetSize(wxSize(std::max(width, 1), 500));
    currentRow = 0;
    SetForegroundColour(Cinputfg);
    SetBackgroundColour(Cinputbg);
    Refresh();
    Hide();

    PutInOwnWindowGroup(this);
    RegisterModalHookOnce();
    AllLists().insert(this);
    // The list closes with the window it belongs to: a dialog that ends hides, and a list
    // left above every window would change the hidden dialog's choice.
    if (wxWindow* topLevel = wxGetTopLevelParent(chooser))
        topLevel->Bind(wxEVT_SHOW, &MyPopupDialog::OnOwnerShow, this);
}

MyPopupDialog::~MyPopupDialog()
{
    // Once erased, the modal hook can no longer reach this list after it is gone.
    AllLists().erase(this);
}

void MyPopupDialog::OnOwnerShow(wxShowEvent& event)
{
    // Skipped first, so other handlers of the top-level window's show event still run.
    event.Skip();
    if (!event.IsShown())
        Hide();
}

void MyPopupDialog::Open(const wxPoint& screenPos, int height)
{
    // Keeps the width given at construction and changes only the position and the height.
    SetSize(wxRect(screenPos, wxSize(GetSize().x, height)));
    // Cleared so that the release of the press that opened the list, landing on the top band, does
    // not close it.
    pressSeen_ = false;
    Show();
    Raise();
    Refresh();
}

int MyPopupDialog::RowPitch() const
{
    // Example: fontSize 8 gives a pitch of 16. The floor of 1 keeps the division in RowAt from
    // dividing by zero when fontSize is -8 or less.
    return std::max(fontSize + 8, 1);
}

int MyPopupDialog::RowAt(int y) const
{
    if (y < topBandHeight)
        return -1;
    // Example: pitch 16, y = 40 gives (40 - 16) / 16 = row 1, which counts only when there are at
    // least 2 items.
    const long long row = (static_cast<long long>(y) - topBandHeight) / RowPitch();
    return row < static_cast<long long>(items.size()) ? static_cast<int>(row) : -1;
}

wxColour MyPopupDialog::TopBandTextColour()
{
    return ReadableOn(Cinputsel, Cinputbg);
}

wxColour MyPopupDialog::ItemTextColour(bool hovered)
{
    return ReadableOn(Cinputfg, hovered ? Cinputsel : Cinputbg);
}

void MyPopupDialog::DrawList(wxDC& dc, int width)
{
    dc.SetBackground(wxBrush(Cinputbg));
    dc.Clear();
    dc.SetFont(ControlFont(fontSize));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxPen separator(Cbg, 1, wxPENSTYLE_SOLID);
    dc.SetPen(separator);
    // The line under the 16-pixel top band. The first row's own separator falls on the same line.
    dc.DrawLine(0, 15, width, 15);
    // A currentRow outside the items leaves the top band empty.
    if (currentRow >= 0 && currentRow < static_cast<int>(items.size())) {
        dc.SetTextForeground(TopBandTextColour());
        dc.DrawText(items[currentRow], 5, 0);
    }
    const int pitch = RowPitch();
    const wxSize size = dc.GetSize();
    for (size_t i = 0; i < items.size(); ++i) {
        const long long top = topBandHeight + static_cast<long long>(i) * pitch;
        // A row is skipped only once its top lies a full pitch below the window, so a row partly
        // in view is still drawn.
        if (top > size.y + pitch)
            break;  // below the window: nothing more can show
        const int y = static_cast<int>(top);
        // The row under the last pointer y seen by HandleMouse gets the highlight.
        const bool hovered = y <= mouseY && mouseY < y + pitch;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(hovered ? Cinputsel : Cinputbg));
        dc.DrawRectangle(0, y, width, pitch);
        dc.SetTextForeground(ItemTextColour(hovered));
        dc.DrawText(items[i], 5, y);
        dc.SetPen(separator);
        // Drawn after the row's fill, so the fill does not hide it.
        dc.DrawLine(0, y - 1, width, y - 1);
    }
    const wxBitmap& arrow = Skin(skinBitmaps.popupbutton_mo);
    if (arrow.IsOk())
        dc.DrawBitmap(arrow, width - 14, 0, false);
}

void MyPopupDialog::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    // A bitmap cannot be made at zero size, so a collapsed window paints nothing.
    if (size.x <= 0 || size.y <= 0)
        return;
    // Drawing into an off-screen bitmap and copying it in one step keeps the list from flickering
    // while the hover moves.
    wxBitmap buffer(size);
    {
        wxMemoryDC memory(buffer);
        DrawList(memory, size.x);
    }
    dc.DrawBitmap(buffer, 0, 0, false);
}

void MyPopupDialog::HandleMouse(const wxMouseEvent& event, int y)
{
    // The chooser's handlers may destroy this list while the pick event is processed. The weak
    // reference turns null if they do, and the code stops touching the list.
    wxWeakRef<wxWindow> alive(this);
    if (IsAnyRelease(event)) {
        const int row = RowAt(y);
        // A release below the last item, or on its separators past the rows, does nothing and
        // leaves the list open.
        if (row >= 0) {
            currentRow = row;
            // The chosen row lands in the chooser before the pick event, so the chooser's handler
            // already reads the new index.
            if (ownerChoice)
                *ownerChoice = row;
            pickedRow = row;
            wxCommandEvent pick(wxEVT_BUTTON, listPickId);
            pick.SetEventObject(this);
            // Lets the event climb past the chooser to its parents when the chooser does not
            // handle it.
            pick.ResumePropagation(wxEVENT_PROPAGATE_MAX);
            if (wxWindow* chooser = GetParent())
                chooser->GetEventHandler()->ProcessEvent(pick);
            if (!alive)
                return;
            Hide();
        } else if (y < topBandHeight && pressSeen_) {
            // A click on the top band closes the list without a pick.
            Hide();
        }
    }
    // Any press, including a double-click, arms the top band to close the list.
    if (IsAnyPress(event) || event.ButtonDClick(wxMOUSE_BTN_ANY))
        pressSeen_ = true;
    mouseY = y;
    // Every event repaints so that the highlight follows mouseY.
    Refresh(true);
}

void MyPopupDialog::OnMouse(wxMouseEvent& event)
{
    HandleMouse(event, event.GetY());
}

// ---------------------------------------------------------------------------------------------
// DropDownChooser

DropDownChooser::DropDownChooser(wxWindow* parent, wxWindowID id, int freeTextMode, int size, int itemCount,
                                 const wxString* itemTexts, const wxPoint& pos, const wxSize& windowSize, long style,
                                 const wxValidator& validator, const wxString& name, int boxId,
                                 const wxString& emptyText)
    : emptyText_(emptyText)
{
    // Create comes first: the base control was default-constructed, and a window must exist before
    // its style or children are set.
    Create(parent, id, pos, windowSize, style, validator, name);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    chosenIndex = 0;
    chooserId = id;
    count = itemCount;
    freeText = freeTextMode;
    // A default width of -1 falls back to the width Create gave the control.
    const int width = windowSize.x > 0 ? windowSize.x : GetSize().x;
    listWindow = new MyPopupDialog(this, &chosenIndex, width);
    textColour = Cinputfg;
    textBackground = Cinputbg;
    hoverColour = Cinputsel;

    const bool hasItems = itemCount >= 1 && itemTexts;
    // With no items or no texts the chooser counts 0 items, so presses never open the list. The
    // box then shows emptyText in font 8.
    if (!hasItems)
        count = 0;
    textBox = new wxTextCtrl(this, boxId, hasItems ? itemTexts[0] : emptyText, wxPoint(6, 1),
                             wxSize(std::max(width - 40, 2), -1), wxBORDER_NONE, wxDefaultValidator, "text");
    textBox->SetFont(ControlFont(hasItems ? size : 8));
    textBox->SetForegroundColour(BoxTextColour(false));
    textBox->SetBackgroundColour(textBackground);
    textBox->SetCursor(wxCursor(wxCURSOR_ARROW));  // a click opens the list, it does not edit
    // Every mouse event of the box goes to OnBoxMouse, which does not skip it, so the text control
    // never sees the mouse.
    textBox->Bind(wxEVT_LEFT_DOWN, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_LEFT_UP, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_LEFT_DCLICK, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_MIDDLE_DOWN, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_MIDDLE_UP, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_MIDDLE_DCLICK, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_RIGHT_DOWN, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_RIGHT_UP, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_RIGHT_DCLICK, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_AUX1_DOWN, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_AUX1_UP, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_AUX1_DCLICK, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_AUX2_DOWN, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_AUX2_UP, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_AUX2_DCLICK, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_MOTION, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_ENTER_WINDOW, &DropDownChooser::OnBoxMouse, this);
    textBox->Bind(wxEVT_LEAVE_WINDOW, &DropDownChooser::OnBoxMouse, this);

    fontSize = size;
    listWindow->fontSize = size;
    for (int i = 0; i < count; ++i)
        listWindow->items.Add(itemTexts[i]);
    // Example: 5 items give a list 96 pixels high before the siblings are taken into account.
    listWindow->SetSize(wxSize(listWindow->GetSize().x, ListHeight(count)));
}

DropDownChooser::~DropDownChooser()
{
    if (listWindow)
        listWindow->items.Clear();
}

wxString DropDownChooser::ChosenText() const
{
    // Example: chosenIndex 3 with 2 items, or -1, gives emptyText_: "none" for MyPopup, and empty
    // for MyPopupNew.
    if (chosenIndex >= 0 && chosenIndex < static_cast<int>(listWindow->items.size()))
        return listWindow->items[chosenIndex];
    return emptyText_;
}

wxColour DropDownChooser::BoxTextColour(bool hovered) const
{
    return ReadableOn(hovered ? hoverColour : textColour, textBackground);
}

void DropDownChooser::PutChosenText()
{
    const wxString text = ChosenText();
    // ChangeValue raises no text event. Comparing first avoids resetting the box when nothing
    // changed.
    if (textBox->GetValue() != text)
        textBox->ChangeValue(text);
}

void DropDownChooser::ResizeBox()
{
    const wxSize size = GetSize();
    // Example: a 120 x 22 chooser gives a 96 x 22 box at (6, 1), leaving the right end free for
    // the arrow. Setting the size only when it differs avoids a resize on every paint.
    const wxSize wanted(std::max(size.x - 24, 1), std::max(size.y, 1));
    if (textBox->GetSize() != wanted || textBox->GetPosition() != wxPoint(6, 1))
        textBox->SetSize(wxRect(wxPoint(6, 1), wanted));
}

void DropDownChooser::DrawChooser(wxDC& dc)
{
    const wxSize size = GetSize();
    ClearWithBackground(dc, this);
    dc.SetFont(ControlFont(fontSize));
    dc.SetTextForeground(textColour);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const int pitch = fontSize + 4;
    for (int i = 0; i < count && i < static_cast<int>(listWindow->items.size()); ++i) {
        const long long y = 15 + static_cast<long long>(i) * pitch;
        // Items whose top lies below the chooser would be clipped anyway, so the loop stops there.
        if (y > size.y)
            break;  // clipped by the window anyway
        dc.DrawText(listWindow->items[i], 6, static_cast<int>(y));
    }
    const wxBitmap& arrow = ArrowSkin();
    if (arrow.IsOk())
        dc.DrawBitmap(arrow, size.x - 15, 0, false);
}

void DropDownChooser::OnPaint(wxPaintEvent&)
{
    // MyPopupNew takes its count from the list at each paint, so items added to listWindow->items
    // later still open the list.
    if (dynamic_cast<MyPopupNew*>(this))
        count = static_cast<int>(listWindow->items.size());
    PutChosenText();
    ResizeBox();
    PaintControl(this, &DropDownChooser::DrawChooser);
}

int DropDownChooser::ListHeightOverSiblings(int height) const
{
    const wxWindow* parent = GetParent();
    if (parent == nullptr)
        return height;
    const wxRect chooser = GetRect();
    // Each lengthening may cut the next control: go on until the edge cuts none.
    for (bool lengthened = true; lengthened;) {
        lengthened = false;
        // The chooser's y is in the parent's coordinates, as are the siblings' rectangles.
        const int bottom = chooser.y + height;  // first parent row below the list
        for (const wxWindow* sibling : parent->GetChildren()) {
            if (sibling == this || sibling->IsTopLevel() || !sibling->IsShown())
                continue;
            const wxRect rect = sibling->GetRect();
            // Siblings left or right of the list's width can never be cut.
            const bool beside = rect.GetRight() < chooser.x || rect.x >= chooser.x + listWindow->GetSize().x;
            const int left = rect.y + rect.height - bottom;  // rows of it the list leaves uncovered
            // A sibling whose lower part shows 16 or more rows under the list is left cut, since
            // enough of it stays in view.
            if (beside || rect.y >= bottom || left <= 0 || left >= kSliverRows)
                continue;
            // Example: chooser at y 100, list height 64, so bottom 164. A button from 150 to 174
            // leaves 10 rows showing, and the height becomes 74. The loop runs again because the
            // new edge may cut another control; it ends because the height only grows and each
            // covered control then leaves 0 rows.
            height += left;
            lengthened = true;
        }
    }
    return height;
}

void DropDownChooser::OpenList(int preselect)
{
    listWindow->currentRow = preselect;
    // The chooser's client origin on screen, so the list lies exactly over the chooser.
    listWindow->Open(ClientToScreen(wxPoint(0, 0)), ListHeightOverSiblings(ListHeight(static_cast<size_t>(count))));
}

bool DropDownChooser::HandToList(const wxMouseEvent& event, const wxPoint& chooserPoint)
{
    // Entering and leaving concern the chooser's own window and are never forwarded.
    if (!listWindow->IsShown() || event.Entering() || event.Leaving())
        return false;
    const wxPoint screen = ClientToScreen(chooserPoint);
    if (!listWindow->GetScreenRect().Contains(screen))
        return false;
    // Screen coordinates turn the chooser's point into list-window y.
    listWindow->HandleMouse(event, listWindow->ScreenToClient(screen).y);
    return true;
}

bool DropDownChooser::RaiseChoice()
{
    wxNotifyEvent choice(wxEVT_COMBOBOX, chooserId);
    return RaiseControlEvent(this, choice);
}

void DropDownChooser::TakePick()
{
    PutChosenText();
    // Repainted before the owner is told, as the owner may destroy the chooser.
    textBox->Refresh();
    if (!RaiseChoice())
        return;
    Refresh();
}

void DropDownChooser::OnMouse(wxMouseEvent& event)
{
    wxWeakRef<wxWindow> alive(this);
    if (!HandToList(event, event.GetPosition()))
        ChooserMouse(event, event.GetPosition(), false);
    // The handlers called above may destroy the chooser, so the event is skipped only while the
    // chooser still exists.
    if (alive)
        event.Skip();
}

void DropDownChooser::OnBoxMouse(wxMouseEvent& event)
{
    // The box is part of the chooser's face: its mouse events are the chooser's. They are not
    // passed on to the box, so a press opens the list instead of starting a text selection.
    const wxPoint point = textBox->GetPosition() + event.GetPosition();
    // Example: a box at (6, 1) and an event at (10, 5) in the box give chooser point (16, 6).
    if (!HandToList(event, point))
        ChooserMouse(event, point, true);
}

// ---------------------------------------------------------------------------------------------
// MyPopup

wxBEGIN_EVENT_TABLE(MyPopup, wxControl)
    EVT_BUTTON(listPickId, MyPopup::OnListChoice)
    EVT_PAINT(MyPopup::OnPaint)
    EVT_MOUSE_EVENTS(MyPopup::OnMouse)
    EVT_TEXT(popupBoxId, MyPopup::OnText)
wxEND_EVENT_TABLE()

MyPopup::MyPopup(wxWindow* parent, wxWindowID id, const wxBitmap& /*bitmap*/, int freeTextMode, int size, int itemCount,
                 const wxString* itemTexts, const wxPoint& pos, const wxSize& windowSize, long style,
                 const wxValidator& validator, const wxString& name)
    : DropDownChooser(parent, id, freeTextMode, size, itemCount, itemTexts, pos, windowSize, style, validator, name,
                      popupBoxId, "none"),
      hover(0)
{}

MyPopup::~MyPopup() = default;

const wxBitmap& MyPopup::ArrowSkin() const
{
    return Skin(hover == 1 ? skinBitmaps.popupbutton_mo : skinBitmaps.popupbutton);
}

void MyPopup::ChooserMouse(const wxMouseEvent& event, const wxPoint& point, bool fromBox)
{
    const bool leaving =
        event.Leaving() && (fromBox ? !wxRect(GetClientSize()).Contains(point) : LeftTheWindow(this, event));
    if (IsHoverEvent(event) || event.Leaving()) {
        Raise();
        // The box colours are reset and the chooser repainted only when FollowHover returns true.
        if (FollowHover(hover, event, leaving)) {
            textBox->SetForegroundColour(BoxTextColour(hover == 1));
            textBox->SetBackgroundColour(textBackground);
            Refresh();
        }
        return;
    }
    PutChosenText();
    if (count >= 1)
        ResizeBox();
    // A release over a shown list went to the list through HandToList. A release that reaches this
    // point was outside the list, so it closes the list without a pick.
    if (IsAnyRelease(event)) {
        listWindow->Hide();
        if (event.LeftUp()) {
            // The click of the push button this chooser is.
            if (ReleasedInside(pressed_, this, point))
                RaiseClick(this);
        }
    }
    if (IsAnyPress(event)) {
        if (event.LeftDown())
            pressed_ = true;
        if (count >= 1) {
            SetFocus();
            // The list opens with the current choice in its top band.
            OpenList(chosenIndex);
        }
    }
}

void MyPopup::OnListChoice(wxCommandEvent&)
{
    // chosenIndex already holds the row, which HandleMouse wrote through ownerChoice before the
    // pick event.
    TakePick();
}

void MyPopup::OnText(wxCommandEvent&)
{
    // Typed text is replaced with the chosen item at once, so typing never changes the choice.
    PutChosenText();
    Refresh();
}

// ---------------------------------------------------------------------------------------------
// MyPopupNew

wxBEGIN_EVENT_TABLE(MyPopupNew, wxControl)
    EVT_BUTTON(listPickId, MyPopupNew::OnListChoice)
    EVT_PAINT(MyPopupNew::OnPaint)
    EVT_MOUSE_EVENTS(MyPopupNew::OnMouse)
    EVT_TEXT(popupNewBoxId, MyPopupNew::OnText)
wxEND_EVENT_TABLE()

MyPopupNew::MyPopupNew(wxWindow* parent, wxWindowID id, const wxBitmap& /*bitmap*/, int freeTextMode, int size,
                       int itemCount, const wxString* itemTexts, const wxPoint& pos, const wxSize& windowSize,
                       long style, const wxValidator& /*validator*/, const wxString& name)
    : DropDownChooser(parent, id, freeTextMode, size, itemCount, itemTexts, pos, windowSize, style, wxDefaultValidator,
                      name, popupNewBoxId, wxEmptyString)
{}

MyPopupNew::~MyPopupNew() = default;

const wxBitmap& MyPopupNew::ArrowSkin() const
{
    return Skin(skinBitmaps.popupbutton);
}

void MyPopupNew::ChooserMouse(const wxMouseEvent& event, const wxPoint&, bool)
{
    if (IsAnyRelease(event))
        listWindow->Hide();
    if (IsAnyPress(event) && count > 0) {
        Raise();
        SetFocus();
        const int items = static_cast<int>(listWindow->items.size());
        // A chosenIndex outside the items falls back to the list's last top-band row.
        OpenList(chosenIndex >= 0 && chosenIndex < items ? chosenIndex : listWindow->currentRow);
    }
}

void MyPopupNew::OnListChoice(wxCommandEvent&)
{
    // Copies the row the list stored. HandleMouse has already written it through ownerChoice.
    chosenIndex = listWindow->pickedRow;
    TakePick();
}

void MyPopupNew::OnText(wxCommandEvent&)
{
    // Only repaints. OnPaint's PutChosenText then restores the chosen text over anything typed.
    Refresh();
}
