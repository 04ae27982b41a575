#include "framework/ExclusiveWork.h"

#include <commctrl.h>

#include "framework/Dialog.h"

namespace fw {

namespace {

int theHolders = 0;

// The tab a change began on while work runs, to put it back there.
struct TabBefore {
    HWND tab = nullptr;
    LRESULT index = -1;
} theTabBefore;

}  // namespace

ExclusiveWork::ExclusiveWork()
{
    // Work inside work (a restore that flushes) finds the windows disabled
    // already and leaves them to the outer holder.
    if (theHolders++ > 0)
        return;
    active_ = GetActiveWindow();
    focus_ = GetFocus();
    // The program's windows are its top-level dialogs: the launcher, the two
    // configuration windows and any modal dialog of ours. Message boxes come
    // and go with the work and disable their owner themselves.
    for (HWND window : OpenTopLevelDialogs())
        if (IsWindowEnabled(window)) {
            EnableWindow(window, FALSE);
            disabled_.push_back(window);
        }
}

ExclusiveWork::~ExclusiveWork()
{
    --theHolders;
    // In the reverse order, so the window that was disabled first, the one
    // under the others, is enabled last.
    for (auto it = disabled_.rbegin(); it != disabled_.rend(); ++it)
        if (IsWindow(*it))
            EnableWindow(*it, TRUE);
    // Disabling took the focus away; the user carries on where he was.
    if (active_ != nullptr && IsWindow(active_) && IsWindowEnabled(active_))
        SetActiveWindow(active_);
    if (focus_ != nullptr && IsWindow(focus_) && IsWindowEnabled(focus_))
        SetFocus(focus_);
}

bool ExclusiveWork::Running() { return theHolders > 0; }

bool DroppedDuringExclusiveWork(UINT message, LPARAM lParam, INT_PTR& reply)
{
    if (!ExclusiveWork::Running())
        return false;
    switch (message) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
        reply = 0;
        return true;
    case WM_NOTIFY: {
        const NMHDR& header = *reinterpret_cast<const NMHDR*>(lParam);
        if (header.code == NM_CUSTOMDRAW)
            return false;
        // A tab that another program moves must keep its page. Refusing the
        // change is not enough (not every tab control honours the refusal):
        // the change is let happen and the tab put back where it was, with
        // no notification, before anything else sees it.
        if (header.code == TCN_SELCHANGING)
            theTabBefore = {header.hwndFrom, SendMessageW(header.hwndFrom, TCM_GETCURSEL, 0, 0)};
        else if (header.code == TCN_SELCHANGE && header.hwndFrom == theTabBefore.tab)
            SendMessageW(header.hwndFrom, TCM_SETCURSEL, static_cast<WPARAM>(theTabBefore.index), 0);
        reply = 0;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace fw
