#pragma once

// A flash command of the windows that finds the flash's writer lock taken
// (another program of the controller writes the flash: a script's command,
// a second copy of this program) does nothing and says so in the
// application's box.
void ShowFlashBusy();
