/*
 * Holds the program-wide slot scan state and the fixed tables behind it: the four serial module
 * kinds with their tree image indices, and the I/O base of each slot. FindSerialModule finds a
 * code in the kind table by linear search. SlotBase maps a slot number to the base table after
 * checking it with IsSlot, and the header's PortIoBase builds on that base.
 */
#include "pages/slots/SlotModules.h"

#include <algorithm>

SlotState theSlotState;

namespace {

constexpr SerialModuleKind kSerialModules[] = {
    {112, 2, false, TreeImage(IDB_TREE_RS232_2PORT_REGISTERED), TreeImage(IDB_TREE_RS232_2PORT_REGISTERED_SELECTED),
     TreeImage(IDB_TREE_RS232_2PORT), TreeImage(IDB_TREE_RS232_2PORT_SELECTED)},
    {114, 4, false, TreeImage(IDB_TREE_RS232_4PORT_REGISTERED), TreeImage(IDB_TREE_RS232_4PORT_REGISTERED_SELECTED),
     TreeImage(IDB_TREE_RS232_4PORT), TreeImage(IDB_TREE_RS232_4PORT_SELECTED)},
    {142, 2, true, TreeImage(IDB_TREE_RS485_2PORT_REGISTERED), TreeImage(IDB_TREE_RS485_2PORT_REGISTERED_SELECTED),
     TreeImage(IDB_TREE_RS485_2PORT), TreeImage(IDB_TREE_RS485_2PORT_SELECTED)},
    {144, 4, true, TreeImage(IDB_TREE_RS485_4PORT_REGISTERED), TreeImage(IDB_TREE_RS485_4PORT_REGISTERED_SELECTED),
     TreeImage(IDB_TREE_RS485_4PORT), TreeImage(IDB_TREE_RS485_4PORT_SELECTED)},
};
// Checked at compile time: TreeImage gives -1 for a bitmap missing from kTreeImageBitmaps, so a
// kind whose image is not in that list stops the build rather than reaching the tree with index
// -1.
static_assert(std::ranges::all_of(kSerialModules,
                                  [](const SerialModuleKind& kind) {
                                      return kind.registeredImage >= 0 && kind.registeredSelectedImage >= 0 &&
                                             kind.image >= 0 && kind.selectedImage >= 0;
                                  }),
              "every serial module's images are in the list");

// Not evenly spaced: slot 4 is at 0x08000800, where a pattern would put
// 0x08000400.
constexpr DWORD kSlotBases[platform::kSlotCount] = {0x08000100, 0x08000200, 0x08000300, 0x08000800,
                                          0x08000900, 0x08000A00, 0x08000B00};

}  // namespace

const SerialModuleKind* FindSerialModule(int code)
{
    // The four codes in the table are distinct, so the first match is the only one.
    for (const SerialModuleKind& kind : kSerialModules)
        if (kind.code == code)
            return &kind;
    return nullptr;
}

bool IsSlot(int slot) { return slot >= 1 && slot <= platform::kSlotCount; }

// A slot out of range, 0 or 8 for example, gives base 0 instead of reading past the table; slot 3
// gives kSlotBases[2], 0x08000300.
DWORD SlotBase(int slot) { return IsSlot(slot) ? kSlotBases[slot - 1] : 0; }
