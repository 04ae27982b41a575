#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "service/FlashWriterLock.h"

// Pages use trackbars, tabs, tree views and progress bars: the classes must
// be registered before any dialog template that names them is created.
int main(int argc, char** argv)
{
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    // The test programs run side by side in one Wine session, where the
    // flash's writer lock is one for all: each locks its own, so that one
    // program's flash work never finds the flash busy with another's.
    static const std::wstring lockName = L"Cormadil.FlashWriter.test." + std::to_wstring(GetCurrentProcessId());
    service::UseFlashWriterLockName(lockName.c_str());
    testing::InitGoogleTest(&argc, argv);
    // Google Test starts a thread of its own the first time a thread reports
    // a part of a result (a skip does, a passing check does not). Started by
    // a skip just before the program ends, that thread was killed by 32-bit
    // Wine's exit while still starting, and Wine's signal handler, finding
    // no thread data yet, crashed the process after every test had passed.
    // The main thread's one is started here, long before the exit.
    {
        testing::TestPartResultArray none;
        const testing::ScopedFakeTestPartResultReporter startsTheThread(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &none);
    }
    return RUN_ALL_TESTS();
}
