#include "shell/ConfigurationWindow.h"

#include <utility>

ConfigurationWindow::ConfigurationWindow(UINT templateId, int tabId, std::wstring_view tabLabel)
    : fw::Dialog(templateId), tab_(*this, tabId), tabLabel_(tabLabel)
{
}

bool ConfigurationWindow::OnInitDialog()
{
    CenterOnDesktop();
    SetCaption(kCaption);
    tab_.InsertTextItem(0, tabLabel_);

    // A window is created once per run; should it be made again, its pages
    // are made again with it.
    pages_.clear();
    pages_.push_back(NewPage());
    fw::Dialog* own = pages_.front().get();
    own->Create(hwnd());
    own->Show();

    // The tab control sits at the window's origin, so its client
    // coordinates are the window's: the page covers the body below tab 0's
    // strip, one pixel inside the right and bottom edges.
    const RECT client = tab_.ClientRect();
    const RECT item = tab_.ItemRect(0);
    pageRect_.left = item.left;
    pageRect_.top = item.bottom + 1;
    pageRect_.width = client.right - item.left - 1;
    pageRect_.height = client.bottom - pageRect_.top - 1;
    own->PlaceOnTop(pageRect_.left, pageRect_.top, pageRect_.width, pageRect_.height);
    return true;
}

// The window's face is its one tab control: a selection change can come
// from nowhere else.
const fw::MessageMap& ConfigurationWindow::WindowMessages()
{
    static const fw::MessageMap map{
        fw::OnNotifyCode(TCN_SELCHANGE, &ConfigurationWindow::OnTabChanged),
    };
    return map;
}

// With the one page of the default program, whatever tab is chosen, that
// page goes back to its place.
LRESULT ConfigurationWindow::OnTabChanged(NMHDR&)
{
    ShowSelectedPage();
    return 0;
}

void ConfigurationWindow::HostPage(std::wstring_view tabLabel, std::unique_ptr<fw::Dialog> hosted)
{
    tab_.InsertTextItem(static_cast<int>(pages_.size()), tabLabel);
    fw::Dialog* page = hosted.get();
    pages_.push_back(std::move(hosted));
    page->Create(hwnd());
    page->PlaceOnTop(pageRect_.left, pageRect_.top, pageRect_.width, pageRect_.height);
    page->Hide();
}

void ConfigurationWindow::ShowSelectedPage() const
{
    const int selected = tab_.Selection();
    const size_t shown = selected >= 0 && static_cast<size_t>(selected) < pages_.size() ? static_cast<size_t>(selected) : 0;
    for (size_t i = 0; i < pages_.size(); ++i)
        if (i != shown)
            pages_[i]->Hide();
    pages_[shown]->PlaceOnTop(pageRect_.left, pageRect_.top, pageRect_.width, pageRect_.height);
}
