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
