// Skin generator: draws the program's skin pictures (RGBA PNG, transparent backgrounds) and its
// embedded pictures (window icon, About picture) from geometric shapes, with no fonts.
//
//   tessavant-skingen <img folder> <embedded .cpp>
//
// Writes every skin as <img folder>/<name>.png and a C++ source that holds the PNG bytes of
// the embedded pictures (see widgets/embedded_pictures.h). Each file is written to a
// temporary name and renamed over the target. Exit status 0 on success, 1 on any failure.
//
// Shapes are signed distance fields in pixel units, covered with a one-pixel linear ramp
// (antialiasing) and composited "over" in premultiplied linear-free 8-bit sRGB space, which
// is how the toolkit itself blends the pictures onto the controls.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/image_io.h"

namespace {

struct Colour {
    float r, g, b, a;  // 0..255, straight alpha 0..1
};

constexpr Colour Rgb(int r, int g, int b, float a = 1.0f)
{
    return Colour{float(r), float(g), float(b), a};
}

// The palette: the program's default theme colours and a few of our own.
constexpr Colour accent = Rgb(240, 170, 30);  // Cinputsel
constexpr Colour base = Rgb(52, 52, 52);      // darker than the control background (79)
constexpr Colour baseLight = Rgb(104, 104, 104);
constexpr Colour glyph = Rgb(228, 228, 228);  // Cinputfg-like
constexpr Colour ink = Rgb(34, 34, 34);       // glyphs on the accent
constexpr Colour okGreen = Rgb(132, 200, 112);
constexpr Colour cancelRed = Rgb(232, 112, 96);

using Sdf = std::function<float(float, float)>;  // signed distance, < 0 inside

class Canvas {
public:
    Canvas(int width, int height) : w_(width), h_(height), px_(size_t(width) * height * 4, 0.0f) {}

    int Width() const { return w_; }
    int Height() const { return h_; }

    // Composites colour over the canvas wherever the shape covers a pixel centre.
    void Fill(const Sdf& shape, Colour c)
    {
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                const float d = shape(x + 0.5f, y + 0.5f);
                const float cover = std::clamp(0.5f - d, 0.0f, 1.0f);
                if (cover <= 0.0f)
                    continue;
                float* p = &px_[(size_t(y) * w_ + x) * 4];
                const float a = c.a * cover;
                p[0] = c.r * a + p[0] * (1 - a);  // premultiplied
                p[1] = c.g * a + p[1] * (1 - a);
                p[2] = c.b * a + p[2] * (1 - a);
                p[3] = a + p[3] * (1 - a);
            }
        }
    }

    // Vertical gradient fill: colour top at y0 to bottom at y1.
    void FillGradient(const Sdf& shape, Colour top, Colour bottom, float y0, float y1)
    {
        for (int y = 0; y < h_; ++y) {
            const float t = std::clamp((y + 0.5f - y0) / std::max(y1 - y0, 1e-3f), 0.0f, 1.0f);
            const Colour c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                           top.b + (bottom.b - top.b) * t, top.a + (bottom.a - top.a) * t};
            Sdf row = [&, y](float px, float py) { return int(py) == y ? shape(px, py) : 1e9f; };
            Fill(row, c);
        }
    }

    // A 32-bit FreeImage bitmap (straight alpha), rows bottom-up as FreeImage keeps them.
    BitmapPtr ToBitmap() const
    {
        BitmapPtr dib(FreeImage_Allocate(w_, h_, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
        if (!dib)
            return nullptr;
        for (int y = 0; y < h_; ++y) {
            BYTE* line = FreeImage_GetScanLine(dib.get(), h_ - 1 - y);
            for (int x = 0; x < w_; ++x) {
                const float* p = &px_[(size_t(y) * w_ + x) * 4];
                const float a = p[3];
                auto channel = [a](float premultiplied) {
                    return BYTE(std::lround(std::clamp(a > 0 ? premultiplied / a : 0.0f, 0.0f, 255.0f)));
                };
                line[x * 4 + FI_RGBA_RED] = channel(p[0]);
                line[x * 4 + FI_RGBA_GREEN] = channel(p[1]);
                line[x * 4 + FI_RGBA_BLUE] = channel(p[2]);
                line[x * 4 + FI_RGBA_ALPHA] = BYTE(std::lround(std::clamp(a * 255.0f, 0.0f, 255.0f)));
            }
        }
        return dib;
    }

private:
    int w_, h_;
    std::vector<float> px_;
};

// ---- distance fields -------------------------------------------------------------------------

Sdf RoundBox(float x0, float y0, float x1, float y1, float r)
{
    return [=](float x, float y) {
        const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        const float hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
        const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
    };
}

Sdf Circle(float cx, float cy, float r)
{
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}

Sdf Ring(float cx, float cy, float r, float halfWidth)
{
    return [=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - halfWidth; };
}

// A stroke of the given half width along a polyline.
Sdf Stroke(std::vector<std::pair<float, float>> points, float halfWidth)
{
    return [=](float x, float y) {
        float best = 1e9f;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const float ax = points[i].first, ay = points[i].second;
            const float bx = points[i + 1].first, by = points[i + 1].second;
            const float dx = bx - ax, dy = by - ay;
            const float len2 = dx * dx + dy * dy;
            const float t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
            best = std::min(best, std::hypot(x - (ax + t * dx), y - (ay + t * dy)));
        }
        return best - halfWidth;
    };
}

// A convex polygon (points in either winding order), with rounded corners of radius r.
Sdf Polygon(std::vector<std::pair<float, float>> points, float r = 0.0f)
{
    return [=](float x, float y) {
        const size_t n = points.size();
        float distance = 1e9f;
        bool inside = true;
        float orientation = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto& a = points[i];
            const auto& b = points[(i + 1) % n];
            orientation += (b.first - a.first) * (b.second + a.second);
        }
        for (size_t i = 0; i < n; ++i) {
            const auto& a = points[i];
            const auto& b = points[(i + 1) % n];
            const float dx = b.first - a.first, dy = b.second - a.second;
            const float len2 = dx * dx + dy * dy;
            const float t = std::clamp(((x - a.first) * dx + (y - a.second) * dy) / len2, 0.0f, 1.0f);
            distance = std::min(distance, std::hypot(x - (a.first + t * dx), y - (a.second + t * dy)));
            const float cross = dx * (y - a.second) - dy * (x - a.first);
            if ((orientation > 0 ? -cross : cross) < 0)
                inside = false;
        }
        return (inside ? -distance : distance) - r;
    };
}

Sdf Union(Sdf a, Sdf b)
{
    return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

Sdf Subtract(Sdf a, Sdf b)
{
    return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

// A soft, slightly raised base plate: a vertical gradient with a faint top highlight.
void Plate(Canvas& c, float x0, float y0, float x1, float y1, float r, Colour fill)
{
    const Colour top{std::min(fill.r + 14, 255.0f), std::min(fill.g + 14, 255.0f), std::min(fill.b + 14, 255.0f),
                     fill.a};
    const Colour bottom{std::max(fill.r - 8, 0.0f), std::max(fill.g - 8, 0.0f), std::max(fill.b - 8, 0.0f), fill.a};
    c.FillGradient(RoundBox(x0, y0, x1, y1, r), top, bottom, y0, y1);
}

// ---- the pictures ----------------------------------------------------------------------------

Canvas PopupButton(bool hovered)
{
    Canvas c(15, 15);
    Plate(c, 0.5f, 0.5f, 14.5f, 14.5f, 3.0f, hovered ? accent : baseLight);
    c.Fill(Polygon({{4.0f, 6.0f}, {11.0f, 6.0f}, {7.5f, 10.0f}}, 0.4f), hovered ? ink : glyph);
    return c;
}

Canvas FileButton()
{
    Canvas c(17, 17);
    c.Fill(Circle(8.5f, 8.5f, 6.5f), base);
    c.Fill(Stroke({{7.2f, 5.2f}, {10.4f, 8.5f}, {7.2f, 11.8f}}, 1.05f), accent);
    return c;
}

Canvas CheckBox(bool on)
{
    Canvas c(15, 15);
    if (on) {
        Plate(c, 1.0f, 1.0f, 14.0f, 14.0f, 3.0f, accent);
        c.Fill(Stroke({{4.2f, 7.8f}, {6.6f, 10.2f}, {11.0f, 4.9f}}, 1.1f), ink);
    } else {
        c.Fill(RoundBox(1.0f, 1.0f, 14.0f, 14.0f, 3.0f), Rgb(128, 128, 128));
        c.Fill(RoundBox(2.0f, 2.0f, 13.0f, 13.0f, 2.2f), Rgb(44, 44, 44));
    }
    return c;
}

Canvas DialogButton(bool ok, bool hovered)
{
    Canvas c(34, 22);
    Plate(c, 0.5f, 0.5f, 33.5f, 21.5f, 5.0f, hovered ? accent : Rgb(74, 74, 74));
    if (ok)
        c.Fill(Stroke({{11.0f, 11.2f}, {15.0f, 15.2f}, {23.0f, 6.8f}}, 1.5f), hovered ? ink : okGreen);
    else
        c.Fill(Union(Stroke({{12.5f, 6.5f}, {21.5f, 15.5f}}, 1.5f), Stroke({{21.5f, 6.5f}, {12.5f, 15.5f}}, 1.5f)),
               hovered ? ink : cancelRed);
    return c;
}

Canvas Switch(bool hovered)
{
    Canvas c(15, 15);
    c.Fill(Circle(7.5f, 7.5f, 6.8f), hovered ? accent : baseLight);
    c.Fill(Circle(7.5f, 7.5f, 5.3f), hovered ? Rgb(255, 214, 120) : base);
    c.Fill(Circle(7.5f, 7.5f, 2.2f), hovered ? ink : glyph);
    return c;
}

Canvas PlusMinus(bool plus)
{
    Canvas c(15, 15);
    Plate(c, 1.0f, 1.0f, 14.0f, 14.0f, 3.5f, base);
    Sdf bar = Stroke({{4.3f, 7.5f}, {10.7f, 7.5f}}, 1.05f);
    if (plus)
        c.Fill(Union(bar, Stroke({{7.5f, 4.3f}, {7.5f, 10.7f}}, 1.05f)), accent);
    else
        c.Fill(bar, cancelRed);
    return c;
}

enum class PlayerIcon { play, stop, stepForward, stepBack, track, snap };

Canvas Player(PlayerIcon icon)
{
    Canvas c(25, 25);
    Plate(c, 1.5f, 1.5f, 23.5f, 23.5f, 5.0f, base);
    switch (icon) {
    case PlayerIcon::play:
        c.Fill(Polygon({{9.5f, 7.0f}, {18.0f, 12.5f}, {9.5f, 18.0f}}, 0.8f), glyph);
        break;
    case PlayerIcon::stop:
        c.Fill(RoundBox(8.0f, 8.0f, 17.0f, 17.0f, 1.5f), glyph);
        break;
    case PlayerIcon::stepForward:
        c.Fill(Polygon({{7.5f, 7.5f}, {14.5f, 12.5f}, {7.5f, 17.5f}}, 0.7f), glyph);
        c.Fill(RoundBox(15.5f, 7.5f, 18.0f, 17.5f, 0.8f), glyph);
        break;
    case PlayerIcon::stepBack:
        c.Fill(Polygon({{17.5f, 7.5f}, {10.5f, 12.5f}, {17.5f, 17.5f}}, 0.7f), glyph);
        c.Fill(RoundBox(7.0f, 7.5f, 9.5f, 17.5f, 0.8f), glyph);
        break;
    case PlayerIcon::track: {
        c.Fill(Ring(12.5f, 12.5f, 6.0f, 1.0f), accent);
        Sdf ticks =
            Union(Union(Stroke({{12.5f, 3.8f}, {12.5f, 8.0f}}, 0.9f), Stroke({{12.5f, 17.0f}, {12.5f, 21.2f}}, 0.9f)),
                  Union(Stroke({{3.8f, 12.5f}, {8.0f, 12.5f}}, 0.9f), Stroke({{17.0f, 12.5f}, {21.2f, 12.5f}}, 0.9f)));
        c.Fill(ticks, accent);
        c.Fill(Circle(12.5f, 12.5f, 1.6f), glyph);
        break;
    }
    case PlayerIcon::snap: {
        Sdf body = Union(RoundBox(5.5f, 8.5f, 19.5f, 18.5f, 2.0f), RoundBox(9.0f, 6.5f, 14.5f, 9.5f, 1.0f));
        c.Fill(Subtract(body, Circle(12.5f, 13.5f, 3.6f)), glyph);
        c.Fill(Circle(12.5f, 13.5f, 2.0f), accent);
        break;
    }
    }
    return c;
}

// The window icon: a stylised face outline with a mesh line, on the accent disc.
Canvas ProgramIcon(int side)
{
    Canvas c(side, side);
    const float s = side / 64.0f;
    Plate(c, 2 * s, 2 * s, 62 * s, 62 * s, 14 * s, Rgb(46, 46, 46));
    Sdf face = [s](float x, float y) {
        const float dx = (x - 32 * s) / (15 * s), dy = (y - 31 * s) / (20 * s);
        return (std::sqrt(dx * dx + dy * dy) - 1.0f) * 15 * s;
    };
    c.Fill([face, s](float x, float y) { return std::fabs(face(x, y)) - 2.2f * s; }, accent);
    const float hw = std::max(0.9f * s, 0.6f);
    c.Fill(Stroke({{20 * s, 26 * s}, {44 * s, 26 * s}}, hw), Rgb(200, 200, 200));
    c.Fill(Stroke({{32 * s, 12 * s}, {32 * s, 50 * s}}, hw), Rgb(200, 200, 200));
    c.Fill(Stroke({{19 * s, 38 * s}, {45 * s, 38 * s}}, hw), Rgb(200, 200, 200));
    c.Fill(Circle(25.5f * s, 26 * s, 2.4f * s), glyph);
    c.Fill(Circle(38.5f * s, 26 * s, 2.4f * s), glyph);
    return c;
}

// The About picture, 350 x 450: a dark top with a face drawn as a 3D wire mesh (the program's
// subject), an accent line, a light middle band for the dark credits and a darker lower part
// for the light notice.
Canvas AboutPicture()
{
    Canvas c(350, 450);
    c.FillGradient(RoundBox(0, 0, 350, 450, 0), Rgb(60, 60, 60), Rgb(36, 36, 36), 0, 148);
    c.FillGradient(RoundBox(0, 150, 350, 370, 0), Rgb(222, 222, 218), Rgb(204, 204, 200), 150, 370);
    c.FillGradient(RoundBox(0, 370, 350, 450, 0), Rgb(44, 44, 44), Rgb(24, 24, 24), 370, 450);
    c.Fill(RoundBox(0, 147, 350, 151, 0), accent);

    // The head: an ellipsoid seen slightly from the side, its mesh lines at constant latitude
    // and longitude, the vertices marked.
    const float cx = 175, cy = 76, rx = 44, ry = 60, turn = 0.3f;
    auto point = [=](float lat, float lon) {
        const float x = std::sin(lon + turn) * std::cos(lat), z = std::cos(lon + turn) * std::cos(lat);
        return std::make_pair(cx + rx * x, cy - ry * std::sin(lat) + 4.0f * z);
    };
    Sdf head = [=](float x, float y) {
        const float dx = (x - cx) / rx, dy = (y - cy) / ry;
        return (std::sqrt(dx * dx + dy * dy) - 1.0f) * rx;
    };
    c.Fill(head, Rgb(74, 74, 74, 0.55f));
    const int rows = 7, columns = 9;
    const float latMax = 1.2f, lonMax = 1.15f;
    auto lat = [=](int i) { return -latMax + 2 * latMax * i / (rows - 1); };
    auto lon = [=](int j) { return -lonMax + 2 * lonMax * j / (columns - 1); };
    const Colour wire = Rgb(200, 200, 200, 0.7f);
    for (int i = 0; i < rows; ++i) {
        std::vector<std::pair<float, float>> line;
        for (int j = 0; j < columns; ++j)
            line.push_back(point(lat(i), lon(j)));
        c.Fill(Stroke(line, 0.55f), wire);
    }
    for (int j = 0; j < columns; ++j) {
        std::vector<std::pair<float, float>> line;
        for (int i = 0; i < rows; ++i)
            line.push_back(point(lat(i), lon(j)));
        c.Fill(Stroke(line, 0.55f), wire);
    }
    for (int i = 0; i + 1 < rows; ++i)
        for (int j = 0; j + 1 < columns; ++j)
            c.Fill(Stroke({point(lat(i), lon(j)), point(lat(i + 1), lon(j + 1))}, 0.4f), Rgb(200, 200, 200, 0.35f));
    c.Fill([head](float x, float y) { return std::fabs(head(x, y)) - 2.2f; }, accent);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const auto [x, y] = point(lat(i), lon(j));
            c.Fill(Circle(x, y, 1.6f), Rgb(255, 214, 120));
        }
    return c;
}

// ---- output ----------------------------------------------------------------------------------

bool WriteFileAtomically(const std::string& path, const void* data, size_t size)
{
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool PngBytes(const Canvas& canvas, std::vector<unsigned char>& bytes)
{
    BitmapPtr dib = canvas.ToBitmap();
    if (!dib)
        return false;
    FIMEMORY* memory = FreeImage_OpenMemory();
    const bool saved = memory && FreeImage_SaveToMemory(FIF_PNG, dib.get(), memory, PNG_Z_BEST_COMPRESSION);
    dib.reset();
    BYTE* data = nullptr;
    DWORD size = 0;
    if (saved && FreeImage_AcquireMemory(memory, &data, &size))
        bytes.assign(data, data + size);
    if (memory)
        FreeImage_CloseMemory(memory);
    return saved && !bytes.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <img folder> <embedded pictures .cpp>\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    FreeImage_Initialise(FALSE);
    struct Skin {
        const char* name;
        Canvas canvas;
    };
    const Skin skins[] = {
        {"popupbutton", PopupButton(false)},
        {"popupbutton_mo", PopupButton(true)},
        {"filebutton_mo", FileButton()},
        {"cboxon", CheckBox(true)},
        {"cboxoff", CheckBox(false)},
        {"butok", DialogButton(true, false)},
        {"butok_mo", DialogButton(true, true)},
        {"butcancel", DialogButton(false, false)},
        {"butcancel_mo", DialogButton(false, true)},
        {"no1", Switch(false)},
        {"no1_mo", Switch(true)},
        {"but_plus", PlusMinus(true)},
        {"but_minus", PlusMinus(false)},
        {"vp_play", Player(PlayerIcon::play)},
        {"vp_stop", Player(PlayerIcon::stop)},
        {"vp_stepp", Player(PlayerIcon::stepForward)},
        {"vp_stepm", Player(PlayerIcon::stepBack)},
        {"vp_track", Player(PlayerIcon::track)},
        {"vp_snap", Player(PlayerIcon::snap)},
    };
    bool ok = true;
    for (const Skin& skin : skins) {
        std::vector<unsigned char> bytes;
        const std::string path = folder + "/" + skin.name + ".png";
        if (!PngBytes(skin.canvas, bytes) || !WriteFileAtomically(path, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ok = false;
        }
    }

    struct Embedded {
        const char* name;
        Canvas canvas;
    };
    const Embedded embedded[] = {
        {"sample16", ProgramIcon(16)},   {"sample32", ProgramIcon(32)},   {"sample64", ProgramIcon(64)},
        {"sample128", ProgramIcon(128)}, {"sample256", ProgramIcon(256)}, {"copyright", AboutPicture()},
    };
    std::string source = "// Made by the skin generator (widgets/skins/main.cpp) at build time. Do not edit.\n"
                         "#include \"widgets/embedded_pictures.h\"\n\nnamespace {\n";
    std::string table = "const EmbeddedPng embeddedPngs[] = {\n";
    for (const Embedded& picture : embedded) {
        std::vector<unsigned char> bytes;
        if (!PngBytes(picture.canvas, bytes)) {
            std::fprintf(stderr, "cannot encode %s\n", picture.name);
            ok = false;
            continue;
        }
        source += "const unsigned char " + std::string(picture.name) + "[] = {";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i % 24 == 0)
                source += "\n   ";
            source += " " + std::to_string(bytes[i]) + ",";
        }
        source += "\n};\n";
        table += "    {\"" + std::string(picture.name) + "\", " + picture.name + ", sizeof " + picture.name + "},\n";
    }
    table += "};\n";
    source += "}  // namespace\n\n" + table +
              "const int embeddedPngCount = static_cast<int>(sizeof embeddedPngs / sizeof embeddedPngs[0]);\n";
    if (!WriteFileAtomically(argv[2], source.data(), source.size())) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        ok = false;
    }
    FreeImage_DeInitialise();
    return ok ? 0 : 1;
}
