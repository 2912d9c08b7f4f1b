// SourceImage: one record per photograph or video snapshot the user added.
//
// Contents
//   Thumbnail      128 x 128 RGB preview, top row first (the GUI turns it into a bitmap)
//   SourceImage    the record: photograph, baked texture, thumbnail, row controls, face, switches
//   kNoCurrentImage, kMergedResultImage   the two special values of the shown image's index
//   SourceImageAt  the record an image index names, or null
//
// The program keeps its records in sourceImages and the shown one in currentImage
// (app/program_state.h); the libraries take the list they work on as an argument.
//
// GUI-free: the row controls are only referred to (forward-declared pointers); the image strip
// of the main window creates and destroys them. Everything here is used on the GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/object_mesh.h"

struct BakeRecord;  // face/bake_record.h
struct FIBITMAP;
struct FaceMatchRecord;  // face/face_match_record.h
class MyCheckbox;
class wxBitmapButton;

// Side of every record's thumbnail, in pixels.
constexpr int kThumbnailSide = 128;

// A small RGB picture: rgb holds width * height * 3 bytes, red-green-blue, row 0 at the top of
// the picture, rows without gaps. Empty (0 x 0, no bytes) until a photograph is loaded.
struct Thumbnail {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    bool IsOk() const { return width > 0 && height > 0 && rgb.size() == size_t(width) * size_t(height) * 3; }
    // Pixel (x, y) with y counted from the top; needs IsOk() and x, y inside.
    const unsigned char* Pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
    void Clear()
    {
        width = height = 0;
        rgb.clear();
    }
};

// One added photograph or video snapshot. Create it with new (all fields start as below),
// append it to the program's list, set path, then LoadFile or SetFromBitmap, then build its row.
// Not copyable: it owns FreeImage bitmaps. Deleting a record releases what it owns (see
// ReleaseImages); the row controls are not touched, they belong to the image strip.
struct SourceImage {
    std::string path;             // full path of the photograph, UTF-8; empty for a video snapshot
    FIBITMAP* source = nullptr;   // the photograph as loaded (any FreeImage type); owned while loaded == 1
    FIBITMAP* texture = nullptr;  // last baked texture: square, 32 bpp, canonical layout; owned
    std::shared_ptr<const BakeRecord> textureBake;     // what texture was baked from (the match keeps a
                                                       // texture whose inputs are unchanged); null: none;
                                                       // dropped with the images
    std::shared_ptr<const FaceMatchRecord> faceMatch;  // what the last match's face was made from (a
                                                       // match with unchanged inputs keeps it); null: none
    Thumbnail thumbnail;                               // 128 x 128 preview, picture in the top-left corner, rest black
    MyCheckbox* objSwitch = nullptr;                   // the row's "OBJ" switch (not owned)
    MyCheckbox* txtSwitch = nullptr;                   // the row's "TXT" switch (not owned)
    MyCheckbox* blendSwitch = nullptr;                 // the row's "BLEND" switch (not owned)
    wxBitmapButton* thumbnailButton = nullptr;         // the row's thumbnail button (not owned)
    wxBitmapButton* removeButton = nullptr;            // the row's remove button (not owned)
    ObjectMesh face;                                   // the face of this image, one-based convention
    int txtState = 1;                                  // 1: texture takes part in the texture blend
    int objState = 1;                                  // 1: face takes part in the face merge
    int blendState = 0;                                // 1: face is exported as a blend shape
    int loaded = 0;                                    // 1 when the record holds and owns a photograph
    int baked = 0;                                     // 1 once the image has been baked at least once

    SourceImage() = default;
    SourceImage(const SourceImage&) = delete;
    SourceImage& operator=(const SourceImage&) = delete;
    ~SourceImage() { ReleaseImages(); }

    // Loads the photograph file at path (UTF-8 bytes; from a wxString pass path.utf8_string())
    // into source and makes the thumbnail. The type comes from the file's content, never from
    // its extension. A JPEG is turned upright by its Exif orientation tag (all eight values;
    // without the tag it is loaded as stored). With width and height both at least 1 the
    // photograph (turned) is rescaled to
    // width x height (Catmull-Rom); otherwise it keeps its own size. A photograph the record
    // already holds is released first. Outcome: loaded, source and thumbnail.
    // Bad input (missing, unreadable, not a regular file, unknown type, undecodable, more than
    // kMaxImagePixels) sends an error naming the file to the default log sink (core/log.h;
    // function "SourceImage::LoadFile"; "can't open file '%s'" when it cannot be opened) and
    // leaves loaded 0, source null and the thumbnail unchanged (empty on a fresh record).
    void LoadFile(const std::string& path, int width, int height);

    // Makes source a copy of bitmap (the caller keeps owning bitmap) and makes the thumbnail.
    // width and height are not used: snapshots are never rescaled. A photograph the record
    // already holds is released first. A null bitmap or a failed copy leaves loaded 0 and
    // source null.
    void SetFromBitmap(FIBITMAP* bitmap, int width, int height);

    // Releases the photograph (when loaded is 1) and the texture, empties the thumbnail and the
    // face, and sets loaded and baked to 0. Row controls and switch states are left alone.
    void ReleaseImages();

    // Releases the texture and forgets what it was baked from: texture and textureBake null.
    void ReleaseTexture();

private:
    // Releases the photograph when the record owns one; source null, loaded 0.
    void ReleaseSource();
};

// Index of the shown image when there is none (start) and when the merged result is shown.
constexpr int kNoCurrentImage = -1;
constexpr int kMergedResultImage = -5;

// The record at `index` in images; null when index is outside the list (the special values
// above included) or the list holds no record there.
inline SourceImage* SourceImageAt(const std::vector<SourceImage*>& images, int index)
{
    return index >= 0 && static_cast<size_t>(index) < images.size() ? images[static_cast<size_t>(index)] : nullptr;
}
