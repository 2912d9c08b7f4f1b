// The player on clips whose rows are no multiple of the frame conversion's vector width
// (360 x 288 and 202 x 114 in 4:2:0, an odd size in 4:4:4): played to the end with the play
// button, every frame is shown whole, and stepping back shows the one before. tools/memcheck.sh
// runs this under valgrind's memcheck, which shows a write past the buffer a frame is converted
// into: FFmpeg's swscale writes whole vectors, and AddressSanitizer does not see inside a
// library it did not build.
#include <gtest/gtest.h>

#include <string>

#include "tests/video/test_media.h"
#include "tests/video/video_test_support.h"
#include "tests/widgets/gui_test_support.h"
#include "video/player/video_player_dialog.h"
#include "widgets/icon_button.h"

namespace {

// Long enough for the whole clip under valgrind; the waits end as soon as the player is there.
constexpr int kPatienceMs = 120000;

// The frame index the player's picture shows, from the colour of its last pixel (-1: none).
int PictureIndex(const VideoPlayerDialog& player)
{
    if (!player.frameImage || !player.frameImage->IsOk())
        return -1;
    const wxImage& image = *player.frameImage;
    const int x = image.GetWidth() - 1, y = image.GetHeight() - 1;
    return testmedia::IndexFromColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

void ClickMiddle(wxWindow* control)
{
    const wxSize size = control->GetClientSize();
    RealClick(control, size.x / 2, size.y / 2);
}

TEST(PlayerAwkwardSizes, PlaysEveryFrameWholeToTheEndAndStepsBack)
{
    struct Case {
        int width, height;
        const char* pixelFormat;
    };
    for (const Case c : {Case{360, 288, "yuv420p"}, Case{202, 114, "yuv420p"}, Case{203, 115, "yuv444p"}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << c.pixelFormat);
        const int frames = 8;
        const std::string path = videotest::MadeClip(
            videotest::IndexedClipOf("libx264", "mp4", "25", c.width, c.height, frames, c.pixelFormat));
        ASSERT_FALSE(path.empty());
        auto* player = new VideoPlayerDialog(nullptr);
        ASSERT_TRUE(player->LoadVideo(wxString::FromUTF8(path)));
        player->Show();
        ASSERT_TRUE(WaitFor([&] { return player->IsShownOnScreen(); }, kPatienceMs));
        EXPECT_EQ(PictureIndex(*player), 0);

        ClickMiddle(player->playButton);
        EXPECT_TRUE(WaitFor([&] { return player->video.atEnd; }, kPatienceMs))
            << "frame " << player->video.currentFrame;
        Pump(100);
        ASSERT_TRUE(player->frameImage);
        EXPECT_EQ(player->frameImage->GetWidth(), c.width);
        EXPECT_EQ(player->frameImage->GetHeight(), c.height);
        EXPECT_EQ(player->video.currentFrame, frames - 1);
        EXPECT_EQ(PictureIndex(*player), frames - 1);

        ClickMiddle(player->stepBackButton);
        EXPECT_TRUE(WaitFor([&] { return player->video.currentFrame == frames - 2; }, kPatienceMs));
        EXPECT_EQ(PictureIndex(*player), frames - 2);
        player->Destroy();
        Pump();
    }
}

}  // namespace
