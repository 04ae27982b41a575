#include "flash/FlashBus.h"

#include <atomic>

namespace {
std::atomic<FlashBus*> g_bus{nullptr};
}

FlashBus* InstallFlashBus(FlashBus* bus)
{
    return g_bus.exchange(bus);
}

FlashBus* InstalledFlashBus()
{
    return g_bus.load();
}
