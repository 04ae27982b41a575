/*
 * Flattens a tree view into text lines and finds items by their text, asking the control through
 * TVM_GETNEXTITEM and TVM_GETITEMW messages. Both public functions start a recursive depth-first
 * walk at TVI_ROOT: each item's children are visited before its next sibling, so the lines and the
 * search follow the order a fully expanded tree shows.
 */
#include "support/TreeLines.h"

#include <commctrl.h>

namespace testing_support {

namespace {

HTREEITEM Next(HWND tree, UINT relation, HTREEITEM from)
{
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(from)));
}

HTREEITEM FirstChild(HWND tree, HTREEITEM parent)
{
    // TVI_ROOT is a pseudo handle rather than an item, so the top level comes from TVGN_ROOT; a
    // real item's children come from TVGN_CHILD.
    return parent == TVI_ROOT ? Next(tree, TVGN_ROOT, nullptr) : Next(tree, TVGN_CHILD, parent);
}

TVITEMW Item(HWND tree, HTREEITEM handle, wchar_t (&text)[260])
{
    TVITEMW item{};
    item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    item.hItem = handle;
    item.pszText = text;
    // The count is in characters and matches the array every caller must pass.
    item.cchTextMax = 260;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item;
}

void AddLines(HWND tree, HTREEITEM parent, const std::wstring& indent, std::vector<std::wstring>& lines)
{
    for (HTREEITEM child = FirstChild(tree, parent); child != nullptr; child = Next(tree, TVGN_NEXT, child)) {
        wchar_t text[260] = {};
        const TVITEMW item = Item(tree, child, text);
        // An item "Slot1" one level down with images 3 and 4 gives "  Slot1 (3 4)".
        lines.push_back(indent + text + L" (" + std::to_wstring(item.iImage) + L" " +
                        std::to_wstring(item.iSelectedImage) + L")");
        AddLines(tree, child, indent + L"  ", lines);
    }
}

HTREEITEM Find(HWND tree, HTREEITEM parent, const std::wstring& text)
{
    for (HTREEITEM child = FirstChild(tree, parent); child != nullptr; child = Next(tree, TVGN_NEXT, child)) {
        wchar_t buffer[260] = {};
        Item(tree, child, buffer);
        // The search stops at the first hit in depth-first order; a later item with the same text
        // is never returned.
        if (text == buffer)
            return child;
        if (HTREEITEM found = Find(tree, child, text))
            return found;
    }
    return nullptr;
}

}  // namespace

std::vector<std::wstring> TreeLines(HWND tree)
{
    std::vector<std::wstring> lines;
    AddLines(tree, TVI_ROOT, L"", lines);
    return lines;
}

HTREEITEM FindTreeItem(HWND tree, const std::wstring& text) { return Find(tree, TVI_ROOT, text); }

}  // namespace testing_support
