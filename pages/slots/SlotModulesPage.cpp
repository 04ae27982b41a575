#include "pages/slots/SlotModulesPage.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>

#include "ce/Registry.h"
#include "ce/Text.h"
#include "framework/Services.h"
#include "pages/RegistrySave.h"
#include "pages/slots/ComPortRegistration.h"
#include "pages/slots/SlotModules.h"
#include "platform/PlatformLibrary.h"

namespace {

// 32 x 32 images on white, which the mask leaves out.
constexpr int kImageSize = 32;
constexpr int kInitialImages = 12;
constexpr int kImageGrowth = 4;
constexpr COLORREF kTransparent = RGB(255, 255, 255);


constexpr wchar_t kTooManyPorts[] = L"K-5t5t ONLY support FOUR communication ports NOW!!";
// Two-port modules count 1, four-port modules 2: more than 2 is more than
// COM5 to COM8 can take.
constexpr int kMostPortWeight = 2;

constexpr const wchar_t* kPortTexts[kSlotComCount] = {L"Com 5:", L"Com 6:", L"Com 7:", L"Com 8:"};

// The "IoBase" of COM5 to COM8; a port whose key or value cannot be read
// counts as not registered.
void ReadRegisteredIoBases()
{
    for (int index = 0; index < kSlotComCount; ++index) {
        const ce::RegKey key = ce::RegKey::Open(HKEY_LOCAL_MACHINE, DriverKey(kFirstSlotCom + index));
        theSlotState.registeredIoBase[index] =
            key ? key.QueryDword(theSerialValueNames[kIoBaseValue]).value_or(0) : 0;
    }
}

// Which COM numbers carry the ports of the module in `slot`: COM5 on for
// a module registered by itself or as the lower of a pair, COM7 and COM8
// for the higher of a pair (its first port registered at COM7).
struct Registration {
    int firstCom = 0;  // 0: not registered
    int ports = 0;
};

Registration RegistrationOf(int slot, const SerialModuleKind& kind)
{
    const DWORD firstPort = PortIoBase(slot, 0);
    if (theSlotState.registeredIoBase[0] == firstPort)
        return {kFirstSlotCom, kind.ports};
    constexpr int kHigherPairIndex = 2;
    if (kind.ports == 2 && theSlotState.registeredIoBase[kHigherPairIndex] == firstPort)
        return {kFirstSlotCom + kHigherPairIndex, 2};
    return {};
}

// The slot other than `slot` that holds a 2-port module; 0 when none does.
int OtherTwoPortSlot(int slot)
{
    for (int other = 1; other <= platform::kSlotCount; ++other)
        if (other != slot && IsTwoPortModule(theSlotState.moduleCode[other]))
            return other;
    return 0;
}

}  // namespace

SlotModulesPage::SlotModulesPage() : fw::Dialog(IDD_SLOT_MODULES) {}

bool SlotModulesPage::OnInitDialog()
{
    LoadImages();
    OnSlotScan();
    return true;
}

const fw::MessageMap& SlotModulesPage::Messages() const
{
    using Page = SlotModulesPage;
    static const fw::MessageMap map{
        fw::OnClick(IDC_SLOTS_SCAN, &Page::OnSlotScan),
        fw::OnClick(IDC_SLOTS_CHANGE, &Page::OnChangeToNewModule),
        fw::OnClick(IDC_SLOTS_DELETE, &Page::OnDelete),
        fw::ColourControl(IDC_SLOTS_INFORMATION, fw::kRed, fw::TextBackground::Unchanged),
    };
    return map;
}

void SlotModulesPage::OnSlotScan()
{
    SlotState& state = theSlotState;
    state.twoPortCount = 0;
    state.fourPortCount = 0;
    for (int slot = 1; slot <= platform::kSlotCount; ++slot) {
        const platform::SlotModule module = platform::ReadSlotModule(slot);
        state.moduleCode[slot] = module.code;
        if (module.IsSerialModule()) {
            // The name and title an earlier scan stored stay.
            state.slotLabel[slot].clear();
        } else {
            state.moduleName[slot] = ce::Widen(module.name);
            state.slotTitle[slot] = ce::Format(L"Slot_%d: I-%ls", slot, state.moduleName[slot].c_str());
            state.slotLabel[slot] = ce::Format(L"I - %ls", state.moduleName[slot].c_str());
        }
        SetItemText(IDC_SLOTS_LABEL1 + slot - 1, state.slotLabel[slot]);

        // The port count is asked for separately.
        if (const SerialModuleKind* kind = FindSerialModule(platform::ReadSlotModule(slot).code))
            ++(kind->ports == 4 ? state.fourPortCount : state.twoPortCount);
    }

    const bool tooManyPorts = state.twoPortCount + 2 * state.fourPortCount > kMostPortWeight;
    SetItemText(IDC_SLOTS_INFORMATION, tooManyPorts ? kTooManyPorts : L"");
    changeButton_.Enable(!tooManyPorts);
    BuildResourceTree();
}

void SlotModulesPage::OnChangeToNewModule()
{
    const int slot = SelectedSlot();
    if (slot == 0)
        return;
    SlotState& state = theSlotState;
    const SerialModuleKind* kind = FindSerialModule(state.moduleCode[slot]);
    if (kind == nullptr) {
        fw::ShowMessage(hwnd(), L"This module is not the com port module!!", L"Alarm", MB_OK | MB_ICONSTOP);
        return;
    }
    const int other = kind->ports == 2 && state.twoPortCount >= 2 ? OtherTwoPortSlot(slot) : 0;
    if (other != 0) {
        state.lowerPairSlot = std::min(slot, other);
        state.higherPairSlot = std::max(slot, other);
        RegisterComPorts(state.lowerPairSlot);
    } else {
        // A 4-port module, or a 2-port module on its own: no pair.
        state.lowerPairSlot = 0;
        state.higherPairSlot = 0;
        RegisterComPorts(slot);
    }
    SaveRegistryAndRestart(hwnd());
}

// Saved before the restart: without it the old registration would come back
// from the saved registry, and its ports with it.
void SlotModulesPage::OnDelete()
{
    RemoveComPorts();
    SaveRegistryAndRestart(hwnd());
}

void SlotModulesPage::LoadImages()
{
    images_ = ce::ImageList::Create(kImageSize, kImageSize, ILC_MASK | ILC_COLOR24, kInitialImages, kImageGrowth);
    for (UINT bitmap : kTreeImageBitmaps)
        images_.AddMaskedBitmap(fw::ResourceModule(), bitmap, kTransparent);
}

void SlotModulesPage::BuildResourceTree()
{
    resourceTree_.DeleteAll();
    resourceTree_.SetImageList(images_.get());
    for (int slot = 1; slot <= platform::kSlotCount; ++slot) {
        if (theSlotState.moduleName[slot].empty())
            continue;
        const SerialModuleKind* kind = FindSerialModule(theSlotState.moduleCode[slot]);
        if (kind == nullptr) {
            resourceTree_.Insert(TVI_ROOT, theSlotState.slotTitle[slot], kOtherModuleImage,
                                 kOtherModuleSelectedImage, slot);
            continue;
        }
        ReadRegisteredIoBases();
        const Registration registration = RegistrationOf(slot, *kind);
        const HTREEITEM item =
            registration.firstCom != 0
                ? resourceTree_.Insert(TVI_ROOT, theSlotState.slotTitle[slot], kind->registeredImage,
                                       kind->registeredSelectedImage, slot)
                : resourceTree_.Insert(TVI_ROOT, theSlotState.slotTitle[slot], kind->image, kind->selectedImage, slot);
        for (int port = 0; port < registration.ports; ++port) {
            const int com = registration.firstCom + port;
            const HTREEITEM portItem =
                resourceTree_.Insert(item, kPortTexts[com - kFirstSlotCom], kPortImage, kPortImage);
            resourceTree_.Insert(portItem, ce::Format(L"I/O Base:%lx", PortIoBase(slot, port)), kPortDetailImage,
                                 kPortDetailImage);
            resourceTree_.Insert(portItem, ce::Format(L"SYSINTR:%lx", ComSysIntr(com)), kPortDetailImage,
                                 kPortDetailImage);
        }
    }
}

int SlotModulesPage::SelectedSlot() const
{
    // Slot items carry their slot number; the port and detail lines below
    // them carry none.
    for (HTREEITEM item = resourceTree_.Selected(); item != nullptr; item = resourceTree_.Parent(item)) {
        const LPARAM slot = resourceTree_.ItemData(item);
        if (slot != 0)
            return IsSlot(static_cast<int>(slot)) ? static_cast<int>(slot) : 0;
    }
    return 0;
}
