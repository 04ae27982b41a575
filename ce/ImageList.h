#pragma once

#include <windows.h>
#include <commctrl.h>

namespace ce {

// An image list, destroyed when its owner goes. A tree view given it only
// borrows it, so the owner must outlive the tree.
class ImageList {
public:
    ImageList() = default;
    ~ImageList() { Destroy(); }
    ImageList(ImageList&& other) noexcept : list_(other.list_) { other.list_ = nullptr; }
    ImageList& operator=(ImageList&& other) noexcept;
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    static ImageList Create(int width, int height, UINT flags, int initial, int grow);

    explicit operator bool() const { return list_ != nullptr; }
    HIMAGELIST get() const { return list_; }
    int Count() const { return list_ ? ImageList_GetImageCount(list_) : 0; }

    // Adds the program's bitmap resource `id`, with `transparent` as the
    // colour that the mask leaves out. The index of the new image, or -1.
    int AddMaskedBitmap(HINSTANCE module, UINT id, COLORREF transparent) const;

private:
    explicit ImageList(HIMAGELIST list) : list_(list) {}
    void Destroy();
    HIMAGELIST list_ = nullptr;
};

// The device's masked add lives in coredll.dll and is looked up there by
// name; where no coredll.dll offers it, the common controls' own is used.
int AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF transparent);

}  // namespace ce
