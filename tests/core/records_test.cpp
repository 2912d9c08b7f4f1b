// The shared records: the SourceImage record and ObjectMesh copies.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/image_io.h"
#include "core/object_mesh.h"
#include "core/source_image.h"

namespace {

TEST(RecordsSourceImage, NewRecordMatchesTheSwitchesItsRowShows)
{
    // A new record has the obj and txt switches on, blending off, nothing loaded or baked, no
    // bitmaps, no widgets and an empty face.
    SourceImage record;
    EXPECT_EQ(record.objState, 1);
    EXPECT_EQ(record.txtState, 1);
    EXPECT_EQ(record.blendState, 0);
    EXPECT_EQ(record.loaded, 0);
    EXPECT_EQ(record.baked, 0);
    EXPECT_TRUE(record.path.empty());
    EXPECT_EQ(record.source, nullptr);
    EXPECT_EQ(record.texture, nullptr);
    EXPECT_FALSE(record.thumbnail.IsOk());
    EXPECT_EQ(record.objSwitch, nullptr);
    EXPECT_EQ(record.txtSwitch, nullptr);
    EXPECT_EQ(record.blendSwitch, nullptr);
    EXPECT_EQ(record.thumbnailButton, nullptr);
    EXPECT_EQ(record.removeButton, nullptr);
    EXPECT_EQ(record.face.VertexCount(), 0u);
    EXPECT_EQ(record.face.PolygonCount(), 0u);
}

// Releasing a record frees its photograph and texture exactly once (the sanitizer build
// reports a leak or a double free otherwise) and leaves the switch states alone.
TEST(RecordsSourceImage, ReleaseFreesPhotographTextureThumbnailAndFace)
{
    InitFreeImage();
    FIBITMAP* frame = FreeImage_Allocate(40, 30, 24);
    ASSERT_NE(frame, nullptr);
    // Allocated on the heap so that the final delete exercises the destructor on a record that
    // still holds bitmaps.
    auto* record = new SourceImage;
    record->SetFromBitmap(frame, -1, -1);
    FreeImage_Unload(frame);
    // The texture is handed to the record as a raw bitmap; ReleaseImages must free it.
    record->texture = FreeImage_Allocate(64, 64, 32);
    record->baked = 1;
    record->face.x = {1.0, 2.0, 3.0};
    record->blendState = 1;
    ASSERT_EQ(record->loaded, 1);
    ASSERT_TRUE(record->thumbnail.IsOk());

    record->ReleaseImages();
    EXPECT_EQ(record->source, nullptr);
    EXPECT_EQ(record->texture, nullptr);
    EXPECT_EQ(record->loaded, 0);
    EXPECT_EQ(record->baked, 0);
    EXPECT_FALSE(record->thumbnail.IsOk());
    EXPECT_EQ(record->face.VertexCount(), 0u);
    // Releasing leaves the blend switch at the value set before.
    EXPECT_EQ(record->blendState, 1);
    // A second release of an already released record must free nothing twice.
    record->ReleaseImages();

    // Deleting a record that still holds its bitmaps frees them.
    FIBITMAP* grey = FreeImage_Allocate(8, 8, 8);
    // The released record is loaded again, here from an 8-bit grey bitmap, before being deleted.
    record->SetFromBitmap(grey, -1, -1);
    FreeImage_Unload(grey);
    EXPECT_EQ(record->loaded, 1);
    delete record;
}

// An image index names a record only inside the list: the special indices of the shown image,
// the list's size and an empty slot name none.
TEST(RecordsSourceImage, AnIndexNamesARecordOnlyInsideTheList)
{
    SourceImage first, third;
    const std::vector<SourceImage*> images = {&first, nullptr, &third};
    struct Case {
        int index;
        const SourceImage* record;
    };
    // Only 0 and 2 name records; 1 is an empty slot, 3 is the list's size, and the special indices
    // and the int extremes fall outside the list.
    const Case cases[] = {
        {0, &first},
        {1, nullptr},
        {2, &third},
        {3, nullptr},
        {kNoCurrentImage, nullptr},
        {kMergedResultImage, nullptr},
        {std::numeric_limits<int>::min(), nullptr},
        {std::numeric_limits<int>::max(), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceImageAt(images, c.index), c.record) << c.index;
    // An empty list names no record, even at index 0.
    EXPECT_EQ(SourceImageAt({}, 0), nullptr);
}

TEST(RecordsObjectMesh, CopiesShareNothingWithTheirSource)
{
    ObjectMesh original;
    original.x = {1.0};
    original.y = {2.0};
    original.z = {3.0};
    original.u = {0.5};
    original.v = {0.25};
    original.cornerCount = {3};
    // Each of the four corner arrays gets one entry, so copying every array element can be
    // checked.
    for (int k = 0; k < 4; ++k) {
        original.cornerVertex[k] = {k};
        original.cornerUv[k] = {-1};
    }
    original.material = {0};
    original.materialNames = {"Face"};
    original.hidden = {0.0};
    original.facing = {1.0};

    ObjectMesh copy(original);
    ObjectMesh assigned;
    assigned = original;
    // The copy constructor and copy assignment are both tested by changing each copy the same way.
    for (ObjectMesh* changed : {&copy, &assigned}) {
        changed->x[0] = 9.0;
        changed->v.push_back(1.0);
        changed->cornerVertex[3][0] = 7;
        changed->cornerUv[1][0] = 4;
        changed->materialNames[0] = "Body";
        changed->facing[0] = 0.0;
    }
    // The original keeps its values and sizes, so no vector or corner array is shared with either
    // copy.
    EXPECT_EQ(original.x[0], 1.0);
    EXPECT_EQ(original.v.size(), 1u);
    EXPECT_EQ(original.cornerVertex[3][0], 3);
    EXPECT_EQ(original.cornerUv[1][0], -1);
    EXPECT_EQ(original.materialNames[0], "Face");
    EXPECT_EQ(original.facing[0], 1.0);
}

}  // namespace
