// The program as it starts forwards the libraries' warnings and errors to the wx log: from a
// worker thread (as the tracking and the bake report) they reach the log target on the GUI
// thread; statistics do not reach it.
#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/thread.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "mesh/canonical_face.h"
#include "mesh/face_body_fitter.h"
#include "tests/app/main_window_support.h"
#include "tests/support/log_catcher.h"
#include "tests/widgets/gui_test_support.h"

namespace {

using Record = testsupport::LogCatcher::Record;

// The record whose text starts with `start`, or null.
const Record* Find(const std::vector<Record>& records, const std::string& start)
{
    for (const Record& r : records)
        if (r.text.rfind(start, 0) == 0)
            return &r;
    return nullptr;
}

TEST(LogForwarding, TheCauseOfAFailedCorrelationOnAWorkerReachesTheToolkitLogOnTheGuiThread)
{
    const apptest::MainWindow window;   // start-up as the program does it
    const testsupport::LogCatcher log;  // the wx log, with the thread of every record

    // A body whose face vertex 7 lies far from its place cannot be correlated.
    const ObjectMesh posref = BuildPosRef();
    ObjectMesh body = posref;
    body.x[7] += 100.0;
    bool correlated = true;
    std::thread worker([&] {
        FaceBodyFitter fitter;
        correlated = fitter.CorrelateFaceToBody(body, posref);
    });
    worker.join();
    ASSERT_FALSE(correlated);

    // The GUI thread takes the record at its next idle time.
    const std::string cause = "Face vertex 7 failed correlation (dist=";
    ASSERT_TRUE(WaitFor([&] { return Find(log.records(), cause) != nullptr; })) << "never forwarded";
    const std::vector<Record> records = log.records();
    const Record* failure = Find(records, cause);
    EXPECT_EQ(failure->level, wxLOG_Error);
    EXPECT_TRUE(failure->onMainThread);
    // The statistics written before the failure stay off the user's log.
    EXPECT_EQ(Find(records, "\n=== Correlation Stats ==="), nullptr);
    EXPECT_EQ(records.size(), 1u);

    // A warning on the GUI thread itself arrives at once, at its level.
    TESSAVANT_DIAGNOSTIC(wxLOG_Warning, "ApplyExactFace",
                         "WARNING: exact-face max error 0.5 > 1e-4. Check vertex ordering.");
    const std::vector<Record> later = log.records();
    const Record* warning = Find(later, "WARNING: exact-face max error 0.5");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->level, wxLOG_Warning);
    EXPECT_TRUE(warning->onMainThread);
}

}  // namespace
