/*
 * Thin wrappers over dialog controls: a Control looks up its window by id through its owner dialog
 * on every call, and the tab, tree and picture helpers pack wide strings and structs into control
 * messages.
 */
#include "framework/Controls.h"

#include <vector>

#include "ce/Text.h"

namespace fw {

namespace {

// Ours, with the customer bit set: no system exception has it.
constexpr DWORD kUnboundControl = 0xE0C0F001;

}  // namespace

HWND Control::hwnd() const
{
    HWND control = owner_->Item(id_);
#ifndef NDEBUG
    // Debug builds report an id missing from the dialog and stop with a noncontinuable exception;
    // release builds return null.
    if (control == nullptr) {
        OutputDebugStringW(ce::Format(L"Control %d is not in dialog %u\n", id_, owner_->templateId()).c_str());
        RaiseException(kUnboundControl, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
#endif
    return control;
}

int Tab::InsertTextItem(int index, std::wstring_view text) const
{
    // A view need not be null-terminated and pszText is non-const, so the text is copied into a
    // terminated buffer that lives through the send.
    std::wstring label(text);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = label.data();
    return static_cast<int>(Send(TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

void Picture::SetBitmap(HBITMAP bitmap)
{
    HWND control = hwnd();
    const auto previous =
        reinterpret_cast<HBITMAP>(Send(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // Later replacements hand back bitmaps that others own.
    if (control != ownFrom_) {
        // Only the first replacement in a given control window hands back the control's earlier
        // bitmap, which own_ then holds.
        own_.reset(previous);
        ownFrom_ = control;
    }
}

RECT Tab::ItemRect(int index) const
{
    RECT r{};
    // If the message fails, r stays all zero.
    Send(TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return r;
}

RECT Tab::ClientRect() const
{
    RECT r{};
    GetClientRect(hwnd(), &r);
    return r;
}

HTREEITEM TreeView::Insert(HTREEITEM parent, std::wstring_view text, int image, int selectedImage, LPARAM data) const
{
    std::wstring label(text);
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = label.data();
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.lParam = data;
    return reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

LPARAM TreeView::ItemData(HTREEITEM handle) const
{
    TVITEMW item{};
    item.mask = TVIF_PARAM;
    item.hItem = handle;
    // An unknown handle yields 0, the same as data stored as 0.
    if (!Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return 0;
    return item.lParam;
}

}  // namespace fw
