// GoogleTest main of the widget tests: starts the toolkit once for the whole program.
//
// Each test program runs in an X server of its own (a private Xvfb started here), so tests
// that move the real pointer cannot disturb, or be disturbed by, other test programs that run
// at the same time. Set TESSAVANT_TEST_DISPLAY=shared to use $DISPLAY instead.
// Listing the tests (--gtest_list_tests, done at build time) needs no display at all.
// The environment is set here, before the toolkit starts its threads and before fontconfig's
// (tests/support/test_environment.h): the program's own, what the test files registered, then
// the display and the appearance.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "core/process_environment.h"
#include "tests/support/test_environment.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/skin_bitmaps.h"

namespace {

pid_t xServer = -1;

// Starts "Xvfb -displayfd" and points DISPLAY at it. False when no server could be started.
bool StartPrivateXServer()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    xServer = fork();
    if (xServer < 0)
        return false;
    if (xServer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test program, even on a crash
        close(pipeFds[0]);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        const std::string fd = std::to_string(pipeFds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipeFds[0]);
    if (number.empty()) {
        waitpid(xServer, nullptr, 0);
        xServer = -1;
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void StopPrivateXServer()
{
    if (xServer > 0) {
        kill(xServer, SIGTERM);
        waitpid(xServer, nullptr, 0);
        xServer = -1;
    }
}

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }  // the command line belongs to GoogleTest
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

}  // namespace

int main(int argc, char** argv)
{
    SetProgramEnvironment();  // before any thread starts
    testing::InitGoogleTest(&argc, argv);
    testsupport::RunStartSteps(GTEST_FLAG_GET(list_tests));
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    const char* mode = std::getenv("TESSAVANT_TEST_DISPLAY");
    if (!(mode && std::string(mode) == "shared") && !StartPrivateXServer()) {
        std::fprintf(stderr, "cannot start a private Xvfb; set TESSAVANT_TEST_DISPLAY=shared to use $DISPLAY\n");
        return 1;
    }
    // The program runs in the dark appearance; so do its tests.
    setenv("GTK_THEME", "Adwaita:dark", 0);
    // GTK's own settings (the file chooser's folder and size) are kept in memory: the tests
    // neither read nor change the person's settings. The dconf store would also hand its
    // changes to a thread of its own that frees what the GUI thread reads, under its own
    // locks, which ThreadSanitizer cannot see in a library not built with it.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    wxApp::SetInstance(new TestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "cannot start the toolkit (no X display?)\n");
        StopPrivateXServer();
        return 1;
    }
    wxTheApp->CallOnInit();
    wxSetAssertHandler(FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    LoadSkinBitmaps(ExecutableFolder());

    const int result = RUN_ALL_TESTS();

    wxTheApp->OnExit();
    wxEntryCleanup();
    StopPrivateXServer();
    return result;
}
