#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Controls.h"
#include "framework/Dialog.h"

// What both configuration windows share: a tab control as their face and a
// page dialog below the tab strip for each tab. Each window hosts its own
// page under tab 0; further pages are hosted under further tabs.
class ConfigurationWindow : public fw::Dialog {
public:
    // The window's own page, under tab 0.
    fw::Dialog* page() const { return pages_.empty() ? nullptr : pages_.front().get(); }
    // Every hosted page, in tab order.
    const std::vector<std::unique_ptr<fw::Dialog>>& pages() const { return pages_; }

protected:
    static constexpr wchar_t kCaption[] = L"Cormadil Ver 1.0.0.0 for KV7700";

    ConfigurationWindow(UINT templateId, int tabId, std::wstring_view tabLabel);

    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override { return WindowMessages(); }
    // The routes every configuration window takes; a window with routes of
    // its own chains these.
    static const fw::MessageMap& WindowMessages();
    // Makes the window's own page object. The window keeps its pages for as
    // long as the window object lives, which is the whole run.
    virtual std::unique_ptr<fw::Dialog> NewPage() = 0;
    // Adds a tab and creates its page, hidden, at the page rectangle.
    void HostPage(std::wstring_view tabLabel, std::unique_ptr<fw::Dialog> page);

    fw::Tab tab_;

private:
    // A tab change shows the selected tab's page.
    LRESULT OnTabChanged(NMHDR&);
    // Shows the selected tab's page at the page rectangle and hides the
    // others. With one page, that page, whatever the selection.
    void ShowSelectedPage() const;

    // Where the pages sit, in the window's client coordinates.
    struct PageRect {
        int left = 0, top = 0, width = 0, height = 0;
    };

    std::wstring tabLabel_;
    std::vector<std::unique_ptr<fw::Dialog>> pages_;
    PageRect pageRect_;
};
