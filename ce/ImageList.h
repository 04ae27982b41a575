#pragma once

#include <windows.h>
#include <commctrl.h>

#include "ce/Owner.h"

namespace ce {

struct ImageListKind {
    using Value = HIMAGELIST;
    static Value None() { return nullptr; }
    static bool IsValid(Value list) { return list != nullptr; }
    static void Close(Value list) { ImageList_Destroy(list); }
};

// An image list, destroyed when its owner goes. A tree view given it only
// borrows it, so the owner must outlive the tree.
class ImageList {
public:
    ImageList() = default;

    static ImageList Create(int width, int height, UINT flags, int initial, int grow);

    explicit operator bool() const { return list_.valid(); }
    HIMAGELIST get() const { return list_.get(); }

    // Adds the program's bitmap resource `id`, with `transparent` as the
    // colour that the mask leaves out. The index of the new image, or -1.
    int AddMaskedBitmap(HINSTANCE module, UINT id, COLORREF transparent) const;

private:
    explicit ImageList(HIMAGELIST list) : list_(list) {}
    Owner<ImageListKind> list_;
};

// The device's masked add lives in coredll.dll and is looked up there by
// name; where no coredll.dll offers it, the common controls' own is used.
int AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF transparent);

}  // namespace ce
