#include "pages/ControllerRestart.h"

#include <memory>

#include "ce/Clock.h"
#include "framework/Dialog.h"
#include "framework/ExclusiveWork.h"
#include "framework/Services.h"
#include "platform/PlatformLibrary.h"
#include "resources/resource.h"
#include "service/FlashWriterLock.h"

namespace {

// How often the lock is tried again while another program holds it; the
// window keeps painting meanwhile.
constexpr DWORD kRetryMs = 50;

// Says, while it is there, that the restart waits for another writer. It
// takes no input: nothing may stop a restart that has been asked for.
class RestartWaitWindow final : public fw::Dialog {
public:
    RestartWaitWindow() : fw::Dialog(IDD_RESTART_WAIT) {}
};

}  // namespace

void RestartController()
{
    // Nothing else of the program may start while the restart waits: the
    // wait pumps messages, and a command begun now would be cut off by it.
    const fw::ExclusiveWork alone;
    std::unique_ptr<RestartWaitWindow> waiting;
    const service::FlashWriterLock lock([&] {
        if (!waiting) {
            waiting = std::make_unique<RestartWaitWindow>();
            if (waiting->Create())
                waiting->Show();
        }
        fw::PumpWaitingMessages();
        ce::Pause(kRetryMs);
    });
    waiting.reset();
    RestartController(lock);
}

void RestartController(const service::FlashWriterLock&)
{
    platform::Platform().Reset_Halvor();
}
