#pragma once

#include <windows.h>

#include "ce/ImageList.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "resources/resource.h"

// Which module sits in each I/O slot, the extra serial ports that slot
// modules provide as a tree of resources, and the choice of the serial
// module whose ports are registered as COM5 to COM8. Every change of the
// registration restarts the controller, so the tree never shows a
// registration that is not yet in force.
class SlotModulesPage : public fw::Dialog {
public:
    SlotModulesPage();

private:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;

    void OnSlotScan();
    void OnChangeToNewModule();
    void OnDelete();

    void LoadImages();
    void BuildResourceTree();
    // The slot of the selected item or of its nearest ancestor that is a
    // slot item; 0 when nothing is selected or no item up the tree is one.
    int SelectedSlot() const;

    fw::Button changeButton_{*this, IDC_SLOTS_CHANGE};
    fw::TreeView resourceTree_{*this, IDC_SLOTS_TREE};
    ce::ImageList images_;
};
