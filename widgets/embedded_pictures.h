// Pictures built into the program: the window icon "sample" (16, 32, 64, 128 and 256 pixels)
// and the About box picture "copyright" (350 x 450). They are PNG data compiled into the
// program by the skin generator, so they cannot go missing; the skins stay files in img/.
#pragma once

#include <cstddef>

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

struct EmbeddedPng {
    const char* name;           // "sample16" ... "sample256", "copyright"
    const unsigned char* data;  // PNG file bytes
    size_t size;
};

extern const EmbeddedPng embeddedPngs[];
extern const int embeddedPngCount;

// The picture of that name as a bitmap; an empty bitmap for an unknown name.
wxBitmap EmbeddedBitmap(const char* name);

// The window icon in every size.
wxIconBundle ProgramIcons();
