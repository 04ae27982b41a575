#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/Controls.h"
#include "framework/Dialog.h"

// What both configuration windows share: a tab control as their face and
// one page dialog hosted below the tab strip.
class ConfigurationWindow : public fw::Dialog {
public:
    // Where the page sits, in the window's client coordinates.
    struct PageRect {
        int left = 0, top = 0, width = 0, height = 0;
    };

    fw::Dialog* page() const { return page_.get(); }
    const PageRect& pageRect() const { return pageRect_; }

protected:
    ConfigurationWindow(UINT templateId, int tabId, std::wstring_view tabLabel);

    bool OnInitDialog() override;
    // Makes the hosted page object. The window keeps it for as long as the
    // window object lives, which is the whole run.
    virtual std::unique_ptr<fw::Dialog> NewPage() = 0;
    void PlacePage() const;

    fw::Tab tab_;

private:
    std::wstring tabLabel_;
    std::unique_ptr<fw::Dialog> page_;
    PageRect pageRect_;
};
