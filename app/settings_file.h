// The settings file "wmE.ini" and the settings it carries besides the theme colours.
//
// Where the file lives: beside the executable ("<exeDir>/wmE.ini"). Where that folder cannot
// be written (an installed program), the settings go to the user's configuration folder
// ("$XDG_CONFIG_HOME/tessavant/wmE.ini", else "~/.config/tessavant/wmE.ini"), and from then on
// that file is read first. The text format is app/settings_text.h's; reading decodes any
// byte-order mark (else UTF-8, else Latin-1), writing is CR LF UTF-8 through the atomic writer,
// so a failed write leaves the old file whole.
//
// Contents:
//   1. The settings globals (besides ThemeColours, widgets/theme.h).
//   2. Globals <-> SettingsValues.
//   3. Reading and writing a given file.
//   4. Start-up and the configuration command: LoadSettings, SaveSettings.
// GUI thread only. Nothing here shows a window: failures and notices are texts for the caller.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include "app/settings_text.h"

// ---- 1. Settings globals -----------------------------------------------------------------

extern wxArrayString lightSetFolders;   // "UmbraDir" lines, in file order
extern wxString currentLightSetFolder;  // start folder of the preview-file dialog
extern wxString pluginFolder;           // "plugDir"; carried through the file only
extern bool launchAtStartup;            // "Bstart"; shown and set by the configuration dialog

// ---- 2. Globals <-> values ---------------------------------------------------------------

// The settings globals and the eleven theme colours as values.
SettingsValues CurrentSettings();
// Puts values into the settings globals and the theme colours (alpha 255).
// currentLightSetFolder is left alone.
void ApplySettings(const SettingsValues& values);

// ---- 3. One file -------------------------------------------------------------------------

enum class SettingsReadResult {
    read,    // the file was read into the globals
    noFile,  // nothing at the path; nothing changed
    failed,  // the file exists but could not be read or decoded; nothing changed, message set
};

// Reads the settings file at path into the globals: lightSetFolders is refilled, the other
// settings change only where a line sets them; with exactly one folder, currentLightSetFolder
// becomes it. message: the cause of a failure, naming the path.
SettingsReadResult ReadSettingsFile(const wxString& path, wxString& message);

// Replaces the file at path with the current settings (CR LF, UTF-8, no byte-order mark),
// atomically. False with a message naming the path and the cause; the old file then stays.
bool WriteSettingsFile(const wxString& path, wxString& message);

// ---- 4. Start-up and the configuration command -------------------------------------------
// exeDir: the folder of the running program (ExecutableFolder, widgets/skin_bitmaps.h).

// "<exeDir>/wmE.ini".
wxString SettingsFileBesideProgram(const wxString& exeDir);
// "<user configuration folder>/tessavant/wmE.ini".
wxString SettingsFileInUserFolder();

// The file the settings were last read from or written to; empty before LoadSettings.
wxString SettingsFileInUse();

// The folder named by the environment variable TESSAVANT_SETTINGS_DIR (an absolute path), when
// set, holds the settings file instead of both places above: for tests and portable set-ups.

// Start-up: reads the user's settings file when there is one, else the one beside the program
// in exeDir. noFile means a first start (the caller shows the configuration dialog and saves
// only when it is confirmed); failed comes with a message for the user, and the program goes
// on with the settings it has.
SettingsReadResult LoadSettings(const wxString& exeDir, wxString& message);

// Writes the settings to the user's file when that is the file in use, else beside the
// program in exeDir.
// When the folder beside the program cannot be written, the file goes to the user's
// configuration folder instead, which is then read at later starts; notice then says so.
// False when no file could be written: message gives the causes and every old file stays.
// Sets currentLightSetFolder to the first folder first when there is one.
bool SaveSettings(const wxString& exeDir, wxString& message, wxString& notice);
