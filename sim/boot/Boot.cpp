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
#include <string_view>
#include <utility>

#include "flash/FlashBus.h"
#include "sim/controller/ComPorts.h"
#include "sim/controller/Controller.h"
#include "sim/controller/FactoryRegistry.h"
#include "sim/controller/RegistryImage.h"
#include "sim/controller/WindowsRegistry.h"
#include "sim/nor/NorFlashEmulator.h"

namespace {

std::string Utf8(const std::u16string& text)
{
    const std::wstring wide(text.begin(), text.end());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The servers' keys: every key below this one, and the password's key.
constexpr std::wstring_view kServersKeys = L"Comm\\";
constexpr const wchar_t* kPasswordKey = L"NORVEX";

bool ServerKey(const kv7700::RegistryKey& key)
{
    if (key.root != kv7700::Root::LocalMachine)
        return false;
    const std::wstring path(key.path.begin(), key.path.end());
    // Key names are not case-sensitive: the page writes "comm\FTPD" and
    // "Comm\FTPD" alike.
    return _wcsicmp(path.c_str(), kPasswordKey) == 0
           || _wcsnicmp(path.c_str(), kServersKeys.data(), kServersKeys.size()) == 0;
}

// The servers start once the boot has ended and are configured from the
// registry it put in place. They read it from this file, a line per value
// (key, name, type, data in hex, separated by tabs): the prefix's registry
// files lag the running registry by up to half a minute, and a Wine process
// to query it would cost the servers' start its time.
bool WriteServerSettings(const kv7700::RegistryTree& registry, const std::filesystem::path& file)
{
    std::string text;
    for (const kv7700::RegistryKey& key : registry.keys) {
        if (!ServerKey(key))
            continue;
        for (const kv7700::RegistryValue& value : key.values) {
            text += Utf8(key.path) + '\t' + Utf8(value.name) + '\t' + std::to_string(value.type) + '\t';
            for (std::uint8_t byte : value.data) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", byte);
                text += hex;
            }
            text += '\n';
        }
    }
    // A server starting meanwhile never reads half a file.
    std::filesystem::path partial = file;
    partial += ".new";
    if (!(std::ofstream(partial, std::ios::binary | std::ios::trunc) << text))
        return false;
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    return !error;
}

}  // namespace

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

    if (!WriteServerSettings(registry, folder->serverSettings()))
        std::fprintf(stderr, "KV7700: cannot write %s\n", kv7700::HostPath(folder->serverSettings()).c_str());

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
