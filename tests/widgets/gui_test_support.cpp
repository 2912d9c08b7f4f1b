#include "tests/widgets/gui_test_support.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "widgets/theme.h"
#include "widgets/value_slider.h"

void Pump(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    wxYield();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        Pump(5);
    }
    return true;
}

wxMouseEvent MouseEventAt(wxWindow* window, wxEventType type, int x, int y, int held, bool alt)
{
    wxMouseEvent event(type);
    event.SetEventObject(window);
    event.SetId(window->GetId());
    event.SetPosition(wxPoint(x, y));
    event.SetLeftDown((held & heldLeft) != 0);
    event.SetMiddleDown((held & heldMiddle) != 0);
    event.SetRightDown((held & heldRight) != 0);
    event.SetAux1Down((held & heldAux1) != 0);
    event.SetAux2Down((held & heldAux2) != 0);
    event.SetAltDown(alt);
    return event;
}

void SendMouse(wxWindow* window, wxEventType type, int x, int y, int held, bool alt)
{
    wxMouseEvent event = MouseEventAt(window, type, x, y, held, alt);
    window->GetEventHandler()->ProcessEvent(event);
}

void RealMoveTo(wxWindow* window, int x, int y)
{
    wxUIActionSimulator simulator;
    const wxPoint target = window->ClientToScreen(wxPoint(x, y));
    simulator.MouseMove(target);
    WaitFor([&] { return wxGetMousePosition() == target; }, 2000);
    Pump(40);
}

void RealLeftDown()
{
    wxUIActionSimulator simulator;
    simulator.MouseDown();
    Pump(60);
}

void RealLeftUp()
{
    wxUIActionSimulator simulator;
    simulator.MouseUp();
    Pump(60);
}

wxImage DrawToImage(const wxSize& size, const std::function<void(wxDC&)>& draw, const wxColour& fill)
{
    wxBitmap bitmap(size, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(fill));
        dc.Clear();
        draw(dc);
    }
    return bitmap.ConvertToImage();
}

wxImage CaptureWindow(wxWindow* window)
{
    window->Refresh();
    window->Update();
    Pump(60);
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.GetSize(), 24);
    {
        wxScreenDC screen;
        wxMemoryDC dc(bitmap);
        dc.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    return bitmap.ConvertToImage();
}

wxColour PixelOf(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

int ColourDistance(const wxColour& a, const wxColour& b)
{
    return std::max({std::abs(a.Red() - b.Red()), std::abs(a.Green() - b.Green()),
                     std::abs(a.Blue() - b.Blue())});
}

bool AnyPixelNear(const wxImage& image, const wxRect& area, const wxColour& colour, int tolerance)
{
    for (int y = std::max(area.y, 0); y < std::min(area.GetBottom() + 1, image.GetHeight()); ++y)
        for (int x = std::max(area.x, 0); x < std::min(area.GetRight() + 1, image.GetWidth()); ++x)
            if (ColourDistance(PixelOf(image, x, y), colour) <= tolerance)
                return true;
    return false;
}

bool AllPixelsAre(const wxImage& image, const wxRect& area, const wxColour& colour)
{
    for (int y = std::max(area.y, 0); y < std::min(area.GetBottom() + 1, image.GetHeight()); ++y)
        for (int x = std::max(area.x, 0); x < std::min(area.GetRight() + 1, image.GetWidth()); ++x)
            if (PixelOf(image, x, y) != colour)
                return false;
    return true;
}

wxColour SkinPixelOver(const wxBitmap& skin, int x, int y, const wxColour& background)
{
    const wxImage image = skin.ConvertToImage();
    const double alpha = image.HasAlpha() ? image.GetAlpha(x, y) / 255.0 : 1.0;
    auto mix = [alpha](int top, int bottom) {
        return static_cast<unsigned char>(std::lround(top * alpha + bottom * (1.0 - alpha)));
    };
    return wxColour(mix(image.GetRed(x, y), background.Red()),
                    mix(image.GetGreen(x, y), background.Green()),
                    mix(image.GetBlue(x, y), background.Blue()));
}

OwnerFrame::OwnerFrame(const wxSize& clientSize)
    : wxFrame(nullptr, wxID_ANY, "widget test", wxPoint(40, 40), wxDefaultSize)
{
    SetClientSize(clientSize);
    SetBackgroundColour(Cbg);
    // A second child keeps the frame from stretching a lone control over its client area.
    new wxWindow(this, wxID_ANY, wxPoint(clientSize.x - 1, clientSize.y - 1), wxSize(1, 1));
    Bind(wxEVT_BUTTON, &OwnerFrame::Record, this);
    Bind(wxEVT_COMBOBOX, &OwnerFrame::Record, this);
    Bind(MY_EVT_SLIDER_CHANGED, &OwnerFrame::Record, this);
    Show();
    WaitFor([this] { return IsShownOnScreen(); });
    Pump(50);
}

OwnerFrame::~OwnerFrame() = default;

void OwnerFrame::Record(wxCommandEvent& event)
{
    events.push_back({event.GetEventType(), event.GetId(), event.GetEventObject(),
                      dynamic_cast<wxNotifyEvent*>(&event) != nullptr});
}

int OwnerFrame::CountOf(wxEventType type) const
{
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [type](const SeenEvent& e) { return e.type == type; }));
}

ScopedFrame::ScopedFrame(const wxSize& clientSize) : frame_(new OwnerFrame(clientSize)) {}

ScopedFrame::~ScopedFrame()
{
    frame_->Destroy();
    Pump(20);
}

bool SavePng(const wxImage& image, const std::string& path)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}
