#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "resources/resource.h"

// The ten programs that the operating system starts by itself at boot, kept
// as the start-up entries Launch80 to Launch89 under HKEY_LOCAL_MACHINE\Init.
// The page neither saves the registry nor offers a restart.
class AutoExecutePage : public fw::Dialog {
public:
    static constexpr std::size_t kPrograms = 10;

    AutoExecutePage();

private:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;

    void OnProgramFocus(std::size_t entry);
    void OnBrowse();
    void OnConfirmSetting();

    fw::Button browse_{*this, IDC_AUTOEXEC_BROWSE};
    std::array<fw::Edit, kPrograms> programBoxes_{{
        {*this, IDC_AUTOEXEC_PROGRAM1},
        {*this, IDC_AUTOEXEC_PROGRAM2},
        {*this, IDC_AUTOEXEC_PROGRAM3},
        {*this, IDC_AUTOEXEC_PROGRAM4},
        {*this, IDC_AUTOEXEC_PROGRAM5},
        {*this, IDC_AUTOEXEC_PROGRAM6},
        {*this, IDC_AUTOEXEC_PROGRAM7},
        {*this, IDC_AUTOEXEC_PROGRAM8},
        {*this, IDC_AUTOEXEC_PROGRAM9},
        {*this, IDC_AUTOEXEC_PROGRAM10},
    }};

    // The entry whose box last had the input focus: Browse fills that one.
    std::size_t selectedEntry_ = 0;
    // Entries whose stored value the page could not read. A save leaves such
    // a value alone until the user puts something into its box.
    std::array<bool, kPrograms> unreadable_{};
};
