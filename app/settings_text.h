// The text of the settings file "wmE.ini": decoded text -> values, values -> text.
// No file access, no toolkit, no locale: everything here is a pure function, so the reader
// can be fuzzed and the writer compared byte for byte.
//
// Format, one setting per line, "key = value":
//   UmbraDir = <folder>          one line per light-set folder, in list order
//   plugDir = <folder>           the plug-in folder ("plugDir = " when empty)
//   Bstart = 0|1                 launch the browser at start-up
//   Cinputfg = r,g,b  ...  COk = r,g,b   the eleven theme colours, kSettingsColourKeys order
//   <empty line>
// Reading is lenient: the key is the text before the first '=' of a line, trimmed of blanks
// and compared exactly (case-sensitive); the value is the text after that '=', less one
// leading blank. Lines without '=' or with an unknown key are skipped. Later lines win,
// "UmbraDir" lines accumulate. A value that is not a usable number keeps the current value.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// One 8-bit colour; every channel 0 ... 255.
struct SettingsRgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const SettingsRgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
    bool operator!=(const SettingsRgb& o) const { return !(*this == o); }
};

constexpr int kSettingsColourCount = 11;

// The colour keys in the order the writer writes them; each is the name of the theme colour
// it holds. SettingsValues::colours is indexed in this order.
extern const std::array<const char*, kSettingsColourCount> kSettingsColourKeys;

// Every value the settings file carries. Texts are UTF-8.
struct SettingsValues {
    std::vector<std::string> lightSetFolders;                 // "UmbraDir", one per line
    std::string pluginFolder;                                 // "plugDir"
    bool launchAtStartup = false;                             // "Bstart"
    std::array<SettingsRgb, kSettingsColourCount> colours{};  // kSettingsColourKeys order
};

// Reads the settings text (already decoded, lines ending in CR LF, LF or CR) into values:
// lightSetFolders is emptied and refilled from the "UmbraDir" lines; every other value is
// changed only by a line that sets it, the last such line winning. Never fails: what cannot
// be read is skipped.
void ParseSettingsText(std::string_view utf8, SettingsValues& values);

// The text of the settings file for values: the lines of the format above, each ending in
// CR LF, the last line empty (so the text ends with two CR LF pairs). Folder texts are
// written as they are; a folder holding a line break cannot be stored and is cut there.
std::string FormatSettingsText(const SettingsValues& values);

// The colour of a colour value "r,g,b". Where a comma is missing the text still to be split
// stands for every channel still to take ("62" -> 62,62,62; "10,20" -> 10,20,20). Each
// channel is the leading decimal number of its text (blanks before it skipped), truncated
// toward zero and clamped to 0 ... 255; a channel whose text does not start with a finite
// number keeps its value in `current`.
SettingsRgb ParseIniColour(std::string_view value, const SettingsRgb& current);
