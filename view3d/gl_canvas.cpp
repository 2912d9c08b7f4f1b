/*
 * Draws the shown face mesh (a source image's face or the merged face) with its texture, its
 * weight points, a floor grid and a brush circle, and turns mouse input into weight painting,
 * zooming and rotating. Paint events and mouse handlers call Render, which goes through DrawFrame.
 * DrawFrame makes the context current, sends textures that were uploaded while that was
 * impossible, sets up projection, lights and camera, and draws. After drawing the mesh it applies
 * a pending brush stroke against the depth just drawn and queues EVT_WEIGHT_STROKE. There are
 * kTextureSlots texture slots, and each remembers the face it was uploaded for. Only slot 1
 * dresses a mesh, and only the face it was uploaded for. RenderToImage draws the same frame and
 * reads it back.
 */
#include "view3d/gl_canvas.h"

#include <algorithm>
#include <cmath>

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/math.h>
#include <wx/utils.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include "core/source_image.h"
#include "view3d/weight_brush.h"
#include "widgets/theme.h"

// Queued by DrawFrame; the event's int is the painted image's index and its extra long the number
// painted.
wxDEFINE_EVENT(EVT_WEIGHT_STROKE, wxCommandEvent);

wxBEGIN_EVENT_TABLE(WMGLCanvas, wxGLCanvas)
    EVT_PAINT(WMGLCanvas::OnPaint)
    EVT_SIZE(WMGLCanvas::OnSize)
    EVT_ERASE_BACKGROUND(WMGLCanvas::OnEraseBackground)
    EVT_MOUSE_EVENTS(WMGLCanvas::OnMouse)
wxEND_EVENT_TABLE()

namespace {

constexpr double kFieldOfViewDegrees = 45.0;
constexpr double kNearPlane = 1.0;
constexpr double kFarPlane = 100.0;
constexpr double kCameraDistance = 2.0;
constexpr double kZoomStep = 0.2;
constexpr int kGridLines = 100;         // in each direction
constexpr double kGridHalfSide = 10.0;  // model units at zoom 1
constexpr int kCircleSegments = 64;

// RGBA, double-buffered, 24-bit depth; a display without a 24-bit depth buffer gets 16 bits
// rather than no view at all.
wxGLAttributes ViewAttributes()
{
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    if (wxGLCanvas::IsDisplaySupported(attributes))
        return attributes;
    wxGLAttributes fallback;
    fallback.PlatformDefaults().RGBA().DoubleBuffer().Depth(16).EndList();
    return fallback;
}

}  // namespace

WMGLCanvas::WMGLCanvas(wxWindow* parent, const ViewScene& viewScene, wxWindowID id, const wxPoint& pos,
                       const wxSize& size)
    : wxGLCanvas(parent, ViewAttributes(), id, pos, size, wxFULL_REPAINT_ON_RESIZE, "3DView"), scene(viewScene)
{
    // Paint background style, together with the empty erase handler, leaves all clearing to
    // glClear.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The canvas owns the context and deletes it in the destructor.
    context = new wxGLContext(this);
}

WMGLCanvas::~WMGLCanvas()
{
    // Texture names can only be deleted while the context is current; the context itself is
    // deleted either way.
    if (MakeContextCurrent()) {
        for (unsigned& name : textureIds) {
            if (name != 0)
                glDeleteTextures(1, &name);
            name = 0;
        }
    }
    delete context;
}

bool WMGLCanvas::MakeContextCurrent()
{
    // Fails for a canvas that is not shown on screen; callers then skip all GL work.
    return context && context->IsOK() && IsShownOnScreen() && SetCurrent(*context);
}

unsigned WMGLCanvas::TextureName(int slot) const
{
    // An out-of-range slot gives 0, GL's "no texture", so binding it unbinds.
    return slot >= 0 && slot < kTextureSlots ? textureIds[slot] : 0;
}

const void* WMGLCanvas::TextureFace(int slot) const
{
    return slot >= 0 && slot < kTextureSlots ? textureFaces[slot] : nullptr;
}

void WMGLCanvas::SetBrushRadius(double pixels)
{
    // Negative radii and NaN become 0.
    brushRadius = pixels > 0 ? pixels : 0.0;
}

void WMGLCanvas::SetBrushOpacity(double opacity)
{
    brushOpacity = ClampBrushValue(opacity);
}

int WMGLCanvas::CurrentIndex() const
{
    return scene.currentImage ? *scene.currentImage : kNoCurrentImage;
}

SourceImage* WMGLCanvas::ShownSourceImage(int* index) const
{
    const int current = CurrentIndex();
    // No image, or a face without vertices, gives null; index is written only on success.
    SourceImage* image = scene.images ? SourceImageAt(*scene.images, current) : nullptr;
    if (!image || image->face.x.empty())
        return nullptr;
    if (index)
        *index = current;
    return image;
}

// The key for a source face is its SourceImage pointer, and for the merged result the merged face
// object; textureFaces holds these keys.
const void* WMGLCanvas::ShownFace() const
{
    if (SourceImage* image = ShownSourceImage(nullptr))
        return image;
    if (CurrentIndex() == kMergedResultImage && scene.mergedFace && !scene.mergedFace->x.empty())
        return scene.mergedFace;
    return nullptr;
}

int WMGLCanvas::SlotDressing(const void* face) const
{
    // Any other result, -1, makes TextureName give 0, so the mesh is drawn untextured.
    return face != nullptr && textureFaces[1] == face ? 1 : -1;
}

wxSize WMGLCanvas::ViewportSize() const
{
    const wxSize client = GetClientSize();
    const double scale = GetContentScaleFactor();
    // Client size is in logical pixels, and the viewport is in framebuffer pixels: 800 x 600 at
    // scale 1.5 gives 1200 x 900.
    return wxSize(wxRound(client.x * scale), wxRound(client.y * scale));
}

void WMGLCanvas::SetProjection(int width, int height)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Both callers ensure height >= 1, so the aspect never divides by zero.
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    gluPerspective(kFieldOfViewDegrees, aspect, kNearPlane, kFarPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void WMGLCanvas::Render()
{
    if (!DrawFrame())
        return;
    SwapBuffers();
}

wxImage WMGLCanvas::RenderToImage()
{
    if (!DrawFrame())
        return wxImage();
    const int width = viewportWidth, height = viewportHeight;
    std::vector<unsigned char> rows(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // Pack alignment 1 makes each row exactly width x 3 bytes, matching the buffer's size. The
    // back buffer is read before the swap, while it still holds this frame.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    SwapBuffers();
    wxImage image(width, height, false);
    unsigned char* out = image.GetData();
    const size_t stride = static_cast<size_t>(width) * 3;
    // With height 3, output row 0 comes from GL row 2.
    for (int y = 0; y < height; ++y)  // GL's row 0 is the bottom row
        std::copy_n(&rows[static_cast<size_t>(height - 1 - y) * stride], stride, out + static_cast<size_t>(y) * stride);
    return image;
}

bool WMGLCanvas::DrawFrame()
{
    if (!MakeContextCurrent())
        return false;
    const wxSize viewport = ViewportSize();
    // An empty viewport draws nothing and drops any pending stroke.
    if (viewport.x < 1 || viewport.y < 1) {
        strokePending = 0;
        return false;
    }
    viewportWidth = viewport.x;
    viewportHeight = viewport.y;
    SendWaitingTextures();
    glViewport(0, 0, viewportWidth, viewportHeight);
    SetProjection(viewportWidth, viewportHeight);

    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glClearColor(CE1bg.Red() / 255.0f, CE1bg.Green() / 255.0f, CE1bg.Blue() / 255.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    // This position is given while the modelview is still identity, so the light stays fixed to
    // the eye as the model turns.
    const GLfloat lightPosition[] = {5.0f, 5.0f, 5.0f, 1.0f};  // eye coordinates
    glLightfv(GL_LIGHT1, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT1, GL_POSITION, lightPosition);
    glEnable(GL_LIGHT1);

    // At rotationX 0 the tilt of -90 degrees turns the model's z axis upward on screen, so the
    // grid's x-y plane lies as a floor. rotationZ then spins the model about that vertical axis.
    glTranslated(0.0, 0.0, -kCameraDistance);
    glRotatef(rotationX - 90.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(rotationZ, 0.0f, 0.0f, 1.0f);

    const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    int shown = kNoCurrentImage;
    if (SourceImage* image = ShownSourceImage(&shown)) {
        DrawMesh(image->face, SlotDressing(image));
        DrawWeightPoints(image->face);
        // A stroke is applied only to the image it was recorded on.
        if (strokePending && strokeImage == shown) {
            const double scale = GetContentScaleFactor();
            // Mouse positions are logical pixels and are scaled to match the viewport's
            // framebuffer pixels.
            const float x = static_cast<float>(mouseX * scale), y = static_cast<float>(mouseY * scale);
            // GTK goes on sending motion events from outside the canvas during a drag.
            if (x >= 0 && y >= 0 && x < viewportWidth && y < viewportHeight) {
                // Painting runs after the mesh is drawn, so the depth buffer already holds the
                // mesh's depth under the pointer.
                const int painted = PaintWeights(image->face, static_cast<int>(x), static_cast<int>(y),
                                                 brushRadius * scale, brushOpacity);
                if (painted > 0) {
                    // The heap event goes to QueueEvent, which takes ownership and delivers it
                    // later.
                    auto* stroke = new wxCommandEvent(EVT_WEIGHT_STROKE, GetId());
                    stroke->SetEventObject(this);
                    stroke->SetInt(shown);
                    stroke->SetExtraLong(painted);
                    GetEventHandler()->QueueEvent(stroke);
                }
            }
        }
    } else if (CurrentIndex() == kMergedResultImage && scene.mergedFace && !scene.mergedFace->x.empty()) {
        DrawMesh(*scene.mergedFace, SlotDressing(scene.mergedFace));
    }
    // A stroke is applied by the first draw after it, or dropped: never kept for a face that is
    // shown later, where the pointer position would mean nothing.
    strokePending = 0;

    DrawGrid();
    glLoadIdentity();
    DrawBrushCircle();
    glDisable(GL_BLEND);
    glFlush();
    return true;
}

void WMGLCanvas::DrawMesh(const ObjectMesh& mesh, int slot)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, TextureName(slot));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1.0f, 1.0f, 1.0f, 0.5f);

    // Only vertices present in all three coordinate arrays are drawn; UVs are used only where u
    // and v both reach.
    const size_t vertices = std::min({mesh.x.size(), mesh.y.size(), mesh.z.size()});
    const size_t withUv = std::min({vertices, mesh.u.size(), mesh.v.size()});
    // Only faces with 3 or 4 corners are drawn. cornerVertex[k] holds each face's 1-based vertex
    // for corner k (1 is vertex 0), and a face with any missing or out-of-range corner is skipped
    // whole.
    for (size_t p = 0; p < mesh.cornerCount.size(); ++p) {
        const int corners = mesh.cornerCount[p];
        if (corners != 3 && corners != 4)
            continue;
        size_t index[4] = {0, 0, 0, 0};
        bool inside = true;
        for (int k = 0; k < corners && inside; ++k) {
            const std::vector<int>& list = mesh.cornerVertex[k];
            const long long j = p < list.size() ? static_cast<long long>(list[p]) - 1 : -1;
            inside = j >= 0 && static_cast<size_t>(j) < vertices;
            index[k] = inside ? static_cast<size_t>(j) : 0;
        }
        if (!inside)
            continue;
        glBegin(corners == 3 ? GL_TRIANGLES : GL_QUADS);
        for (int k = 0; k < corners; ++k) {
            const size_t j = index[k];
            if (j < withUv)
                glTexCoord2d(-mesh.u[j], mesh.v[j]);
            const ViewPoint point = ToViewSpace(mesh, j, zoom);
            glVertex3d(point.x, point.y, point.z);
        }
        glEnd();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void WMGLCanvas::DrawWeightPoints(const ObjectMesh& face)
{
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glPointSize(8.0f * zoom);
    const size_t count =
        std::min({face.x.size(), face.y.size(), face.z.size(), face.hidden.size(), face.facing.size()});
    glBegin(GL_POINTS);
    for (size_t i = 0; i < count; ++i) {
        // For example, hidden 0.25 and facing 0.8 give grey 0.6; NaN becomes 0 and the result is
        // clamped to [0, 1].
        float grey = static_cast<float>((1.0 - face.hidden[i]) * face.facing[i]);
        grey = std::isnan(grey) ? 0.0f : std::clamp(grey, 0.0f, 1.0f);
        glColor4f(grey, grey, grey, 0.5f);
        const ViewPoint point = ToViewSpace(face, i, zoom);
        glVertex3d(point.x, point.y, point.z);
    }
    glEnd();
    glPointSize(1.0f);
    glEnable(GL_LIGHTING);
}

int WMGLCanvas::PaintWeights(ObjectMesh& face, int x, int y, double radius, double opacity)
{
    BrushView view;
    glGetIntegerv(GL_VIEWPORT, view.viewport);
    glGetDoublev(GL_MODELVIEW_MATRIX, view.modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, view.projection);
    // Window row 0 is the bottom row of the framebuffer.
    glReadBuffer(GL_BACK);
    // With viewport height 900, pointer row 0 reads framebuffer row 899.
    glReadPixels(x, view.viewport[3] - 1 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &view.depthAtPointer);
    BrushStroke stroke;
    stroke.x = x;
    stroke.y = y;
    stroke.radius = radius;
    stroke.opacity = opacity;
    stroke.invert = strokeInvert;
    // The scope operator calls the free PaintWeights from weight_brush.h, not this member.
    return ::PaintWeights(face, zoom, view, stroke);
}

void WMGLCanvas::DrawGrid()
{
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glLineWidth(1.0f);
    const double z = zoom;
    for (int i = 0; i < kGridLines; ++i) {
        const float alpha = i % 5 == 0 ? 0.4f : 0.2f;
        glColor4f(0.2f, 0.2f, 0.2f, alpha);
        // m runs from 10 down to -9.8 in steps of 0.2, scaled by zoom. Every fifth line is drawn
        // darker, and each two-vertex loop is a single segment.
        const double m = (1.0 - i / 50.0) * kGridHalfSide;
        glBegin(GL_LINE_LOOP);
        glVertex3f(static_cast<float>(m * z), static_cast<float>(kGridHalfSide * z), 0.0f);
        glVertex3f(static_cast<float>(m * z), static_cast<float>(-kGridHalfSide * z), 0.0f);
        glEnd();
        glBegin(GL_LINE_LOOP);
        glVertex3f(static_cast<float>(kGridHalfSide * z), static_cast<float>(m * z), 0.0f);
        glVertex3f(static_cast<float>(-kGridHalfSide * z), static_cast<float>(m * z), 0.0f);
        glEnd();
    }
}

void WMGLCanvas::DrawBrushCircle()
{
    // Uses the pointer's live position, so the circle disappears once the pointer leaves the
    // canvas even without a mouse event.
    const wxPoint pointer = ScreenToClient(wxGetMousePosition());
    const wxSize client = GetClientSize();
    if (pointer.x < 0 || pointer.y < 0 || pointer.x >= client.x || pointer.y >= client.y)
        return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Saved state is restored by glPopAttrib, so the depth test, lighting and colour return for
    // the next frame.
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glLineWidth(1.5f);
    glColor3f(1.0f, 1.0f, 1.0f);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Framebuffer pixels with the origin at the top left, matching the scaled mouse position.
    glOrtho(0, viewport[2], viewport[3], 0, -1, 1);  // y grows downwards, as client pixels do
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    const double scale = GetContentScaleFactor();
    const int cx = static_cast<int>(mouseX * scale), cy = static_cast<int>(mouseY * scale);
    const float r = static_cast<float>(brushRadius * scale);
    glBegin(GL_LINE_LOOP);
    for (int k = 0; k < kCircleSegments; ++k) {
        const double angle = k * 2.0 * M_PI / kCircleSegments;
        glVertex2d(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    glEnd();

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

void WMGLCanvas::UploadTexture(int slot, FIBITMAP* bitmap)
{
    // Binds the texture to the face shown at upload time.
    UploadTexture(slot, bitmap, ShownFace());
}

void WMGLCanvas::UploadTexture(int slot, FIBITMAP* bitmap, const void* face)
{
    if (slot < 0 || slot >= kTextureSlots)
        return;
    // Sent at once when the context can be made current; otherwise kept, with a later upload
    // replacing it, until DrawFrame sends it.
    ViewTexturePixels pixels = PrepareViewTexture(bitmap, exposure);
    textureFaces[slot] = face;
    if (MakeContextCurrent()) {
        SendTexture(slot, pixels);
        waitingTexture[slot] = ViewTexturePixels();
        textureWaiting[slot] = false;
    } else {
        waitingTexture[slot] = std::move(pixels);
        textureWaiting[slot] = true;
    }
}

void WMGLCanvas::SendWaitingTextures()
{
    for (int slot = 0; slot < kTextureSlots; ++slot) {
        if (!textureWaiting[slot])
            continue;
        SendTexture(slot, waitingTexture[slot]);
        waitingTexture[slot] = ViewTexturePixels();
        textureWaiting[slot] = false;
    }
}

void WMGLCanvas::SendTexture(int slot, const ViewTexturePixels& pixels)
{
    // Empty pixels leave the slot at 0, so it stays untextured.
    if (textureIds[slot] != 0)
        glDeleteTextures(1, &textureIds[slot]);
    textureIds[slot] = 0;
    if (pixels.Empty())
        return;
    glGenTextures(1, &textureIds[slot]);
    glBindTexture(GL_TEXTURE_2D, textureIds[slot]);
    // Reset unpack state reads tightly packed RGB rows as they are, including widths whose 3 x
    // width is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, pixels.width, pixels.height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.rgb.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void WMGLCanvas::OnPaint(wxPaintEvent&)
{
    // wx requires a wxPaintDC in every paint handler, even when GL does the drawing.
    wxPaintDC dc(this);
    Render();
}

void WMGLCanvas::OnEraseBackground(wxEraseEvent&) {}

void WMGLCanvas::OnSize(wxSizeEvent&)
{
    if (!MakeContextCurrent())
        return;
    const wxSize viewport = ViewportSize();
    if (viewport.x < 1 || viewport.y < 1)
        return;
    // DrawFrame sets the viewport again each frame; this only keeps it right between resize and
    // repaint.
    glViewport(0, 0, viewport.x, viewport.y);
    SetProjection(viewport.x, viewport.y);
}

void WMGLCanvas::OnMouse(wxMouseEvent& event)
{
    // Every mouse event records the position and repaints, so the brush circle follows the
    // pointer.
    mouseX = static_cast<float>(event.GetX());
    mouseY = static_cast<float>(event.GetY());
    MakeContextCurrent();
    Refresh();

    const wxEventType type = event.GetEventType();
    // A press or drag with the left button records a stroke and returns, so it neither zooms nor
    // rotates. Alt inverts the stroke.
    if (type == wxEVT_LEFT_DOWN || event.LeftIsDown()) {
        // A stroke belongs to the source face shown now; none is recorded over the merged face
        // or an empty view.
        int shown = kNoCurrentImage;
        if (ShownSourceImage(&shown)) {
            strokePending = 1;
            strokeImage = shown;
            strokeInvert = event.AltDown();
        }
        Refresh();
        return;
    }

    if (type == wxEVT_MOUSEWHEEL && event.GetWheelAxis() == wxMOUSE_WHEEL_VERTICAL) {
        // Each wheel notch changes zoom by 0.2; below 0 it is clamped to 0, so 0.1 minus a step
        // gives 0.
        if (event.GetWheelRotation() > 0) {
            zoom = static_cast<float>(zoom + kZoomStep);
            Render();
        } else if (event.GetWheelRotation() < 0) {
            zoom = static_cast<float>(zoom - kZoomStep);
            Render();
        }
    }
    if (zoom <= 0.0f) {
        zoom = 0.0f;
        Render();
    }
    // A drag with the middle, right or an aux button rotates one degree per logical pixel:
    // horizontal about z, vertical as tilt.
    if (type == wxEVT_MOTION &&
        (event.MiddleIsDown() || event.RightIsDown() || event.Aux1IsDown() || event.Aux2IsDown())) {
        rotationZ += mouseX - lastMouseX;
        rotationX += mouseY - lastMouseY;
        Render();
    }
    // Stored for the next event's rotation delta.
    lastMouseX = mouseX;
    lastMouseY = mouseY;
}
