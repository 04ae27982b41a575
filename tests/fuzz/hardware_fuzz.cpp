// Any bytes as a hardware description. The parser answers with a controller
// or with a fault on a line of the text; it never crashes, and what it
// accepts is a controller the simulation can build: a flash layout within
// the flash window on buses the controller has, and RAM it can divide.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/controller/Hardware.h"
#include "sim/nor/FlashLayout.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kv7700::HardwareError error;
    const auto hardware = kv7700::ParseHardware(text, error);
    if (!hardware) {
        const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
        Require(error.line >= 0 && error.line <= lines && !error.message.empty());
        return 0;
    }

    const auto layout = norsim::ParseFlashLayout(hardware->flash);
    Require(layout && !layout->banks.empty() && layout->size() <= norsim::kWindowSize);
    for (const norsim::BankLayout& bank : layout->banks)
        Require(!norsim::BankFault(bank));
    Require(hardware->flashLine > 0);

    const std::uint64_t ramBytes = std::uint64_t{hardware->pageSize} * hardware->totalPages;
    Require(ramBytes >= kv7700::kMinRamBytes && ramBytes <= kv7700::kMaxRamBytes);
    const kv7700::RamDivision ram = hardware->Ram();
    Require(ram.Holds(ram.storagePages));
    // What the controller answers about its RAM never wraps: the in-use
    // figures stay within what was given.
    const kv7700::StoreFigures store = ram.Store();
    const kv7700::MemoryFigures memory = ram.Memory();
    Require(store.freeSize <= store.storeSize && memory.availPhys <= memory.totalPhys && memory.memoryLoad <= 100);
    for (const kv7700::RefusedRange& r : hardware->refusedStoragePages)
        Require(r.first <= r.last && r.last <= hardware->totalPages);
    return 0;
}
