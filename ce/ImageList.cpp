#include "ce/ImageList.h"

#include "ce/CoreDllCalls.h"

namespace ce {

namespace {

coredll::ImageListAddMaskedCall ResolveAddMasked()
{
    // Looked up on first use, not while the program's statics are built;
    // coredll.dll stays loaded while its call may be used: until the
    // program ends.
    static const Module core(LoadLibraryW(L"coredll.dll"));
    static const coredll::ImageListAddMaskedCall call = [] {
        const auto found = coredll::Resolve<coredll::ImageListAddMaskedCall>(core.get(), "ImageList_AddMasked");
        return found ? found : &::ImageList_AddMasked;
    }();
    return call;
}

}  // namespace

ImageList ImageList::Create(int width, int height, UINT flags, int initial, int grow)
{
    return ImageList(ImageList_Create(width, height, flags, initial, grow));
}

int ImageList::AddMaskedBitmap(HINSTANCE module, UINT id, COLORREF transparent) const
{
    if (!list_)
        return -1;
    // The list keeps copies of the image and its mask; the loaded bitmap
    // is ours to free.
    const Bitmap bitmap(LoadBitmapW(module, MAKEINTRESOURCEW(id)));
    if (!bitmap)
        return -1;
    return AddMasked(list_.get(), bitmap.get(), transparent);
}

int AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF transparent)
{
    return ResolveAddMasked()(list, bitmap, transparent);
}

}  // namespace ce
