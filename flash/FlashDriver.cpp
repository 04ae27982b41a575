#include "flash/FlashDriver.h"

#include <algorithm>

#include "flash/FlashBank.h"
#include "flash/FlashBus.h"

namespace {

// Every whole 32-bit word of the range reads back as the source.
bool Verify(FlashBus& bus, std::uint32_t destination, std::uint32_t length, const std::uint8_t* source)
{
    const std::uint64_t words = static_cast<std::uint64_t>(length) / 4 * 4;
    return destination + words <= kAddressSpaceEnd && ReadsAs(bus, destination, words, source);
}

// The bank that holds `address`, searched from the flash base.
std::optional<FlashBank> BankHolding(FlashBus& bus, std::uint32_t flashBase, std::uint32_t address)
{
    auto bank = FlashBank::Probe(bus, flashBase);
    while (bank && !bank->holds(address))
        bank = FlashBank::Probe(bus, bank->end());
    return bank;
}

// Programs [destination, end) bank by bank. Banks change only while bytes
// remain: the range may end exactly at the top of the window, where there
// is nothing to probe. A range that runs past the last bank stops there,
// and the verify step finds what is missing.
bool ProgramAcrossBanks(FlashBank bank, std::uint64_t destination, std::uint64_t end, const std::uint8_t* source)
{
    std::uint64_t address = destination;
    for (;;) {
        const std::uint64_t upTo = std::min({end, bank.end(), kAddressSpaceEnd});
        if (!bank.program(address, upTo, source + (address - destination)))
            return false;
        if (upTo >= end || upTo >= kAddressSpaceEnd) {
            bank.returnToReadMode();
            return true;
        }
        // Banks end on a bus unit, so no unit is shared with the next one.
        address = upTo;
        bank.returnToReadMode();
        auto next = FlashBank::Probe(bank.bus(), bank.end());
        if (!next)
            return true;
        bank = *next;
    }
}

} // namespace

EraseWalkResult WalkEraseBlocks(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length,
                                const EraseWalkVisitor& visitor, ErasedBlocks erased)
{
    EraseWalkResult stoppedFor = EraseWalkResult::Done;
    const WalkEnd end = WalkBlocks(DriverBus(), flashBase, start, length, [&](const WalkBlock& block) {
        if (visitor)
            visitor(EraseWalkBlock{block.bank.base(), block.address, block.span, block.overlapsRange,
                                   block.bank.geometry()});
        if (!block.overlapsRange)
            return true;
        if (!block.bank.ops())
            stoppedFor = EraseWalkResult::UnsupportedCommandSet;
        else if (erased == ErasedBlocks::Skip && ReadsErased(block.bank.bus(), block.address, block.span))
            return true;
        else if (!block.bank.eraseBlock(block.address))
            stoppedFor = EraseWalkResult::BlockEraseFailed;
        return stoppedFor == EraseWalkResult::Done;
    });
    switch (end) {
    case WalkEnd::Covered:
    case WalkEnd::PastLastBank: return EraseWalkResult::Done;
    case WalkEnd::FirstProbeFailed: return EraseWalkResult::FirstProbeFailed;
    case WalkEnd::NoEraseRegions: return EraseWalkResult::NoEraseRegions;
    case WalkEnd::Stopped: break;
    }
    return stoppedFor;
}

int OALFlashErase(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length)
{
    return WalkEraseBlocks(flashBase, start, length) == EraseWalkResult::Done ? 1 : 0;
}

int FlashProgram(std::uint32_t flashBase, std::uint32_t destination, std::uint32_t length, const void* source)
{
    if (source == nullptr && length != 0)
        return 0;
    // Nothing below the flash base is flash; searching upwards for it would
    // only probe past the end of the window.
    if (destination < flashBase)
        return 0;
    FlashBus& bus = DriverBus();
    const auto bank = BankHolding(bus, flashBase, destination);
    if (!bank)
        return 0;
    const auto* src = static_cast<const std::uint8_t*>(source);
    if (!ProgramAcrossBanks(*bank, destination, static_cast<std::uint64_t>(destination) + length, src))
        return 0;
    return Verify(bus, destination, length, src) ? 1 : 0;
}

int FlashRead(std::uint32_t /*flashBase*/, std::uint32_t source, std::uint32_t length, void* destination)
{
    if (destination == nullptr)
        return 0;
    FlashBus* installed = InstalledFlashBus();
    if (installed == nullptr)
        return 0;
    if (static_cast<std::uint64_t>(source) + length > kAddressSpaceEnd)
        return 0;
    installed->readBlock(source, destination, length);
    return 1;
}
