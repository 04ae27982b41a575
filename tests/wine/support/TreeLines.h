#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace testing_support {

// A tree view's items as lines, depth first: "text (image selected-image)",
// indented two blanks a level. One comparison then shows the whole tree.
std::vector<std::wstring> TreeLines(HWND tree);

// The first item, depth first, whose text is `text`; null when none is.
HTREEITEM FindTreeItem(HWND tree, const std::wstring& text);

}  // namespace testing_support
