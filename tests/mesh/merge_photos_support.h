// Photographs matched and merged in the test's own process, the way "Match All" and then
// "Calculate Merge" run them in the program: the result other roads (the bench, the export)
// are compared with or built on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/calculate_merge.h"
#include "core/object_mesh.h"
#include "core/source_image.h"
#include "face/face_match.h"
#include "face/face_uvs.h"
#include "face/texture_blend.h"
#include "tests/support/recording_ui.h"

namespace mergetest {

// The records and the results of one merge. Releases the merged texture at the end.
struct PhotoMerge {
    std::vector<std::unique_ptr<SourceImage>> records;  // one per photograph, in order
    std::vector<SourceImage*> images;                   // the records, as the library takes them
    ObjectMesh result;                                  // the merged face
    FIBITMAP* texture = nullptr;                        // the merged texture

    PhotoMerge() = default;
    PhotoMerge(const PhotoMerge&) = delete;
    PhotoMerge& operator=(const PhotoMerge&) = delete;
    ~PhotoMerge() { ReplaceMergedTexture(texture, nullptr); }
};

// Loads every photograph at its own size (the record's path set), matches each in order
// (kMatchAll) with setup, then runs CalculateMerge (commands/calculate_merge.h), whose matches
// again use setup (and its canonical table) too. Empty
// when every photograph has a face and the merge ran; otherwise what went wrong ("can't read
// PATH", "no face in PATH", "the merge refused").
inline std::string MatchAllAndMerge(const std::vector<std::string>& photos, const MatchSetup& setup, PhotoMerge& merge)
{
    for (const std::string& photo : photos) {
        merge.records.push_back(std::make_unique<SourceImage>());
        SourceImage& record = *merge.records.back();
        record.path = photo;
        record.LoadFile(photo, -1, -1);
        if (record.loaded != 1)
            return "can't read " + photo;
        merge.images.push_back(&record);
    }
    for (size_t i = 0; i < merge.images.size(); ++i)
        MatchImage(merge.images, static_cast<int>(i), kMatchAll, setup);
    for (const SourceImage* image : merge.images) {
        if (image->face.VertexCount() != static_cast<size_t>(kFaceUvCount))
            return "no face in " + image->path;
    }
    int current = kNoCurrentImage;
    static const std::vector<double> kNoTable;
    CommandState state{merge.images,  current,     setup.uvU ? *setup.uvU : kNoTable, setup.uvV ? *setup.uvV : kNoTable,
                       merge.texture, merge.result};
    testsupport::RecordingUi ui;
    if (!CalculateMerge(state, setup, ui).Done())
        return "the merge refused";
    return "";
}

}  // namespace mergetest
