/*
 * Builds the process's one Session on first use: its folder from the environment, and hardware
 * loaded from that folder's description or parsed from the built-in text.
 */
#include "sim/controller/Session.h"

#include <windows.h>

#include <string>

namespace kv7700 {

const Session& CurrentSession()
{
    // A function-local static is initialised once, on the first call, and every later caller gets
    // the same object; a description that fails shows a message box and exits with code 3.
    static const Session session = [] {
        Session s;
        s.folder = FolderFromEnvironment();
        HardwareError error;
        const auto hardware = s.folder ? LoadHardware(s.folder->hardware(), error)
                                       : ParseHardware(DefaultHardwareText(), error);
        if (!hardware) {
            const std::string where = s.folder ? HostPath(s.folder->hardware()) : "built-in description";
            MessageBoxA(nullptr, Describe(error, where).c_str(), "KV7700 simulated controller", MB_OK | MB_ICONSTOP);
            ExitProcess(3);
        }
        s.hardware = *hardware;
        return s;
    }();
    return session;
}

}  // namespace kv7700
