#pragma once

namespace service {
class FlashWriterLock;
}

// Every restart the program asks for (a restore, an OS update, a saved
// registry, the commands) goes through here. The restart is made while
// holding the flash's writer lock: a restart under another program's write
// would stop it mid-erase and boot a flash that holds neither system. While
// another program holds the lock, a window says that the restart waits for
// it, and the restart follows once it has finished.

// Takes the lock (waiting as long as another holder has it) and restarts
// the controller holding it. Returns only where Reset_Halvor does.
void RestartController();
// The same, for a caller that holds the lock already (a registry saved
// under it): the restart follows with no moment in which it is free.
void RestartController(const service::FlashWriterLock& held);
