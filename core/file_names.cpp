/*
 * Cuts paths at their last '/' and last dot, and builds the refusal of long names by trimming each
 * at both ends without splitting a UTF-8 character.
 */
#include "core/file_names.h"

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileNameWithoutExtension(const std::string& path)
{
    const std::string name = FileNameOf(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

namespace {

// Bytes shown of each end of a name that is too long to show whole.
constexpr size_t kShownEndBytes = 28;

// True for bytes of the form 10xxxxxx, which continue a UTF-8 character rather than start one.
bool ContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string FileNamesTooLongText(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths) {
        const std::string name = FileNameOf(path);
        if (name.size() <= kMaxFileNameBytes)
            continue;
        // Names here exceed 255 bytes, so both cuts fall inside the name; head moves left and tail
        // moves right until each is at a character start, so a split character is dropped whole.
        // If byte 28 is the second byte of a character starting at 27, head becomes 27.
        size_t head = kShownEndBytes, tail = name.size() - kShownEndBytes;
        while (head > 0 && ContinuationByte(name[head]))
            --head;
        while (tail < name.size() && ContinuationByte(name[tail]))
            ++tail;
        // A line end goes before every line but the first, so the text never ends with one.
        text += (text.empty() ? "" : "\n") + name.substr(0, head) + "..." + name.substr(tail) +
                ": File name too long (" + std::to_string(name.size()) + " bytes, at most " +
                std::to_string(kMaxFileNameBytes) + ")";
    }
    return text;
}
