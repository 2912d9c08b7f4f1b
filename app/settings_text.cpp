/*
 * Turns settings text into SettingsValues and back. ParseSettingsText walks the lines with
 * NextTextLine and splits each at its first '='. It routes the value by key: folders are appended,
 * the plug-in folder and start flag are overwritten, and colour keys go through ParseIniColour
 * with the previous colour as fallback. FormatSettingsText writes every key in a fixed order
 * through AppendSetting, as "key = value" lines.
 */
#include "app/settings_text.h"

#include <algorithm>
#include <cmath>

#include "core/text_file.h"

const std::array<const char*, kSettingsColourCount> kSettingsColourKeys = {
    "Cinputfg", "Cinputbg", "Cinputsel", "Cbg", "Cfg", "CE1bg", "CE1fg", "CE2bg", "CE2fg", "Cbut", "COk",
};

namespace {

constexpr std::string_view kFolderKey = "UmbraDir";
constexpr std::string_view kPluginKey = "plugDir";
constexpr std::string_view kLaunchKey = "Bstart";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The leading number of text after blanks, truncated toward zero; false when text does not
// start with a finite decimal number.
bool ReadTruncatedNumber(std::string_view text, double& number)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    double value = 0.0;
    if (!ParseLeadingDouble(text, value) || !std::isfinite(value))
        return false;
    // Truncation goes toward zero, so 12.9 gives 12 and -3.7 gives -3.
    number = std::trunc(value);
    return true;
}

int ReadChannel(std::string_view text, int current)
{
    double number = 0.0;
    if (!ReadTruncatedNumber(text, number))
        return current;
    // The clamp comes after truncation: 300 becomes 255, and -3.7 becomes -3 and then 0.
    return static_cast<int>(std::clamp(number, 0.0, 255.0));
}

// The text up to the first line break (a folder cannot hold one in this format).
std::string_view FirstLine(std::string_view text)
{
    // When only one break kind is present, the other find gives npos and min picks the one found;
    // with neither, substr keeps the whole text.
    return text.substr(0, std::min(text.find('\r'), text.find('\n')));
}

void AppendSetting(std::string& out, std::string_view key, std::string_view value)
{
    std::string line(key);
    line += " = ";
    line += value;
    AppendLine(out, line);
}

}  // namespace

SettingsRgb ParseIniColour(std::string_view value, const SettingsRgb& current)
{
    // Where a comma is missing, the text still to be split serves every channel left.
    std::string_view rest = value;
    std::string_view parts[3];
    // Trace of "10,20": parts[0] is "10" and rest becomes "20"; parts[1] is "20" with no comma, so
    // rest stays "20"; parts[2] is "20", giving 10,20,20. For "1,2,3,4", parts[2] stops at the
    // third comma, so the 4 is ignored.
    for (int i = 0; i < 3; ++i) {
        const size_t comma = rest.find(',');
        parts[i] = rest.substr(0, comma);
        if (comma != std::string_view::npos && i < 2)
            rest.remove_prefix(comma + 1);
    }
    SettingsRgb colour;
    colour.red = ReadChannel(parts[0], current.red);
    colour.green = ReadChannel(parts[1], current.green);
    colour.blue = ReadChannel(parts[2], current.blue);
    return colour;
}

void ParseSettingsText(std::string_view utf8, SettingsValues& values)
{
    values.lightSetFolders.clear();
    size_t pos = 0;
    std::string_view line;
    while (NextTextLine(utf8, pos, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        // Keys are compared case-sensitively after trimming, so "umbradir" is an unknown key and
        // skipped.
        const std::string_view key = Trimmed(line.substr(0, equals));
        std::string_view value = line.substr(equals + 1);
        // Only one blank is removed, matching the " = " the writer puts; any further blanks stay
        // part of the value, for example of a folder.
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);

        if (key == kFolderKey) {
            values.lightSetFolders.emplace_back(value);
        } else if (key == kPluginKey) {
            values.pluginFolder = std::string(value);
        } else if (key == kLaunchKey) {
            double number = 0.0;
            // A non-numeric Bstart keeps the current flag; the number is truncated first, so 2
            // means on and 0.5 becomes 0 and means off.
            if (ReadTruncatedNumber(value, number))
                values.launchAtStartup = number != 0.0;
        } else {
            // A key matching no colour leaves this loop without effect.
            for (int i = 0; i < kSettingsColourCount; ++i) {
                if (key == kSettingsColourKeys[i]) {
                    values.colours[i] = ParseIniColour(value, values.colours[i]);
                    break;
                }
            }
        }
    }
}

std::string FormatSettingsText(const SettingsValues& values)
{
    std::string out;
    for (const std::string& folder : values.lightSetFolders)
        AppendSetting(out, kFolderKey, FirstLine(folder));
    AppendSetting(out, kPluginKey, FirstLine(values.pluginFolder));
    AppendSetting(out, kLaunchKey, values.launchAtStartup ? "1" : "0");
    for (int i = 0; i < kSettingsColourCount; ++i) {
        const SettingsRgb& c = values.colours[i];
        std::string rgb;
        AppendInteger(rgb, std::clamp(c.red, 0, 255));
        rgb += ',';
        AppendInteger(rgb, std::clamp(c.green, 0, 255));
        rgb += ',';
        AppendInteger(rgb, std::clamp(c.blue, 0, 255));
        AppendSetting(out, kSettingsColourKeys[i], rgb);
    }
    // The empty last line adds a second line ending after the final colour line.
    AppendLine(out, "");
    return out;
}
