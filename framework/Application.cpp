/*
 * Keeps a pointer to the most recently constructed application object and runs it. Common control
 * classes are registered first, InitInstance decides whether a message loop follows, and
 * TranslateDialogMessage gets each message before translation and dispatch.
 */
#include "framework/Application.h"

#include <commctrl.h>

#include "framework/Dialog.h"

namespace fw {

namespace {
Application* theApplication = nullptr;
}

Application::Application() { theApplication = this; }

Application::~Application()
{
    // A later application object may have taken the pointer, so only the object still registered
    // clears it.
    if (theApplication == this)
        theApplication = nullptr;
}

void RegisterControlClasses()
{
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS |
                                                      ICC_BAR_CLASSES | ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&classes);
}

int RunApplication()
{
    RegisterControlClasses();
    if (theApplication == nullptr || !theApplication->InitInstance())
        return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (TranslateDialogMessage(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace fw
