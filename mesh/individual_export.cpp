#include "mesh/individual_export.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/file_names.h"
#include "core/png_encoder.h"
#include "core/text_file.h"
#include "mesh/face_obj_writer.h"

namespace fs = std::filesystem;

IndividualExportPaths MakeIndividualExportPaths(const std::string& folder, const std::string& name)
{
    // u8path reads folder and name as UTF-8 on every platform, so a non-ASCII name keeps its
    // characters in the path.
    const fs::path dir = fs::u8path(folder);
    IndividualExportPaths paths;
    paths.texture = (dir / fs::u8path("TEX_" + name + ".png")).u8string();
    paths.base = (dir / fs::u8path("OBJ_" + name)).u8string();
    // The OBJ and MAT paths are plain string suffixes of base, so all three share exactly the same
    // stem.
    paths.obj = paths.base + ".obj";
    paths.mat = paths.base + ".mat";
    return paths;
}

bool SaveTexturePng(FIBITMAP* texture, const std::string& path, std::string* error)
{
    // Every failure goes through this, so each message names path; a null error only skips the
    // message.
    const auto fail = [&](const std::string& cause) {
        if (error != nullptr)
            *error = WriteFailureMessage(path, cause);
        return false;
    };
    if (texture == nullptr)
        return fail("there is no texture");
    InitFreeImage();
    // Both the bit depth and the image type must be exportable as PNG; either one failing stops
    // here, before any encoding or file work.
    if (!FreeImage_FIFSupportsExportBPP(FIF_PNG, static_cast<int>(FreeImage_GetBPP(texture))) ||
        !FreeImage_FIFSupportsExportType(FIF_PNG, FreeImage_GetImageType(texture))) {
        return fail("PNG cannot hold this kind of image");
    }
    // zlib's fastest level on the worker threads: the same picture as FreeImage's file, the
    // file somewhat larger, the save several times faster.
    std::string bytes, cause;
    if (!EncodePng(texture, bytes, &cause))
        return fail(cause);
    return ReplaceFileContents(path, bytes, error);
}

bool WriteIndividualObject(const ObjectMesh& face, FIBITMAP* texture, const IndividualExportPaths& paths,
                           std::string* error)
{
    std::string textureError, faceError;
    const bool textureWritten = SaveTexturePng(texture, paths.texture, &textureError);
    // Runs even when the texture failed, so one bad file does not block the other.
    const bool faceWritten = WriteFaceObj(paths.base, face, paths.texture, &faceError);
    if (error != nullptr) {
        error->clear();
        // One message per failed file (the face writer's two on lines of their own), each
        // about the file it names.
        std::string messages = textureError;
        if (!faceError.empty())
            messages += (messages.empty() ? "" : "\n") + faceError;
        // Splits at newlines; "A\nB" gives "A" then "B", and a last line without '\n' ends at
        // messages.size() through the min.
        size_t start = 0;
        while (start < messages.size()) {
            const size_t end = std::min(messages.find('\n', start), messages.size());
            const std::string message = messages.substr(start, end - start);
            start = end + 1;
            // A message is attributed to the texture unless it quotes the OBJ or MAT path in
            // double quotes; MAT is checked last, so it wins when both appear.
            std::string path = paths.texture;
            for (const std::string* p : {&paths.obj, &paths.mat}) {
                if (message.find("\"" + *p + "\"") != std::string::npos)
                    path = *p;
            }
            if (!error->empty())
                *error += "\n";
            *error += FileNameOf(path) + ": " + WriteFailureCause(message, path);
        }
    }
    return textureWritten && faceWritten;
}
