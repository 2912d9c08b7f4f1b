/*
 * Collects the helpers the widget tests share: pumping the event loop, mouse events handed
 * straight to a window's handlers, real pointer and key input through the X server, drawing and
 * screen capture into images, pixel comparisons, and X stacking and dialog-owner queries. GTK,
 * GDK, X11 and XTest functions are looked up at run time with dlsym, so a missing one makes the
 * helper return early instead of failing to link. Every real-input helper ends with
 * SyncWithServer, so the events the input caused are dispatched before the test goes on.
 * OwnerFrame records the button, combo box and slider events that reach it, and ScopedFrame gives
 * each test one such frame and deletes it at the end.
 */
#include "tests/widgets/gui_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "widgets/theme.h"
#include "widgets/value_slider.h"

// Last: Xlib defines names (Bool, Status, None) that clash with the toolkit's headers.
#include <dlfcn.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The loop body runs at least once, even for 0 ms. It sleeps 2 ms a turn, so Pump(80) makes about
// 40 rounds of pending-event processing and yields before the final yield.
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

// The condition is tested before any pumping, so one that already holds returns true at once.
// Otherwise it pumps in 5 ms steps and gives false once the timeout has passed with the condition
// still false.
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

// The held mask sets each button flag from its own bit; for example, heldLeft alone marks only the
// left button as down. The position is taken as given, in the window's own coordinates.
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
    // The event goes straight to the window's handler chain, bypassing the X server. The pointer
    // does not move and no enter or leave events follow.
    window->GetEventHandler()->ProcessEvent(event);
}

namespace {

// The toolkit's own X connection; null when there is none.
Display* ToolkitDisplay()
{
    using DefaultDisplay = void* (*)();
    using XDisplayOf = Display* (*)(void*);
    // Looked up once per process; both stay null when GDK's X11 backend is not in the process, and
    // the function then returns null.
    static auto defaultDisplay = reinterpret_cast<DefaultDisplay>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static auto xDisplayOf = reinterpret_cast<XDisplayOf>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
    if (!defaultDisplay || !xDisplayOf)
        return nullptr;
    void* gdkDisplay = defaultDisplay();
    return gdkDisplay ? xDisplayOf(gdkDisplay) : nullptr;
}

}  // namespace

void SyncWithServer()
{
    // A round trip on the toolkit's own X connection: when it returns, the server has handled
    // every request made so far (the simulated input) and the events that input caused are
    // queued for the toolkit, which the pump below then dispatches.
    using Sync = int (*)(Display*, int);
    // The second argument 0 is XSync's discard flag. Queued events are kept, so the toolkit still
    // receives them.
    static auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync"));
    if (Display* display = ToolkitDisplay(); display && sync)
        sync(display, 0);
    // The sync only queues the events; this 80 ms pump lets the toolkit dispatch them to the
    // windows.
    Pump(80);
}

void RealMoveTo(wxWindow* window, int x, int y)
{
    wxUIActionSimulator simulator;
    const wxPoint target = window->ClientToScreen(wxPoint(x, y));
    simulator.MouseMove(target);
    // If the pointer has not reached the target after 2 seconds, the helper goes on and syncs
    // anyway.
    WaitFor([&] { return wxGetMousePosition() == target; }, 2000);
    SyncWithServer();
}

void RealLeftDown()
{
    wxUIActionSimulator simulator;
    // The simulator's default button is the left one, pressed wherever the pointer is now.
    simulator.MouseDown();
    SyncWithServer();
}

void RealLeftUp()
{
    wxUIActionSimulator simulator;
    simulator.MouseUp();
    SyncWithServer();
}

void RealClick(wxWindow* window, int x, int y)
{
    RealMoveTo(window, x, y);
    RealLeftDown();
    RealLeftUp();
}

bool RealWheel(wxWindow* window, int x, int y, int notches)
{
    RealMoveTo(window, x, y);
    // The toolkit's input simulator has no wheel: the X server's test extension presses and
    // releases button 4 (up) or 5 (down) once a notch, as a wheel mouse does.
    using FakeButton = int (*)(Display*, unsigned, int, unsigned long);
    // Opened once and kept; when the library is absent, both statics stay null and every call
    // returns false after the move.
    static void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    static auto fakeButton = xtst ? reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
    Display* display = ToolkitDisplay();
    if (!fakeButton || !display)
        return false;
    // The sign picks the direction. For example, -3 gives three press and release pairs of button
    // 4, and 0 sends nothing but still returns true.
    const unsigned button = notches < 0 ? 4 : 5;
    for (int turn = 0; turn < std::abs(notches); ++turn) {
        // Each XTest call takes the button, 1 for press or 0 for release, and a delay of 0 ms.
        if (!fakeButton(display, button, 1, 0) || !fakeButton(display, button, 0, 0))
            return false;
        SyncWithServer();
    }
    return true;
}

namespace {

// Simulated pointer input on the toolkit's X connection: a move to screenPoint, then, when
// `click`, a press and a release of the left button; flushed, not waited for.
bool SendRealPointer(const wxPoint& screenPoint, bool click)
{
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned, int, unsigned long);
    using Flush = int (*)(Display*);
    static void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    static auto fakeMotion = xtst ? reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
    static auto fakeButton = xtst ? reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
    static auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "XFlush"));
    Display* display = ToolkitDisplay();
    if (!fakeMotion || !fakeButton || !flush || !display)
        return false;
    // Screen -1 tells XTest to use the current screen.
    bool sent = fakeMotion(display, -1, screenPoint.x, screenPoint.y, 0) != 0;
    // Short-circuit evaluation sends no button events when the motion already failed.
    if (click)
        sent = sent && fakeButton(display, 1, 1, 0) && fakeButton(display, 1, 0, 0);
    // Only flushed, not synced, so the caller has to wait or pump before the pointer's effects are
    // seen.
    flush(display);
    return sent;
}

}  // namespace

bool SendRealMoveTo(const wxPoint& screenPoint)
{
    return SendRealPointer(screenPoint, false);
}

bool SendRealClickAt(const wxPoint& screenPoint)
{
    return SendRealPointer(screenPoint, true);
}

void RealKey(int key)
{
    wxUIActionSimulator keys;
    keys.Char(key);
    SyncWithServer();
}

wxImage DrawToImage(const wxSize& size, const std::function<void(wxDC&)>& draw, const wxColour& fill)
{
    // A 24-bit bitmap has no alpha, so every pixel is opaque.
    wxBitmap bitmap(size, 24);
    {
        // The DC lives in its own scope so the bitmap is released before it is converted.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(fill));
        dc.Clear();
        draw(dc);
    }
    return bitmap.ConvertToImage();
}

wxImage CaptureWindow(wxWindow* window)
{
    // Refresh, Update and the pump make the window paint before the screen is read.
    window->Refresh();
    window->Update();
    Pump(60);
    // Read the screen through a connection of our own, as any screenshot tool would; the
    // toolkit's screen DC leaves GTK's drawing of later windows stuck on some servers.
    const wxRect rect = window->GetScreenRect();
    // The image is cleared to black, which is what each early return gives back.
    wxImage image(rect.width, rect.height, true);
    // libX11 is opened at run time: the test program does not link it itself.
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x11)
        return image;
    using OpenDisplay = Display* (*)(const char*);
    using CloseDisplay = int (*)(Display*);
    using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto getImage = reinterpret_cast<GetImage>(dlsym(x11, "XGetImage"));
    if (!openDisplay || !closeDisplay || !getImage)
        return image;
    Display* display = openDisplay(nullptr);
    if (!display)
        return image;
    // The rectangle is read from the root window, so whatever lies on top of the window at that
    // place is captured too.
    XImage* shot = getImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                            static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (shot) {
        for (int y = 0; y < rect.height; ++y) {
            for (int x = 0; x < rect.width; ++x) {
                const unsigned long pixel = XGetPixel(shot, x, y);
                // On a 24-bit TrueColor screen, a pixel holds red in bits 16 to 23, green in bits
                // 8 to 15 and blue in bits 0 to 7.
                image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
            }
        }
        XDestroyImage(shot);
    }
    closeDisplay(display);
    return image;
}

// Returns the window's index among the root's children, counted bottom first. It gives -1 when the
// window is not mapped, is not a direct child of the root, or a lookup fails.
int StackingPlace(const wxWindow* topLevel)
{
    // The X window of the toolkit's GTK window, looked up in the GTK the toolkit runs on.
    using GetWindow = void* (*)(void*);
    using Mapped = int (*)(void*);
    using XidOf = unsigned long (*)(void*);
    static const auto gdkWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto mapped = reinterpret_cast<Mapped>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    static const auto xidOf = reinterpret_cast<XidOf>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    if (!gdkWindow || !mapped || !xidOf || topLevel == nullptr || topLevel->GetHandle() == nullptr ||
        !mapped(topLevel->GetHandle()) || gdkWindow(topLevel->GetHandle()) == nullptr)
        return -1;
    const unsigned long xid = xidOf(gdkWindow(topLevel->GetHandle()));
    SyncWithServer();  // every raise and map the program asked for has reached the server
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x11)
        return -1;
    using OpenDisplay = Display* (*)(const char*);
    using CloseDisplay = int (*)(Display*);
    using QueryTree = int (*)(Display*, Window, Window*, Window*, Window**, unsigned*);
    using Free = int (*)(void*);
    auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto queryTree = reinterpret_cast<QueryTree>(dlsym(x11, "XQueryTree"));
    auto free = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    if (!openDisplay || !closeDisplay || !queryTree || !free)
        return -1;
    Display* display = openDisplay(nullptr);
    if (!display)
        return -1;
    // The root's children come bottom first.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int place = -1;
    if (queryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        // X window ids are unique, so at most one child matches.
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == xid)
                place = static_cast<int>(i);
        if (children)
            free(children);
    }
    closeDisplay(display);
    return place;
}

// True only when the dialog's GTK window has the owner's GTK window as its transient parent.
bool BelongsTo(const wxWindow* dialog, const wxWindow* owner)
{
    using TransientFor = void* (*)(void*);
    static const auto transientFor =
        reinterpret_cast<TransientFor>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
    if (!transientFor || dialog == nullptr || owner == nullptr || dialog->GetHandle() == nullptr)
        return false;
    return transientFor(dialog->GetHandle()) == owner->GetHandle();
}

wxColour PixelOf(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// The result is the largest per-channel difference. For example, (10,20,30) against (12,17,30)
// gives 3.
int ColourDistance(const wxColour& a, const wxColour& b)
{
    return std::max({std::abs(a.Red() - b.Red()), std::abs(a.Green() - b.Green()), std::abs(a.Blue() - b.Blue())});
}

// The area is clipped to the image first. An area outside the image checks no pixel and gives
// false.
bool AnyPixelNear(const wxImage& image, const wxRect& area, const wxColour& colour, int tolerance)
{
    for (int y = std::max(area.y, 0); y < std::min(area.GetBottom() + 1, image.GetHeight()); ++y)
        for (int x = std::max(area.x, 0); x < std::min(area.GetRight() + 1, image.GetWidth()); ++x)
            if (ColourDistance(PixelOf(image, x, y), colour) <= tolerance)
                return true;
    return false;
}

// An area that is empty after clipping checks no pixel and gives true.
bool AllPixelsAre(const wxImage& image, const wxRect& area, const wxColour& colour)
{
    for (int y = std::max(area.y, 0); y < std::min(area.GetBottom() + 1, image.GetHeight()); ++y)
        for (int x = std::max(area.x, 0); x < std::min(area.GetRight() + 1, image.GetWidth()); ++x)
            if (PixelOf(image, x, y) != colour)
                return false;
    return true;
}

// Blends the skin pixel over the background by its alpha. For example, red 255 at alpha 128 over
// red 0 gives lround(255 × 0.502) = 128. A skin without alpha counts as opaque.
wxColour SkinPixelOver(const wxBitmap& skin, int x, int y, const wxColour& background)
{
    const wxImage image = skin.ConvertToImage();
    const double alpha = image.HasAlpha() ? image.GetAlpha(x, y) / 255.0 : 1.0;
    auto mix = [alpha](int top, int bottom) {
        return static_cast<unsigned char>(std::lround(top * alpha + bottom * (1.0 - alpha)));
    };
    return wxColour(mix(image.GetRed(x, y), background.Red()), mix(image.GetGreen(x, y), background.Green()),
                    mix(image.GetBlue(x, y), background.Blue()));
}

OwnerFrame::OwnerFrame(const wxSize& clientSize)
    : wxFrame(nullptr, wxID_ANY, "widget test", wxPoint(40, 40), wxDefaultSize)
{
    SetClientSize(clientSize);
    SetBackgroundColour(Cbg);
    // A second child keeps the frame from stretching a lone control over its client area.
    new wxWindow(this, wxID_ANY, wxPoint(clientSize.x - 1, clientSize.y - 1), wxSize(1, 1));
    // Command events propagate upward, so events from any child control reach these bindings.
    Bind(wxEVT_BUTTON, &OwnerFrame::Record, this);
    Bind(wxEVT_COMBOBOX, &OwnerFrame::Record, this);
    Bind(MY_EVT_SLIDER_CHANGED, &OwnerFrame::Record, this);
    Show();
    // WaitFor uses its default timeout here; the pump afterwards lets the first paint settle.
    WaitFor([this] { return IsShownOnScreen(); });
    Pump(50);
}

OwnerFrame::~OwnerFrame() = default;

void OwnerFrame::Record(wxCommandEvent& event)
{
    // isNotify records whether the event is a wxNotifyEvent, which tests check for announcements
    // that can be vetoed.
    events.push_back(
        {event.GetEventType(), event.GetId(), event.GetEventObject(), dynamic_cast<wxNotifyEvent*>(&event) != nullptr});
}

int OwnerFrame::CountOf(wxEventType type) const
{
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [type](const SeenEvent& e) { return e.type == type; }));
}

ScopedFrame::ScopedFrame(const wxSize& clientSize) : frame_(new OwnerFrame(clientSize)) {}

ScopedFrame::~ScopedFrame()
{
    // Destroy only schedules deletion of a top-level window; ProcessIdle performs it before the
    // pump.
    frame_->Hide();
    frame_->Destroy();
    // Top-level windows are deleted in idle time; run it now so no frame outlives its test.
    wxTheApp->ProcessIdle();
    Pump(20);
}

bool SavePng(const wxImage& image, const std::string& path)
{
    // The PNG handler is added only if it is not registered yet, so repeated calls do not register
    // duplicates.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

// GoogleTest finds this through argument-dependent lookup when printing colours in failed
// expectations. Alpha is left out of the output.
void PrintTo(const wxColour& colour, std::ostream* os)
{
    *os << "rgb(" << int(colour.Red()) << ", " << int(colour.Green()) << ", " << int(colour.Blue()) << ")";
}
