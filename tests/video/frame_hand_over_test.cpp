// The snapshot hand-over's ownership on a real clip: a receiver that takes the bitmap owns it,
// one that declines (or none at all) leaves it to be released, and without a frame null is
// offered. Run under LeakSanitizer in the sanitizer build: a bitmap nobody releases fails it.
#include "video/frame_hand_over.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/image_io.h"
#include "tests/video/test_media.h"
#include "tests/video/video_test_support.h"
#include "video/video_decoder.h"

namespace {

TEST(FrameHandOver, ReceiverOwnsWhatItTakesTheRestIsReleased)
{
    const testmedia::IndexedClip clip = videotest::IndexedClipOf("libx264", "mp4", "25", 64, 48, 5);
    const std::string path = videotest::MadeClip(clip);
    ASSERT_FALSE(path.empty());
    VideoDecoder video;
    ASSERT_TRUE(video.LoadVideo(path));

    // Taken: the receiver's bitmap is the frame, and stays valid after the call.
    BitmapPtr kept;
    EXPECT_TRUE(HandOverFrame(video, [&](FIBITMAP* b) {
        kept.reset(b);
        return true;
    }));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(kept.get()), unsigned(clip.width));
    EXPECT_EQ(FreeImage_GetHeight(kept.get()), unsigned(clip.height));
    EXPECT_EQ(FreeImage_GetBPP(kept.get()), 24u);

    // Declined, or nobody to receive it: released by the hand-over.
    int offered = 0;
    EXPECT_FALSE(HandOverFrame(video, [&](FIBITMAP* b) {
        EXPECT_NE(b, nullptr);
        ++offered;
        return false;
    }));
    EXPECT_EQ(offered, 1);
    EXPECT_FALSE(HandOverFrame(video, nullptr));

    // No frame: null is offered.
    video.CloseVideo();
    std::vector<FIBITMAP*> seen;
    HandOverFrame(video, [&](FIBITMAP* b) {
        seen.push_back(b);
        return true;
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], nullptr);
}

}  // namespace
