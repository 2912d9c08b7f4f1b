#include "core/source_image.h"

#include <cstdio>
#include <vector>
#include <sys/stat.h>

#include <wx/string.h>

#include "core/image_io.h"
#include "core/log.h"

namespace {

// The FreeImage diagnostics of the last operation, as " (text)", or nothing.
wxString DetailsFromFreeImage()
{
    const std::string messages = TakeFreeImageMessages();
    return messages.empty() ? wxString() : " (" + wxString::FromUTF8(messages) + ")";
}

// Closes the stream when the load is done, whichever way it ends.
struct FileCloser {
    FILE* file;
    ~FileCloser()
    {
        if (file) {
            std::fclose(file);
        }
    }
};

}  // namespace

void SourceImage::LoadFile(const std::string& filePath, int width, int height)
{
    static const char* kFunction = "SourceImage::LoadFile";
    const LogSink log;  // empty: the default sink
    InitFreeImage();
    ReleaseSource();
    const wxString shownPath = wxString::FromUTF8(filePath);

    // Only regular files: a folder opens with fopen, and a pipe or device would block the GUI.
    struct stat info {};
    FILE* file = nullptr;
    if (stat(filePath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        file = std::fopen(filePath.c_str(), "rb");
    }
    if (!file) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't open file '%s'", shownPath);
        return;
    }
    FileCloser closer{file};

    // Files of ordinary size are decoded from a copy in memory through the same stream calls.
    // Some loaders seek once per pixel; on a damaged file (a few bytes declaring millions of
    // pixels) every seek on the file itself is a system call, and one file would take minutes.
    std::vector<unsigned char> bytes;
    FILE* memory = nullptr;
    if (info.st_size > 0 && info.st_size <= kInMemoryImageFileBytes) {
        bytes.resize(size_t(info.st_size));
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't read '%s'", shownPath);
            return;
        }
        memory = fmemopen(bytes.data(), bytes.size(), "rb");
    }
    FileCloser memoryCloser{memory};
    if (!memory && std::fseek(file, 0, SEEK_SET) != 0) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't read '%s'", shownPath);
        return;
    }
    FILE* stream = memory ? memory : file;

    TakeFreeImageMessages();
    const long start = std::ftell(stream);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&imageIo, stream, 0);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't read '%s': not an image file of a known type", shownPath);
        return;
    }
    if (format == FIF_GIF && GifBlocksBroken(bytes.data(), bytes.size())) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction,
                       "can't read the image in '%s': the file is damaged (a GIF block runs past its end)", shownPath);
        return;
    }
    if (format == FIF_TARGA && TargaTooShortForPicture(bytes.data(), bytes.size(), info.st_size)) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction,
                       "can't read the image in '%s': the file is damaged (shorter than its picture)", shownPath);
        return;
    }

    // Refuse pictures too large to work on before decoding their pixels, where the format
    // can tell the size from its header.
    if (FreeImage_FIFSupportsNoPixels(format)) {
        BitmapPtr header(FreeImage_LoadFromHandle(format, &imageIo, stream, FIF_LOAD_NOPIXELS));
        if (header) {
            const unsigned headerWidth = FreeImage_GetWidth(header.get());
            const unsigned headerHeight = FreeImage_GetHeight(header.get());
            const long long pixels = (long long)headerWidth * headerHeight;
            header.reset();
            if (pixels > kMaxImagePixels) {
                TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't load '%s': the image is too large (%u x %u pixels)",
                               shownPath, headerWidth, headerHeight);
                return;
            }
            if (!FileCanHoldPicture(info.st_size, pixels)) {
                TESSAVANT_LOGF(log, wxLOG_Error, kFunction,
                               "can't read the image in '%s': the file is damaged (far too short for its %u x %u "
                               "pixels)",
                               shownPath, headerWidth, headerHeight);
                return;
            }
        }
        if (std::fseek(stream, start, SEEK_SET) != 0) {
            TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't read '%s'", shownPath);
            return;
        }
        TakeFreeImageMessages();
    }

    // A JPEG is turned by its Exif orientation, so that a photograph taken with the camera held
    // upright or sideways arrives upright, in the face pipelines, the thumbnail and the bake alike.
    const int flags = format == FIF_JPEG ? JPEG_EXIFROTATE : 0;
    BitmapPtr full(FreeImage_LoadFromHandle(format, &imageIo, stream, flags));
    if (!full || !FreeImage_HasPixels(full.get()) || FreeImage_GetWidth(full.get()) == 0 ||
        FreeImage_GetHeight(full.get()) == 0) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction,
                       "can't read the image in '%s': the file is damaged or of an unsupported kind%s", shownPath,
                       DetailsFromFreeImage());
        return;
    }
    const long long pixels = (long long)FreeImage_GetWidth(full.get()) * FreeImage_GetHeight(full.get());
    if (pixels > kMaxImagePixels) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't load '%s': the image is too large (%u x %u pixels)",
                       shownPath, FreeImage_GetWidth(full.get()), FreeImage_GetHeight(full.get()));
        return;
    }
    TakeFreeImageMessages();

    if (width >= 1 && height >= 1) {
        full.reset(FreeImage_Rescale(full.get(), width, height, FILTER_CATMULLROM));
        if (!full) {
            TESSAVANT_LOGF(log, wxLOG_Error, kFunction, "can't scale the image in '%s' to %d x %d pixels%s", shownPath,
                           width, height, DetailsFromFreeImage());
            return;
        }
    }

    source = full.release();  // the record owns it from here (ReleaseSource)
    loaded = 1;
    Thumbnail made = MakeThumbnail(source);
    if (made.IsOk()) {
        thumbnail = std::move(made);
    }
}

void SourceImage::SetFromBitmap(FIBITMAP* bitmap, int /*width*/, int /*height*/)
{
    InitFreeImage();
    ReleaseSource();
    BitmapPtr copy(bitmap ? FreeImage_Clone(bitmap) : nullptr);
    if (!copy) {
        return;
    }
    source = copy.release();  // the record owns it from here (ReleaseSource)
    loaded = 1;
    if (FreeImage_GetWidth(source) != 0) {
        Thumbnail made = MakeThumbnail(source);
        if (made.IsOk()) {
            thumbnail = std::move(made);
        }
    }
}

void SourceImage::ReleaseSource()
{
    if (loaded == 1) {
        BitmapDeleter()(source);
    }
    source = nullptr;
    loaded = 0;
    textureBake.reset();
}

void SourceImage::ReleaseTexture()
{
    BitmapDeleter()(texture);
    texture = nullptr;
    textureBake.reset();
}

void SourceImage::ReleaseImages()
{
    ReleaseSource();
    ReleaseTexture();
    faceMatch.reset();
    thumbnail.Clear();
    face.Clear();
    loaded = 0;
    baked = 0;
}
