#include "widgets/theme.h"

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
