#include "ce/ImageList.h"

#include <memory>
#include <type_traits>

namespace ce {

namespace {

using AddMaskedCall = int (*)(HIMAGELIST, HBITMAP, COLORREF);

// coredll.dll stays loaded while its call may be used: until the program
// ends.
class CoreDll {
public:
    CoreDll() : module_(LoadLibraryW(L"coredll.dll")) {}
    ~CoreDll()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    CoreDll(const CoreDll&) = delete;
    CoreDll& operator=(const CoreDll&) = delete;

    AddMaskedCall AddMasked() const
    {
        FARPROC found = module_ ? GetProcAddress(module_, "ImageList_AddMasked") : nullptr;
        return found ? reinterpret_cast<AddMaskedCall>(reinterpret_cast<void*>(found)) : &::ImageList_AddMasked;
    }

private:
    HMODULE module_;
};

AddMaskedCall ResolveAddMasked()
{
    // Looked up on first use, not while the program's statics are built.
    static const CoreDll core;
    static const AddMaskedCall call = core.AddMasked();
    return call;
}

struct DeleteBitmap {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using BitmapOwner = std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteBitmap>;

}  // namespace

ImageList& ImageList::operator=(ImageList&& other) noexcept
{
    if (this != &other) {
        Destroy();
        list_ = other.list_;
        other.list_ = nullptr;
    }
    return *this;
}

ImageList ImageList::Create(int width, int height, UINT flags, int initial, int grow)
{
    return ImageList(ImageList_Create(width, height, flags, initial, grow));
}

void ImageList::Destroy()
{
    if (list_ != nullptr) {
        ImageList_Destroy(list_);
        list_ = nullptr;
    }
}

int ImageList::AddMaskedBitmap(HINSTANCE module, UINT id, COLORREF transparent) const
{
    if (list_ == nullptr)
        return -1;
    // The list keeps copies of the image and its mask; the loaded bitmap
    // is ours to free.
    const BitmapOwner bitmap(LoadBitmapW(module, MAKEINTRESOURCEW(id)));
    if (!bitmap)
        return -1;
    return AddMasked(list_, bitmap.get(), transparent);
}

int AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF transparent)
{
    return ResolveAddMasked()(list, bitmap, transparent);
}

}  // namespace ce
