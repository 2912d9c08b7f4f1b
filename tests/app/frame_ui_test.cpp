// The main window's progress display (FrameUi::Progress) under a private X server: a known
// total gives a determinate dialog with the command's message; a total that changes while the
// command runs (a video longer or shorter than it said) moves the end of the same dialog; the
// full range hides it and gives the window back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <wx/progdlg.h>

#include "app/frame_ui.h"
#include "tests/widgets/gui_test_support.h"

namespace {

// The progress dialog on the screen, or null.
wxProgressDialog* ShownProgress()
{
    for (wxWindow* top : wxTopLevelWindows) {
        auto* progress = dynamic_cast<wxProgressDialog*>(top);
        if (progress != nullptr && progress->IsShown())
            return progress;
    }
    return nullptr;
}

TEST(FrameUiProgress, FollowsATotalThatChangesInTheSameDialog)
{
    ScopedFrame owner;
    owner->Show();
    Pump();
    // Steps (done, total) of a run whose video said `said` frames and had `frames`.
    struct Run {
        const char* what;
        int said, frames;
    };
    for (const Run run : {Run{"longer than it said", 5, 7}, Run{"shorter than it said", 12, 4}}) {
        SCOPED_TRACE(run.what);
        FrameUi ui(owner.get(), "Tracking");
        EXPECT_TRUE(ui.Progress(0, run.said, "Frame 1 of " + std::to_string(run.said)));
        wxProgressDialog* dialog = ShownProgress();
        ASSERT_NE(dialog, nullptr);
        dialog->SetName("the first dialog");
        EXPECT_EQ(dialog->GetRange(), run.said);
        EXPECT_EQ(dialog->GetValue(), 0);
        EXPECT_EQ(dialog->GetMessage(), "Frame 1 of " + std::to_string(run.said));
        EXPECT_FALSE(owner->IsEnabled()) << "the window waits while the command runs";
        for (int k = 1; k < run.frames; ++k) {
            const int total = std::max(run.said, k + 1);
            EXPECT_TRUE(ui.Progress(k, total, "Frame " + std::to_string(k + 1)));
            ASSERT_EQ(ShownProgress(), dialog);
            EXPECT_EQ(dialog->GetName(), "the first dialog") << "the same dialog, not a new one";
            EXPECT_EQ(dialog->GetRange(), total);
            EXPECT_EQ(dialog->GetValue(), k);
        }
        // Every frame done: the end moves to the frames there were, and at the full range the
        // dialog hides and the window answers again.
        EXPECT_TRUE(ui.Progress(run.frames, run.frames, "Writing the MDD file"));
        EXPECT_EQ(dialog->GetName(), "the first dialog");
        EXPECT_EQ(dialog->GetRange(), run.frames);
        EXPECT_EQ(ShownProgress(), nullptr);
        EXPECT_TRUE(owner->IsEnabled());
    }
    Pump();
}

}  // namespace
