// GoogleTest main of the test programs without a window (the GUI tests have their own,
// tests/widgets/gui_test_main.cpp): the program's environment first, while it is the only
// thread (tests/support/test_environment.h).
#include <gtest/gtest.h>

#include "core/process_environment.h"
#include "tests/support/test_environment.h"

int main(int argc, char** argv)
{
    SetProgramEnvironment();  // before any thread starts
    testing::InitGoogleTest(&argc, argv);
    testsupport::RunStartSteps(GTEST_FLAG_GET(list_tests));
    return RUN_ALL_TESTS();
}
