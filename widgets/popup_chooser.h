// Drop-down choosers and their list window.
//
// MyPopupDialog is the list a chooser opens exactly over itself: a 16-pixel top band that
// repeats the chosen item and shows the arrow skin, then one row per item (pitch fontSize + 8;
// row i starts at y = 16 + i * pitch). The list is (items + 1) * 16 high, longer only where
// its lower edge would cut a control under it and leave a sliver of it in view (a few rows
// of a button's icon and letters, looking like stray pixels of the list): then it covers that
// control to its end, with empty list below its rows. The row under the pointer is highlighted. Releasing any
// mouse button on a row picks it: the row goes into the chooser's chosenIndex (through
// ownerChoice), a wxEVT_BUTTON with id 7289 and the list as event object goes to the chooser's
// event handler, and the list hides. A release in the top band picks nothing: the release of
// the click that opened the list leaves it open; a later click on the top band closes it
// without a pick. It is a popup window: above everything, no caption, no focus of its own.
//
// MyPopup (the colour-scheme chooser) and MyPopupNew (texture size, body model) show the
// chosen text in a borderless box, draw the arrow skin at their right end and open the list
// when any mouse button is pressed on them (anywhere, the box included). A pick raises a
// wxNotifyEvent wxEVT_COMBOBOX with the id given to the constructor (chooserId; -1 stays -1)
// and no event object, climbing to the owner, who reads chosenIndex. Typing in the box
// changes nothing and raises nothing. MyPopup tracks hover (box text in hoverColour, arrow
// "popupbutton_mo"); MyPopupNew does not, and counts the list's items at every paint.
//
// Pointer grab: the pointer stays with the window that got a press until its release, so the
// events of the press that opened the list reach the chooser; while the list is shown the
// chooser hands every such event over the list to the list. Press-drag-release and click
// both work that way.
//
// Modal dialogs: the list has a window group of its own, so it keeps its pointer events while
// the dialog it belongs to is modal (GTK sends the events of the dialog's group to the
// dialog). It hides when the top-level window of its chooser hides (a dialog that ends) and
// when a modal dialog starts in another window.
#pragma once

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/popupwin.h>
#include <wx/textctrl.h>

class MyPopupDialog : public wxPopupWindow {
public:
    // Made by a chooser: width = the chooser's constructor width; Cinputfg on Cinputbg,
    // hidden. It is placed over the chooser each time it opens (Open).
    MyPopupDialog(wxWindow* chooser, int* ownerChoice, int width);
    ~MyPopupDialog() override;

    // Places the list at screenPos with the given height and shows it.
    void Open(const wxPoint& screenPos, int height);

    // Row pitch (fontSize + 8) and the row under list-window y; -1 for the top band or
    // below the last item.
    int RowPitch() const;
    int RowAt(int y) const;

    // Draws the whole list into dc of the given width (list pixels).
    void DrawList(wxDC& dc, int width);
    // The text colours it draws with: the chosen item in the top band in Cinputsel, the items
    // in Cinputfg, each made readable on its row, Cinputbg or, hovered, Cinputsel (ReadableOn,
    // widgets/theme.h).
    static wxColour TopBandTextColour();
    static wxColour ItemTextColour(bool hovered);

    // Handles one mouse event whose pointer is at list-window y (the list's own events and
    // those the chooser hands over).
    void HandleMouse(const wxMouseEvent& event, int y);

    int* ownerChoice = nullptr;
    wxArrayString items;
    int pickedRow = 0;
    int fontSize = 8;
    int mouseY = 0;
    int currentRow = 0;

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnOwnerShow(wxShowEvent& event);

    bool pressSeen_ = false;  // a button was pressed on the list since it was shown

    wxDECLARE_EVENT_TABLE();
};

// The part both choosers share.
class DropDownChooser : public wxControl {
public:
    ~DropDownChooser() override;

    // The text of item chosenIndex, or the empty-choice text when it is not an item.
    wxString ChosenText() const;
    // Writes the chosen text into the box without raising a text event.
    void PutChosenText();
    // The colour of the box's text: textColour, or hoverColour while hovered, made readable on
    // textBackground (ReadableOn, widgets/theme.h).
    wxColour BoxTextColour(bool hovered) const;

    // Draws the chooser into dc (chooser pixels), background colour first.
    void DrawChooser(wxDC& dc);

    wxColour textColour;
    wxColour textBackground;
    wxColour hoverColour;
    int fontSize = 8;
    int chosenIndex = 0;
    int chooserId = -1;
    int count = 0;
    wxTextCtrl* textBox = nullptr;
    int freeText = 0;
    MyPopupDialog* listWindow = nullptr;

protected:
    DropDownChooser(wxWindow* parent, wxWindowID id, int freeText, int fontSize, int count, const wxString* items,
                    const wxPoint& pos, const wxSize& size, long style, const wxValidator& validator,
                    const wxString& name, int boxId, const wxString& emptyText);

    // Opens the list over the chooser; `preselect` gives the top band's row.
    void OpenList(int preselect);
    // The height of the list (`height` for its rows) lengthened over the controls beside the
    // chooser whose lower part its edge would cut off, leaving a sliver of fewer than
    // kSliverRows rows of them showing under it; the lengthened part is empty list.
    int ListHeightOverSiblings(int height) const;
    static constexpr int kSliverRows = 16;
    // Hands an event of the chooser (or its box) to the shown list when the pointer is over
    // the list; true when it did.
    bool HandToList(const wxMouseEvent& event, const wxPoint& chooserPoint);
    // The chooser's own mouse logic, with the pointer at chooserPoint.
    virtual void ChooserMouse(const wxMouseEvent& event, const wxPoint& chooserPoint, bool fromBox) = 0;
    virtual const wxBitmap& ArrowSkin() const = 0;
    // Announces a pick to the owner; false when the owner destroyed the chooser.
    bool RaiseChoice();
    // A pick from the list: the chosen text into the box, the owner told (RaiseChoice), then
    // the chooser repainted when it still exists.
    void TakePick();
    void ResizeBox();

    void OnMouse(wxMouseEvent& event);
    void OnBoxMouse(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);

private:
    wxString emptyText_;
};

class MyPopup : public DropDownChooser {
public:
    // bitmap: not drawn (the chooser draws its arrow skin); count items of `items`.
    MyPopup(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, int freeText, int fontSize, int count,
            const wxString* items, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = 0, const wxValidator& validator = wxDefaultValidator, const wxString& name = wxControlNameStr);
    ~MyPopup() override;

    int hover = 0;

private:
    void ChooserMouse(const wxMouseEvent& event, const wxPoint& chooserPoint, bool fromBox) override;
    const wxBitmap& ArrowSkin() const override;
    void OnListChoice(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);

    bool pressed_ = false;  // a left press on the chooser waits for its release

    wxDECLARE_EVENT_TABLE();
};

class MyPopupNew : public DropDownChooser {
public:
    // bitmap and validator are not used.
    MyPopupNew(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, int freeText, int fontSize, int count,
               const wxString* items, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = 0, const wxValidator& validator = wxDefaultValidator,
               const wxString& name = wxPanelNameStr);
    ~MyPopupNew() override;

private:
    void ChooserMouse(const wxMouseEvent& event, const wxPoint& chooserPoint, bool fromBox) override;
    const wxBitmap& ArrowSkin() const override;
    void OnListChoice(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};
