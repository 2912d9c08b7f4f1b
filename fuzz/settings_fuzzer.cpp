// The settings file "wmE.ini": the bytes are decoded as the reader decodes the file, parsed
// into values, written back as text, and that text parsed again: what the program writes must
// read back to the same values and the same text.
#include <cstdint>

#include "app/settings_text.h"
#include "core/text_file.h"
#include "fuzz/fuzz_support.h"

namespace {

bool SameValues(const SettingsValues& a, const SettingsValues& b)
{
    return a.lightSetFolders == b.lightSetFolders && a.pluginFolder == b.pluginFolder &&
           a.launchAtStartup == b.launchAtStartup && a.colours == b.colours;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string utf8;
    if (!DecodeTextToUtf8(fuzz::AsText(data, size), utf8))
        return 0;
    SettingsValues values;
    ParseSettingsText(utf8, values);
    for (const SettingsRgb& c : values.colours) {
        if (c.red < 0 || c.red > 255 || c.green < 0 || c.green > 255 || c.blue < 0 || c.blue > 255)
            __builtin_trap();
    }
    const std::string written = FormatSettingsText(values);
    SettingsValues reread;
    ParseSettingsText(written, reread);
    if (FormatSettingsText(reread) != written)
        __builtin_trap();
    // Folders holding a line break are cut when written; everything else reads back whole.
    bool breaks = values.pluginFolder.find_first_of("\r\n") != std::string::npos;
    for (const std::string& f : values.lightSetFolders)
        breaks |= f.find_first_of("\r\n") != std::string::npos;
    if (!breaks && !SameValues(values, reread))
        __builtin_trap();
    return 0;
}
