// Boots the simulated controller, as its start-up does before Cormadil
// runs: the registry comes back from the flash's registry region (or is the
// factory registry when that region holds none), and what lived only while
// the controller ran is gone. On a controller folder without a hardware
// description, the default description is written first.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "flash/FlashBus.h"
#include "sim/controller/ComPorts.h"
#include "sim/controller/Controller.h"
#include "sim/controller/FactoryRegistry.h"
#include "sim/controller/RegistryImage.h"
#include "sim/controller/WindowsRegistry.h"
#include "sim/nor/NorFlashEmulator.h"

int main()
{
    const auto folder = kv7700::FolderFromEnvironment();
    if (!folder) {
        std::fprintf(stderr, "kv7700-boot: KV7700_HOME names no controller folder\n");
        return 2;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder->run(), ignored);
    // Messages name the files by the paths the person edits them by.
    const std::string hardwareFile = kv7700::HostPath(folder->hardware());
    if (!std::filesystem::exists(folder->hardware())) {
        std::ofstream(folder->hardware(), std::ios::binary) << kv7700::DefaultHardwareText();
        std::printf("KV7700: new hardware description %s\n", hardwareFile.c_str());
    }
    kv7700::HardwareError error;
    const auto hardware = kv7700::LoadHardware(folder->hardware(), error);
    if (!hardware) {
        std::fprintf(stderr, "KV7700: %s\n", kv7700::Describe(error, hardwareFile).c_str());
        return 1;
    }

    // The description has checked the layout: what fails from here on is the
    // flash contents, or how they match the layout.
    kv7700::RegistryTree registry;
    try {
        norsim::NorFlashEmulator flash(*norsim::ParseFlashLayout(hardware->flash), folder->flash());
        ScopedFlashBus bus(&flash);
        if (auto saved = kv7700::LoadRegistry()) {
            registry = std::move(*saved);
            std::printf("KV7700: registry loaded from flash\n");
        } else {
            registry = kv7700::FactoryRegistry();
            std::printf("KV7700: no saved registry in flash, factory registry\n");
        }
        kv7700::ReplaceOwnedRegistry(registry);
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "KV7700: the flash contents %s cannot be used with the flash of %s:%d: %s "
                     "(remove the file to start with blank flash)\n",
                     kv7700::HostPath(folder->flash()).c_str(), hardwareFile.c_str(), hardware->flashLine, e.what());
        return 1;
    }

    std::filesystem::remove(folder->memoryDivision(), ignored);
    std::filesystem::remove(folder->backplaneSlot(), ignored);

    // The slot modules' serial driver starts with the registry: the ports
    // it finds hardware for come up, the start script connects them.
    const kv7700::ComPortBoot com = kv7700::BringUpComPorts(*hardware, registry);
    for (const std::string& refused : com.refused)
        std::printf("KV7700: %s: no COM port\n", refused.c_str());
    std::string ports;
    for (const kv7700::ComPort& port : com.ports) {
        ports += kv7700::Describe(port) + "\n";
        std::printf("KV7700: %s\n", kv7700::Describe(port).c_str());
    }
    if (!(std::ofstream(folder->comPorts(), std::ios::binary | std::ios::trunc) << ports)) {
        std::fprintf(stderr, "KV7700: cannot write %s\n", folder->comPorts().string().c_str());
        return 1;
    }
    return 0;
}
