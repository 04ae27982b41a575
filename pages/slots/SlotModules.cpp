#include "pages/slots/SlotModules.h"

SlotState theSlotState;

namespace {

constexpr SerialModuleKind kSerialModules[] = {
    {112, 2, false, 0, 1, 2, 3},
    {114, 4, false, 4, 5, 6, 7},
    {142, 2, true, 8, 9, 10, 11},
    {144, 4, true, 12, 13, 14, 15},
};

// Not evenly spaced: slot 4 is at 0x08000800, where a pattern would put
// 0x08000400.
constexpr DWORD kSlotBases[kSlotCount] = {0x08000100, 0x08000200, 0x08000300, 0x08000800,
                                          0x08000900, 0x08000A00, 0x08000B00};

}  // namespace

const SerialModuleKind* FindSerialModule(int code)
{
    for (const SerialModuleKind& kind : kSerialModules)
        if (kind.code == code)
            return &kind;
    return nullptr;
}

bool IsSlot(int slot) { return slot >= 1 && slot <= kSlotCount; }

DWORD SlotBase(int slot) { return IsSlot(slot) ? kSlotBases[slot - 1] : 0; }
