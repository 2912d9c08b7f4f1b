#include "widgets/theme.h"

#include <algorithm>
#include <cmath>

wxColour Cinputfg(230, 230, 230);
wxColour Cinputbg(79, 79, 79);
wxColour Cinputsel(240, 170, 30);
wxColour Cbg(62, 62, 62);
wxColour Cfg(180, 180, 180);
wxColour CE1fg(200, 200, 200);
wxColour CE1bg(72, 72, 72);
wxColour CE2fg(200, 200, 200);
wxColour CE2bg(90, 90, 90);
wxColour Cbut(30, 30, 30);
wxColour COk(23, 23, 23);

void SetDefaultThemeColours()
{
    Cinputfg = wxColour(230, 230, 230);
    Cinputbg = wxColour(79, 79, 79);
    Cinputsel = wxColour(240, 170, 30);
    Cbg = wxColour(62, 62, 62);
    Cfg = wxColour(180, 180, 180);
    CE1fg = wxColour(200, 200, 200);
    CE1bg = wxColour(72, 72, 72);
    CE2fg = wxColour(200, 200, 200);
    CE2bg = wxColour(90, 90, 90);
    Cbut = wxColour(30, 30, 30);
    COk = wxColour(23, 23, 23);
}

namespace {

double Linear(unsigned char channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const wxColour& c)
{
    return 0.2126 * Linear(c.Red()) + 0.7152 * Linear(c.Green()) + 0.0722 * Linear(c.Blue());
}

// text moved the share t (0 ... 1) of the way to `towards`.
wxColour Mixed(const wxColour& text, const wxColour& towards, double t)
{
    const auto mix = [t](unsigned char from, unsigned char to) {
        return static_cast<unsigned char>(std::lround(from + (to - from) * t));
    };
    return wxColour(mix(text.Red(), towards.Red()), mix(text.Green(), towards.Green()),
                    mix(text.Blue(), towards.Blue()), text.Alpha());
}

}  // namespace

double ContrastRatio(const wxColour& a, const wxColour& b)
{
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour ReadableOn(const wxColour& text, const wxColour& background)
{
    if (ContrastRatio(text, background) >= kReadableContrast)
        return text;
    // The smallest share of black or of white that reaches the contrast, in 1/255 steps (one
    // step changes a channel by at most one level). Against any background one of the two
    // reaches it at the latest with the share 1.
    const wxColour black(0, 0, 0), white(255, 255, 255);
    wxColour best = ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
    int bestStep = 256;
    for (const wxColour& towards : {black, white}) {
        for (int step = 1; step <= 255 && step < bestStep; ++step) {
            const wxColour candidate = Mixed(text, towards, step / 255.0);
            if (ContrastRatio(candidate, background) >= kReadableContrast) {
                best = candidate;
                bestStep = step;
                break;
            }
        }
    }
    return best;
}
