// Theme colours: the eleven program-wide colours, each named by its key in the settings
// file. They hold their defaults from static initialisation on; the settings file and the
// configuration dialog replace them. Controls either copy one when they are built or read
// the global each time they paint (each control's header says which).
// GUI thread only.
#pragma once

#include <wx/colour.h>

extern wxColour Cinputfg;   // text of controls and input fields
extern wxColour Cinputbg;   // background of controls and input fields
extern wxColour Cinputsel;  // hover and selection accent
extern wxColour Cbg;        // window background
extern wxColour Cfg;        // window text
extern wxColour CE1fg;      // stored only
extern wxColour CE1bg;      // panel fills (image strip, colour panel), 3D view clear colour
extern wxColour CE2fg;      // stored only
extern wxColour CE2bg;      // stored only
extern wxColour Cbut;       // stored only ("Title Bar")
extern wxColour COk;        // background of the dialog's OK and Cancel buttons

// Puts the eleven default colours back (what start-up does before the settings are read).
void SetDefaultThemeColours();

// The contrast of two colours as WCAG 2 measures it: (L1 + 0.05) / (L2 + 0.05) with L1 the
// relative luminance of the lighter one (its sRGB channels linearised), from 1 to 21.
double ContrastRatio(const wxColour& a, const wxColour& b);

// The least contrast text keeps to its background: WCAG 2 AA for text of a normal size.
constexpr double kReadableContrast = 4.5;

// The colour to draw text of colour `text` with on `background`: text itself when the two
// have kReadableContrast at least; otherwise text mixed with black or with white, whichever
// needs the smaller share, just enough to reach it. The schemes' text colours stay where they
// are readable, and where not (an accent on its own highlight) keep their hue as far as they can.
wxColour ReadableOn(const wxColour& text, const wxColour& background);
