#pragma once

#include <windows.h>

#include <vector>

namespace fw {

// While the program writes the flash (or reads it whole into a backup),
// nothing else of it may start: a second command could restart the
// controller with half an OS, or back up a half-written flash. As a modal
// dialog does to its owner, every window of the program is disabled for the
// work's whole duration, so no click or key reaches any of them, and
// commands that arrive anyway (posted by another program, or queued before)
// are dropped by every dialog of the framework. The windows keep painting:
// the page at work still shows its progress. The windows are enabled again,
// and the focus put back, when the object goes, on every path.
class ExclusiveWork {
public:
    ExclusiveWork();
    ~ExclusiveWork();
    ExclusiveWork(const ExclusiveWork&) = delete;
    ExclusiveWork& operator=(const ExclusiveWork&) = delete;

    // Whether some work holds the program now.
    static bool Running();

private:
    std::vector<HWND> disabled_;
    HWND active_ = nullptr;
    HWND focus_ = nullptr;
};

// Whether a dialog drops `message` while exclusive work runs: the messages
// by which a command starts (commands, notifications other than drawing,
// slider drags), and what the dialog answers then in `reply`. A tab moved
// meanwhile is put back.
bool DroppedDuringExclusiveWork(UINT message, LPARAM lParam, INT_PTR& reply);

}  // namespace fw
