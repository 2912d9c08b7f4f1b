#include "app/about_dialog.h"

#include <wx/dcclient.h>
#include <wx/tokenzr.h>

#include "widgets/control_conventions.h"
#include "widgets/embedded_pictures.h"
#include "widgets/theme.h"

// The licences are those of the builds the program links (Debian 12's packages, ONNX Runtime's
// npm package) and of the data it ships (MediaPipe's face_mesh package, Assimp's test models).
const char* const aboutCredits[] = {
    "Uses wxWidgets 3.2 (wxwidgets.org), released under\n"
    "the wxWindows Library Licence, Version 3.1.",
    "Uses OpenCV 4.6, the Open Source Computer Vision Library,\n"
    "Copyright Intel, OpenCV.org and contributors; Apache 2.0.",
    "Uses FFmpeg 5.1 (ffmpeg.org) to read video: LGPL 2.1 or\n"
    "later, GPL 2 or later as built by Debian.",
    "Uses the FreeImage open source image library, see\n"
    "freeimage.sourceforge.net; used under the FIPL 1.0.",
    "Uses ONNX Runtime (onnxruntime.ai), Copyright Microsoft\n"
    "Corporation, released under the MIT licence.",
    "Face detector and landmark models from Google's MediaPipe\n"
    "face_mesh package, under the Apache License 2.0.",
    "Sample body made with MakeHuman, from Assimp's test\n"
    "models (assimp.org), under the BSD 3-clause licence.",
};
const int aboutCreditCount = static_cast<int>(sizeof aboutCredits / sizeof aboutCredits[0]);

const char* const aboutNotice = "Tessavant 0.1: textured 3D faces from photographs and video\n"
                                "Copyright (c) 2026 the Tessavant developers";

namespace {

constexpr int pictureWidth = 350;
constexpr int pictureHeight = 450;
constexpr int creditsTop = 156;  // on the picture's light band (150 ... 370), picture pixels
constexpr int creditGap = 3;     // between two credits
constexpr int noticeTop = 400;   // in client pixels, over the picture's dark lower part

// Draws a text of several lines from its top-left corner; returns the y below its last line.
int DrawLines(wxDC& dc, const wxString& text, int x, int y)
{
    const int lineHeight = dc.GetCharHeight();
    wxStringTokenizer lines(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens()) {
        dc.DrawText(lines.GetNextToken(), x, y);
        y += lineHeight;
    }
    return y;
}

}  // namespace

wxBEGIN_EVENT_TABLE(MyAboutDialog, wxDialog)
    EVT_LEFT_DOWN(MyAboutDialog::OnLeftDown)
    EVT_PAINT(MyAboutDialog::OnPaint)
wxEND_EVENT_TABLE()

void MyAboutDialog::DrawAbout(wxDC& dc, const wxSize& client)
{
    const wxBitmap picture = EmbeddedBitmap("copyright");
    dc.SetBackground(wxBrush(Cbg));
    dc.Clear();
    const int top = (client.y - (picture.IsOk() ? picture.GetHeight() : 0)) / 2;
    if (picture.IsOk())
        dc.DrawBitmap(picture, 0, top, false);

    dc.SetFont(ControlFont(8));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(wxColour(250, 250, 250));
    DrawLines(dc, aboutNotice, 10, noticeTop);

    dc.SetTextForeground(wxColour(20, 20, 20));
    int y = top + creditsTop;
    for (int i = 0; i < aboutCreditCount; ++i)
        y = DrawLines(dc, aboutCredits[i], 10, y) + creditGap;
}

void MyAboutDialog::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DrawAbout(dc, GetClientSize());
}

void MyAboutDialog::OnLeftDown(wxMouseEvent&)
{
    Close(true);
}

void ShowAboutBox(wxWindow* parent)
{
    // Destroyed here, when its modal loop has ended: nothing of it stays between two uses.
    MyAboutDialog about;
    about.SetBackgroundStyle(wxBG_STYLE_PAINT);
    about.Create(parent, wxID_ANY, "About Tessavant", wxDefaultPosition, wxSize(pictureWidth, pictureHeight),
                 wxSTAY_ON_TOP, "About");
    about.ShowModal();
}
