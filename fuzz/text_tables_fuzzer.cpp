// Text decoding and line splitting, and the two mesh tables read from files: the canonical
// texture-coordinate table and the triangle table.
#include <cstdint>

#include <wx/log.h>

#include "core/text_file.h"
#include "face/face_triangulation.h"
#include "face/face_uvs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static wxLogNull quiet;
    const std::string_view bytes = fuzz::AsText(data, size);

    std::string utf8;
    if (DecodeTextToUtf8(bytes, utf8)) {
        // The list of lines and the line-at-a-time walk cut the text alike.
        const std::vector<std::string_view> lines = SplitTextLines(utf8);
        std::size_t pos = 0, n = 0;
        std::string_view line;
        while (NextTextLine(utf8, pos, line)) {
            if (n >= lines.size() || line != lines[n])
                __builtin_trap();
            ++n;
            double d = 0;
            int i = 0;
            ParseLeadingDouble(line, d);
            ParseLeadingInt(line, i);
        }
        if (n != lines.size())
            __builtin_trap();
    }

    const std::string path = fuzz::WriteInput("table.txt", data, size);
    if (path.empty())
        return 0;
    const TriangleList triangles = LoadTriangles(path);
    TrianglesWithinPoints(triangles, 468);
    std::string error;
    const FaceUvTable uvs = LoadFaceUvs(path, &error);
    if (uvs.u.size() != uvs.v.size() || (!error.empty() && !uvs.u.empty()))
        __builtin_trap();
    return 0;
}
