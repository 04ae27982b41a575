// Boots the simulated controller, as its start-up does before Cormadil
// runs: the registry comes back from the flash's registry region (or is the
// factory registry when that region holds none), and what lived only while
// the controller ran is gone. On a controller folder without a hardware
// description, the default description is written first.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "flash/FlashBus.h"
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
    try {
        norsim::NorFlashEmulator flash(*norsim::ParseFlashLayout(hardware->flash), folder->flash());
        ScopedFlashBus bus(&flash);
        if (const auto saved = kv7700::LoadRegistry()) {
            kv7700::ReplaceOwnedRegistry(*saved);
            std::printf("KV7700: registry loaded from flash\n");
        } else {
            kv7700::ReplaceOwnedRegistry(kv7700::FactoryRegistry());
            std::printf("KV7700: no saved registry in flash, factory registry\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "KV7700: the flash contents %s cannot be used with the flash of %s:%d: %s "
                     "(remove the file to start with blank flash)\n",
                     kv7700::HostPath(folder->flash()).c_str(), hardwareFile.c_str(), hardware->flashLine, e.what());
        return 1;
    }

    std::filesystem::remove(folder->memoryDivision(), ignored);
    std::filesystem::remove(folder->backplaneSlot(), ignored);
    return 0;
}
