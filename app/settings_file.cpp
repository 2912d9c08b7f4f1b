/*
 * Moves the settings between the program's globals and the file wmE.ini. CurrentSettings and
 * ApplySettings convert between SettingsValues and the globals, which are the folder list, plug-in
 * folder, start flag and the eleven theme colours reached through themeColours. The read and write
 * functions use settings_text for the text and text_file for the bytes. LoadSettings chooses the
 * file and records it in fileInUse. SaveSettings later uses fileInUse to choose where to write,
 * and falls back to the user folder when the program's folder refuses the write.
 */
#include "app/settings_file.h"

#include <string>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "core/text_file.h"
#include "widgets/theme.h"

wxArrayString lightSetFolders;
wxString currentLightSetFolder;
wxString pluginFolder;
bool launchAtStartup = false;

namespace {

// The path last read from or written to; it is empty until LoadSettings runs, and SaveSettings
// compares it with the user file to choose its first target.
wxString fileInUse;

// The theme colours in the order of kSettingsColourKeys.
wxColour* const themeColours[kSettingsColourCount] = {
    &Cinputfg, &Cinputbg, &Cinputsel, &Cbg, &Cfg, &CE1bg, &CE1fg, &CE2bg, &CE2fg, &Cbut, &COk,
};

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

}  // namespace

SettingsValues CurrentSettings()
{
    SettingsValues values;
    for (const wxString& folder : lightSetFolders)
        values.lightSetFolders.push_back(Utf8(folder));
    values.pluginFolder = Utf8(pluginFolder);
    values.launchAtStartup = launchAtStartup;
    for (int i = 0; i < kSettingsColourCount; ++i) {
        const wxColour& c = *themeColours[i];
        values.colours[i] = SettingsRgb{c.Red(), c.Green(), c.Blue()};
    }
    return values;
}

void ApplySettings(const SettingsValues& values)
{
    lightSetFolders.clear();
    for (const std::string& folder : values.lightSetFolders)
        lightSetFolders.push_back(wxString::FromUTF8(folder));
    pluginFolder = wxString::FromUTF8(values.pluginFolder);
    launchAtStartup = values.launchAtStartup;
    for (int i = 0; i < kSettingsColourCount; ++i) {
        const SettingsRgb& c = values.colours[i];
        *themeColours[i] = wxColour(c.red, c.green, c.blue, 255);
    }
}

SettingsReadResult ReadSettingsFile(const wxString& path, wxString& message)
{
    if (!wxFileName::Exists(path))
        return SettingsReadResult::noFile;
    std::string text;
    std::string error;
    if (!ReadTextFile(Utf8(path), text, &error)) {
        message = wxString::FromUTF8(error);
        return SettingsReadResult::failed;
    }
    // Parsing starts from the current values, so any key the file lacks keeps what the globals
    // hold; only the folder list is rebuilt.
    SettingsValues values = CurrentSettings();
    ParseSettingsText(text, values);
    ApplySettings(values);
    // With two or more folders, or none, currentLightSetFolder keeps its earlier value.
    if (lightSetFolders.size() == 1)
        currentLightSetFolder = lightSetFolders[0];
    return SettingsReadResult::read;
}

bool WriteSettingsFile(const wxString& path, wxString& message)
{
    std::string error;
    if (!ReplaceFileContents(Utf8(path), FormatSettingsText(CurrentSettings()), &error)) {
        message = wxString::FromUTF8(error);
        return false;
    }
    return true;
}

wxString SettingsFileBesideProgram(const wxString& exeDir)
{
    return wxFileName(exeDir, "wmE.ini").GetFullPath();
}

wxString SettingsFileInUserFolder()
{
    // The XDG base directory rule (what wxStandardPaths::GetUserConfigDir gives in its XDG
    // layout), without changing the toolkit's global file layout.
    wxString base;
    // An unset, empty or relative XDG_CONFIG_HOME is ignored; for example "config" falls back to
    // "<home>/.config".
    if (!wxGetEnv("XDG_CONFIG_HOME", &base) || base.empty() || !wxIsAbsolutePath(base))
        base = wxFileName(wxGetHomeDir(), ".config").GetFullPath();
    wxFileName file(base, "wmE.ini");
    // The subfolder goes between base and file name, giving "<base>/tessavant/wmE.ini".
    file.AppendDir("tessavant");
    return file.GetFullPath();
}

wxString SettingsFileInUse()
{
    return fileInUse;
}

namespace {

// The settings file of TESSAVANT_SETTINGS_DIR, or an empty text when it is not set.
wxString SettingsFileOfEnvironment()
{
    wxString folder;
    // A relative path counts as unset, so LoadSettings and SaveSettings then use their usual two
    // places.
    if (!wxGetEnv("TESSAVANT_SETTINGS_DIR", &folder) || !wxIsAbsolutePath(folder))
        return wxString();
    return wxFileName(folder, "wmE.ini").GetFullPath();
}

}  // namespace

SettingsReadResult LoadSettings(const wxString& exeDir, wxString& message)
{
    const wxString userFile = SettingsFileInUserFolder();
    fileInUse = SettingsFileOfEnvironment();
    if (fileInUse.empty())
        fileInUse = wxFileName::Exists(userFile) ? userFile : SettingsFileBesideProgram(exeDir);
    return ReadSettingsFile(fileInUse, message);
}

bool SaveSettings(const wxString& exeDir, wxString& message, wxString& notice)
{
    notice.clear();
    message.clear();
    if (!lightSetFolders.empty())
        currentLightSetFolder = lightSetFolders[0];

    const wxString fixedFile = SettingsFileOfEnvironment();
    // With the environment folder set no other place is tried, so a failed write there is final.
    if (!fixedFile.empty()) {
        wxString error;
        if (!WriteSettingsFile(fixedFile, error)) {
            message = wxString::Format("The settings could not be saved.\n%s", error);
            return false;
        }
        fileInUse = fixedFile;
        return true;
    }
    const wxString userFile = SettingsFileInUserFolder();
    // Once the user file is in use, whether found at start-up or reached by a fallback save, saves
    // stay there; otherwise the program's folder is tried first.
    const wxString target = fileInUse == userFile ? userFile : SettingsFileBesideProgram(exeDir);
    wxString firstError;
    if (WriteSettingsFile(target, firstError)) {
        fileInUse = target;
        return true;
    }
    // Only a failed write beside the program is retried in the user folder.
    if (target == userFile) {
        message = wxString::Format("The settings could not be saved.\n%s", firstError);
        return false;
    }
    // An installed program's folder is not writable: keep the settings with the user.
    wxString userError;
    const wxString userFolder = wxFileName(userFile).GetPath();
    wxLogNull quiet;  // the causes go into the message, not into a log window
    // wxPATH_MKDIR_FULL also creates missing parents, such as ~/.config itself.
    if (!wxFileName::Mkdir(userFolder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) {
        userError = wxString::Format("The folder %s cannot be created.", userFolder);
    } else if (WriteSettingsFile(userFile, userError)) {
        fileInUse = userFile;
        notice = wxString::Format("The settings cannot be written beside the program:\n%s\n\n"
                                  "They are saved in %s instead, which is read at the next starts.",
                                  firstError, userFile);
        return true;
    }
    // Both causes are given: first the write beside the program, then the user folder's.
    message = wxString::Format("The settings could not be saved.\n%s\n%s", firstError, userError);
    return false;
}
