/*
 * Finds compiled-in PNG data by name and decodes it into bitmaps, and gathers the icon sizes that
 * decode into one icon bundle.
 */
#include "widgets/embedded_pictures.h"

#include <cstring>

#include <wx/image.h>
#include <wx/mstream.h>

wxBitmap EmbeddedBitmap(const char* name)
{
    for (int i = 0; i < embeddedPngCount; ++i) {
        if (std::strcmp(embeddedPngs[i].name, name) != 0)
            continue;
        // The PNG handler is registered on first use only, because the stream constructor of
        // wxImage needs it.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        wxMemoryInputStream stream(embeddedPngs[i].data, embeddedPngs[i].size);
        wxImage image(stream, wxBITMAP_TYPE_PNG);
        return image.IsOk() ? wxBitmap(image) : wxBitmap();
    }
    return wxBitmap();
}

wxIconBundle ProgramIcons()
{
    wxIconBundle icons;
    for (const char* name : {"sample16", "sample32", "sample64", "sample128", "sample256"}) {
        const wxBitmap bitmap = EmbeddedBitmap(name);
        if (bitmap.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(bitmap);
            icons.AddIcon(icon);
        }
    }
    return icons;
}
