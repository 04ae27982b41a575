#pragma once

#include <windows.h>

// Saving the registry for good (RegFlushKey), for the commands that save by
// themselves. A save that fails is told to the user in a box owned by
// `owner`: the change is in the running registry only, and the next restart
// loses it. While another program writes the flash, nothing is saved and
// the user is told so.

// False when the save failed (and the user has been told).
[[nodiscard]] bool SaveRegistry(HWND owner);

// Saves and then restarts the controller, so that its drivers read the
// saved change. When the save fails there is no restart: it would lose the
// change at once, silently.
void SaveRegistryAndRestart(HWND owner);
