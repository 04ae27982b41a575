#pragma once

#include <windows.h>

#include <array>
#include <string>

#include <iterator>

#include "platform/PlatformLibrary.h"
#include "resources/resource.h"

// What the slot modules page and the COM port registration know of the
// controller's I/O slots and of the modules that carry serial ports.


// The extra serial ports of slot modules become COM5 to COM8.
inline constexpr int kFirstSlotCom = 5;
inline constexpr int kSlotComCount = 4;

// A serial port module by its code, as the platform library reports it.
struct SerialModuleKind {
    int code;
    int ports;
    bool rs485;  // the line its ports drive: RS485, else RS232
    // The slot item's image and selected image: registered, not registered.
    int registeredImage;
    int registeredSelectedImage;
    int image;
    int selectedImage;
};

// Null for a module that carries no serial ports.
const SerialModuleKind* FindSerialModule(int code);
inline bool IsSerialModule(int code) { return FindSerialModule(code) != nullptr; }
inline bool IsTwoPortModule(int code)
{
    const SerialModuleKind* kind = FindSerialModule(code);
    return kind != nullptr && kind->ports == 2;
}

// The tree's images, by image index: the slot items of the four serial
// modules, registered and not, each with its selected look; the detail line,
// the other modules, and the port. The image list holds them in this order.
inline constexpr UINT kTreeImageBitmaps[] = {
    IDB_TREE_RS232_2PORT_REGISTERED,  IDB_TREE_RS232_2PORT_REGISTERED_SELECTED,
    IDB_TREE_RS232_2PORT,             IDB_TREE_RS232_2PORT_SELECTED,
    IDB_TREE_RS232_4PORT_REGISTERED,  IDB_TREE_RS232_4PORT_REGISTERED_SELECTED,
    IDB_TREE_RS232_4PORT,             IDB_TREE_RS232_4PORT_SELECTED,
    IDB_TREE_RS485_2PORT_REGISTERED,  IDB_TREE_RS485_2PORT_REGISTERED_SELECTED,
    IDB_TREE_RS485_2PORT,             IDB_TREE_RS485_2PORT_SELECTED,
    IDB_TREE_RS485_4PORT_REGISTERED,  IDB_TREE_RS485_4PORT_REGISTERED_SELECTED,
    IDB_TREE_RS485_4PORT,             IDB_TREE_RS485_4PORT_SELECTED,
    IDB_TREE_DETAIL,                  IDB_TREE_OTHER,
    IDB_TREE_OTHER_SELECTED,          IDB_TREE_PORT,
};

// The image index of `bitmap`; -1 for a bitmap the list does not hold.
constexpr int TreeImage(UINT bitmap)
{
    for (size_t i = 0; i < std::size(kTreeImageBitmaps); ++i)
        if (kTreeImageBitmaps[i] == bitmap)
            return static_cast<int>(i);
    return -1;
}

// Images of the items that are not slots of serial modules.
inline constexpr int kOtherModuleImage = TreeImage(IDB_TREE_OTHER);
inline constexpr int kOtherModuleSelectedImage = TreeImage(IDB_TREE_OTHER_SELECTED);
inline constexpr int kPortImage = TreeImage(IDB_TREE_PORT);
inline constexpr int kPortDetailImage = TreeImage(IDB_TREE_DETAIL);
static_assert(kOtherModuleImage >= 0 && kOtherModuleSelectedImage >= 0 && kPortImage >= 0 && kPortDetailImage >= 0,
              "every image the tree shows is in the list");

// Where a slot's module sits in the I/O space (slot 1 to 7), and where
// port p (0 to 3) of it answers: 16 bytes each, from 0x40 past the base.
bool IsSlot(int slot);
DWORD SlotBase(int slot);
inline constexpr DWORD kFirstPortOffset = 0x40;
inline constexpr DWORD kPortSpacing = 0x20;
inline constexpr DWORD kPortIoLength = 0x10;
inline DWORD PortIoBase(int slot, int port) { return SlotBase(slot) + kFirstPortOffset + kPortSpacing * port; }

// The system interrupt of the port registered as COMn.
inline DWORD ComSysIntr(int com) { return static_cast<DWORD>(com) + 0x27; }

// What the last slot scan found, kept for the program's life and shared
// by the page and the registration. Entries 1 to 7 are slots 1 to 7.
struct SlotState {
    std::array<int, platform::kSlotCount + 1> moduleCode{};
    // Empty until a scan names the slot's module; a serially addressed
    // module ("6600") leaves what an earlier scan stored.
    std::array<std::wstring, platform::kSlotCount + 1> moduleName;
    std::array<std::wstring, platform::kSlotCount + 1> slotTitle;
    std::array<std::wstring, platform::kSlotCount + 1> slotLabel;
    int twoPortCount = 0;
    int fourPortCount = 0;
    // The "IoBase" of COM5 to COM8 read when the tree was last built; 0 for
    // a port that has none.
    std::array<DWORD, kSlotComCount> registeredIoBase{};
    // The two slots of a pair of 2-port modules; 0 while there is no pair.
    int lowerPairSlot = 0;
    int higherPairSlot = 0;
};

extern SlotState theSlotState;
