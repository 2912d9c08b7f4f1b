// The main window. For now it carries the program's start-up duties of the window (the
// canonical texture-coordinate table) and the theme; its controls arrive with the main
// window's own work.
#pragma once

#include <wx/frame.h>

class MyFrame : public wxFrame {
public:
    explicit MyFrame(const wxString& title);
};
