// Helpers of the tests that drive the configuration dialog with real pointer input.
#pragma once

#include <gtest/gtest.h>

#include "app/colour_panel.h"
#include "app/config_dialog.h"
#include "tests/widgets/gui_test_support.h"
#include "widgets/popup_chooser.h"

namespace apptest {

// Picks entry `entry` (from 0) of the colour panel's scheme chooser with the pointer: a click
// opens the chooser's list, a click on the entry's line picks it. A failure when the list does
// not open.
inline void ChooseScheme(MyConfigDialog* dialog, int entry)
{
    MyPopup* chooser = dialog->colourPanel->schemeChooser;
    RealClick(chooser, 40, 7);
    ASSERT_TRUE(chooser->listWindow->IsShown());
    RealClick(chooser->listWindow, 40, 16 + entry * 16 + 8);
}

}  // namespace apptest
