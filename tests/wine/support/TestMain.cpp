#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

// Pages use trackbars, tabs, tree views and progress bars: the classes must
// be registered before any dialog template that names them is created.
int main(int argc, char** argv)
{
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
