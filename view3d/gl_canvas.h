// WMGLCanvas: the main window's OpenGL view of the current face (textured, with its bake
// weights as grey points) or of the merged face, over a ground grid, with the weight brush.
//
// Contents
//   ViewScene           what the view shows: pointers to the window's image list, current index
//                       and merged face, read afresh at every draw
//   EVT_WEIGHT_STROKE   the command event the view sends after the brush painted a face
//   WMGLCanvas          the canvas: construction, drawing, texture upload, brush settings
//
// Mouse: the middle, right, aux1 or aux2 button dragged turns the face one degree per logical
// pixel (horizontal: about the vertical axis, vertical: tilt); the vertical wheel zooms in steps
// of 0.2 (one step per event, never below 0; horizontal wheel events are ignored); the left
// button paints weights at the next draw, Alt held inverting the opacity.
//
// Drawing (Render): perspective 45 degrees, near 1, far 100, camera 2 units back and tilted
// -90 degrees so that a face's y axis points up; fixed-function lighting (light 0 default,
// light 1 white at (5, 5, 5), global ambient 0.3); clear colour the theme colour CE1bg; the
// mesh vertex (x, y, z) is drawn at (zoom x, -zoom z, zoom y) with texture coordinate (-u, v)
// and the texture of slot 1 when that texture dresses the face shown (UploadTexture), plain
// otherwise; 100 + 100 grid lines at +-10 zoom units; the white brush circle while the pointer
// is over the view.
//
// GTK: a GL context can be made current only on a window that is shown on screen. Nothing is
// drawn before the first paint; every draw, resize and mouse handler checks IsShownOnScreen()
// and SetCurrent first; a client area with a side below one pixel is not drawn. Pointer
// positions and the brush radius are scaled by the content scale factor: GL works in physical
// pixels.
// Brush: a left press or a drag with the left button held asks for one application at the next
// draw, at the latest pointer position, on the source face shown when it was asked for (dropped
// if another face is shown by then); it writes facing and hidden of that face in place.
//
// Use from the main window:
//   ViewScene scene;  scene.images = &sourceImages;  scene.currentImage = &currentImage;
//   scene.mergedFace = &ObjectResult;
//   glCanvas = new WMGLCanvas(this, scene, wxID_ANY, wxPoint(250, 25), wxSize(700, 700));
//   glCanvas->UploadTexture(1, image->texture, image);  glCanvas->Refresh();  // image's texture
//   glCanvas->SetBrushRadius(radiusSlider->value);                       // "Radius" slider
//   glCanvas->SetBrushOpacity(opacitySlider->value);                     // "Opacity" slider
//   Bind(EVT_WEIGHT_STROKE, &MyFrame::OnWeightStroke, this);             // optional
// GUI thread only.
#pragma once

#include <vector>

#include <wx/event.h>
#include <wx/glcanvas.h>
#include <wx/image.h>

#include "core/object_mesh.h"
#include "view3d/view_texture.h"

struct FIBITMAP;
struct SourceImage;

// What the view draws. The main window fills it with the addresses of its globals once; the
// view reads through the pointers at every draw and never owns what they point to. A null
// pointer reads as "no images", "-1" and "no merged face".
struct ViewScene {
    const std::vector<SourceImage*>* images = nullptr;  // the source images; their faces are drawn and painted
    const int* currentImage = nullptr;                  // index into *images; -1 none, -5 the merged face
    const ObjectMesh* mergedFace = nullptr;             // drawn while *currentImage is -5
};

// Sent (queued, so it arrives after the frame is drawn) to the canvas's own handler, from where
// it climbs to the parent window, after the brush wrote the weights of at least one vertex of
// a source image's face.
// GetId(): the canvas's id; GetEventObject(): the canvas; GetInt(): the index of the painted
// image; GetExtraLong(): the number of vertices whose weights were written.
wxDECLARE_EVENT(EVT_WEIGHT_STROKE, wxCommandEvent);

class WMGLCanvas : public wxGLCanvas {
public:
    // The view as a child of parent: RGBA, double-buffered, a 24-bit depth buffer (16 bits where
    // the display has none), style wxFULL_REPAINT_ON_RESIZE, name "3DView". The scene's pointers
    // must stay valid as long as the canvas. Nothing is drawn until the first paint.
    WMGLCanvas(wxWindow* parent, const ViewScene& scene, wxWindowID id = wxID_ANY,
               const wxPoint& pos = wxPoint(250, 25), const wxSize& size = wxSize(700, 700));
    ~WMGLCanvas() override;

    // Draws one frame and shows it; applies a pending brush stroke. Does nothing while the
    // canvas is not shown on screen, its context cannot be made current or a side of the
    // client area is below one pixel.
    void Render();

    // Draws one frame like Render and returns it as the view shows it (physical pixels, top row
    // first); an empty image when nothing could be drawn.
    wxImage RenderToImage();

    // Makes the GL texture of slot (0 or 1; the view draws slot 1) from a FreeImage picture of
    // any type FreeImage converts to float RGB, as PrepareViewTexture describes, as the texture
    // of `face`: the scene's SourceImage whose face it dresses, or the scene's merged face. The
    // view draws a face with slot 1 only while slot 1 dresses that face, and untextured
    // otherwise: never with the texture of another face. The two-argument form dresses the face
    // the view shows now. The caller keeps the bitmap. A null or unconvertible bitmap leaves the
    // slot without a texture (the face is drawn untextured). Before the canvas can draw (not yet
    // shown) the prepared texels wait and are uploaded by the first draw. Other slots are
    // ignored.
    void UploadTexture(int slot, FIBITMAP* bitmap, const void* face);
    void UploadTexture(int slot, FIBITMAP* bitmap);

    // The "Radius" slider: brush radius in logical pixels; negative and NaN values give 0.
    void SetBrushRadius(double pixels);
    // The "Opacity" slider: the value the brush writes into facing, clamped to [0, 1].
    void SetBrushOpacity(double opacity);

    double BrushRadius() const { return brushRadius; }
    double BrushOpacity() const { return brushOpacity; }
    float Zoom() const { return zoom; }
    float RotationX() const { return rotationX; }  // degrees, tilt (vertical drags)
    float RotationZ() const { return rotationZ; }  // degrees, turn (horizontal drags)
    bool StrokePending() const { return strokePending != 0; }

    // Makes the view's context current; false while that is impossible (not shown on screen).
    bool MakeContextCurrent();
    // GL texture name of slot 0 or 1; 0 when the slot holds no texture (also before a waiting
    // upload has been made).
    unsigned TextureName(int slot) const;
    // The face the texture of slot 0 or 1 dresses (UploadTexture); null for none.
    const void* TextureFace(int slot) const;

private:
    static constexpr int kTextureSlots = 2;

    ViewScene scene;
    wxGLContext* context = nullptr;
    float zoom = 1.0f;
    float rotationZ = 0.0f;
    float rotationX = 0.0f;
    double brushRadius = 50.0;
    double brushOpacity = 1.0;
    float mouseX = 0.0f, mouseY = 0.0f;          // latest mouse event, logical client pixels
    float lastMouseX = 0.0f, lastMouseY = 0.0f;  // latest event without the left button
    int strokePending = 0;                       // 1: paint at the next draw ...
    int strokeImage = -1;                        // ... if this image is still the one shown
    bool strokeInvert = false;                   // Alt held when the stroke was made
    int viewportWidth = 0, viewportHeight = 0;   // physical pixels, set by every draw
    unsigned textureIds[kTextureSlots] = {0, 0};
    const void* textureFaces[kTextureSlots] = {nullptr, nullptr};  // what each slot's texture dresses
    ViewTexturePixels waitingTexture[kTextureSlots];               // uploads waiting for the first draw
    bool textureWaiting[kTextureSlots] = {false, false};
    float exposure = 1.0f;

    // Steps of one frame up to (not including) the buffer swap; false when nothing was drawn.
    bool DrawFrame();
    // The shown source image's face and its index, or null when no source face is shown.
    SourceImage* ShownSourceImage(int* index) const;
    // What the view shows now: the SourceImage of the shown source face, the merged face, or
    // null.
    const void* ShownFace() const;
    // The slot a face is drawn with: 1 when slot 1 dresses `face`, else -1 (untextured).
    int SlotDressing(const void* face) const;
    int CurrentIndex() const;
    void DrawMesh(const ObjectMesh& mesh, int slot);
    void DrawWeightPoints(const ObjectMesh& face);
    int PaintWeights(ObjectMesh& face, int x, int y, double radius, double opacity);
    void DrawBrushCircle();
    void DrawGrid();
    void SendTexture(int slot, const ViewTexturePixels& pixels);
    void SendWaitingTextures();
    // Physical viewport size of the current client area.
    wxSize ViewportSize() const;
    void SetProjection(int width, int height);

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnMouse(wxMouseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
