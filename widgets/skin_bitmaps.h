// Skin bitmaps: the PNG pictures the skinned controls draw, loaded once at start-up from the
// "img" folder beside the executable and kept for the whole run.
//
// Each skin is named by its file name without ".png". A file that is missing, unreadable or
// not a PNG gives an empty (invalid) bitmap, silently: no message box, no log record. A
// control draws nothing in that skin's place, and a size taken from it is 0.
// GUI thread only; the globals are written before any control exists and only read later.
#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

struct SkinBitmaps {
    wxBitmap* popupbutton = nullptr;     // drop-down arrow, normal (15 x 15)
    wxBitmap* popupbutton_mo = nullptr;  // drop-down arrow, hovered; arrow of the open list
    wxBitmap* filebutton_mo = nullptr;   // icon of the main window's text buttons (17 x 17)
    wxBitmap* cboxon = nullptr;          // check box on (15 x 15)
    wxBitmap* cboxoff = nullptr;         // check box off
    wxBitmap* butok = nullptr;           // OK button of the configuration dialog
    wxBitmap* butok_mo = nullptr;
    wxBitmap* butcancel = nullptr;  // Cancel button of the configuration dialog
    wxBitmap* butcancel_mo = nullptr;
    wxBitmap* no1 = nullptr;  // switch of the configuration dialog (15 x 15)
    wxBitmap* no1_mo = nullptr;
    wxBitmap* but_plus = nullptr;   // icon of the image strip's "Add Images" button
    wxBitmap* but_minus = nullptr;  // remove button of an image row
    wxBitmap* vp_play = nullptr;    // video player buttons (25 x 25)
    wxBitmap* vp_stop = nullptr;
    wxBitmap* vp_stepp = nullptr;
    wxBitmap* vp_stepm = nullptr;
    wxBitmap* vp_track = nullptr;
    wxBitmap* vp_snap = nullptr;
};

// The loaded skins; every pointer is null until LoadSkinBitmaps has run.
extern SkinBitmaps skinBitmaps;

// The skin's bitmap, or an empty bitmap when the skin was never loaded.
const wxBitmap& Skin(const wxBitmap* skin);

// Names of the skin files, in loading order ("popupbutton.png", ...), and the count.
extern const char* const skinFileNames[];
extern const int skinFileCount;

// The folder of the running executable (wxStandardPaths::GetExecutablePath), no trailing '/'.
wxString ExecutableFolder();

// The skin folder of a data folder: <dataFolder>/img/ (with the trailing separator).
wxString SkinFolder(const wxString& dataFolder);

// Loads every skin file from SkinFolder(dataFolder) into skinBitmaps. Call once, after the
// toolkit is up and before any skinned control is built. Every file is attempted; logging is
// off while loading. Registers the PNG image handler if nobody has yet.
void LoadSkinBitmaps(const wxString& dataFolder);
