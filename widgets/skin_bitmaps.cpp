/*
 * Loads the program's skin pictures, PNG files in the img folder of a data folder, into the bitmap
 * pointers of skinBitmaps. skinFileNames and the slot list in LoadSkinBitmaps are parallel: file i
 * goes into slot i. Skin turns a slot that was never loaded into the null bitmap, so callers test
 * IsOk before drawing.
 */
#include "widgets/skin_bitmaps.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

SkinBitmaps skinBitmaps;

const char* const skinFileNames[] = {
    "popupbutton.png", "popupbutton_mo.png", "filebutton_mo.png", "cboxon.png",       "cboxoff.png",
    "butok.png",       "butok_mo.png",       "butcancel.png",     "butcancel_mo.png", "no1.png",
    "no1_mo.png",      "but_plus.png",       "but_minus.png",     "vp_play.png",      "vp_stop.png",
    "vp_stepp.png",    "vp_stepm.png",       "vp_track.png",      "vp_snap.png",
};
const int skinFileCount = static_cast<int>(sizeof skinFileNames / sizeof skinFileNames[0]);

const wxBitmap& Skin(const wxBitmap* skin)
{
    // wxNullBitmap is not IsOk, so drawing code that checks IsOk skips a skin that was never
    // loaded.
    return skin ? *skin : wxNullBitmap;
}

wxString ExecutableFolder()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

wxString SkinFolder(const wxString& dataFolder)
{
    // Example: "data" gives "data/img/", with a trailing separator, so file names append directly.
    wxFileName folder = wxFileName::DirName(dataFolder);
    folder.AppendDir("img");
    return folder.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

void LoadSkinBitmaps(const wxString& dataFolder)
{
    // The PNG handler is added only when it is missing, so repeated loads do not register it
    // twice.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    const wxString folder = SkinFolder(dataFolder);
    // Silences the toolkit's error messages for the rest of the function. A missing or unreadable
    // file gives a bitmap that is not IsOk, and nothing is reported.
    wxLogNull noLog;
    // The order must match skinFileNames entry for entry; the static_assert checks only that the
    // counts agree.
    wxBitmap** slots[] = {
        &skinBitmaps.popupbutton, &skinBitmaps.popupbutton_mo, &skinBitmaps.filebutton_mo,
        &skinBitmaps.cboxon,      &skinBitmaps.cboxoff,        &skinBitmaps.butok,
        &skinBitmaps.butok_mo,    &skinBitmaps.butcancel,      &skinBitmaps.butcancel_mo,
        &skinBitmaps.no1,         &skinBitmaps.no1_mo,         &skinBitmaps.but_plus,
        &skinBitmaps.but_minus,   &skinBitmaps.vp_play,        &skinBitmaps.vp_stop,
        &skinBitmaps.vp_stepp,    &skinBitmaps.vp_stepm,       &skinBitmaps.vp_track,
        &skinBitmaps.vp_snap,
    };
    static_assert(sizeof slots / sizeof slots[0] == sizeof skinFileNames / sizeof skinFileNames[0],
                  "one slot per skin file");
    for (int i = 0; i < skinFileCount; ++i) {
        // The bitmaps live for the whole run: a later load (tests reload) replaces the
        // picture inside the existing bitmap, so controls that hold the pointer stay valid.
        wxBitmap loaded(folder + wxString::FromUTF8(skinFileNames[i]), wxBITMAP_TYPE_PNG);
        if (*slots[i])
            **slots[i] = loaded;
        else
            *slots[i] = new wxBitmap(loaded);
    }
}
