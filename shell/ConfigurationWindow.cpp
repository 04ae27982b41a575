#include "shell/ConfigurationWindow.h"

namespace {
constexpr wchar_t kCaption[] = L"Cormadil Ver 1.0.0.0 for KV7700";
}

ConfigurationWindow::ConfigurationWindow(UINT templateId, int tabId, std::wstring_view tabLabel)
    : fw::Dialog(templateId), tab_(*this, tabId), tabLabel_(tabLabel)
{
}

bool ConfigurationWindow::OnInitDialog()
{
    CenterOnDesktop();
    SetCaption(kCaption);
    tab_.InsertTextItem(0, tabLabel_);

    page_ = NewPage();
    page_->Create(hwnd());
    page_->Show();

    // The tab control sits at the window's origin, so its client
    // coordinates are the window's: the page covers the body below tab 0's
    // strip, one pixel inside the right and bottom edges.
    const RECT client = tab_.ClientRect();
    const RECT item = tab_.ItemRect(0);
    pageRect_.left = item.left;
    pageRect_.top = item.bottom + 1;
    pageRect_.width = client.right - item.left - 1;
    pageRect_.height = client.bottom - pageRect_.top - 1;
    PlacePage();
    return true;
}

void ConfigurationWindow::PlacePage() const
{
    page_->PlaceOnTop(pageRect_.left, pageRect_.top, pageRect_.width, pageRect_.height);
}
