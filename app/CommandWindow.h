#pragma once

#include <string>

#include "flash/Progress.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "resources/resource.h"
#include "service/OsImageUpdate.h"

// What a command started from the command line shows while it runs: the
// operation and its file, the phase, and a bar. Nobody may be at the screen
// to answer anything, and nobody must be able to stop the work half-way, so
// the window takes no input at all; it paints between the steps.
class CommandWindow final : public fw::Dialog, public ProgressObserver, public service::OsImageUpdateView {
public:
    // `operation` names what runs ("Restore All from C:\\a.bak").
    explicit CommandWindow(std::wstring operation);

    void Report(ProgressPhase phase, unsigned percent) override;

    void ChangeStarting() override;
    void Erasing(std::uint32_t percent) override;
    void RegistryNotCleared() override;
    void FlashNotFound() override;
    void Writing(std::uint32_t percent) override;
    void Written() override;

private:
    bool OnInitDialog() override;
    void ShowStatus(const std::wstring& text, unsigned percent);

    std::wstring operation_;
    fw::StaticText status_{*this, IDC_COMMAND_STATUS};
    fw::ProgressBar progress_{*this, IDC_COMMAND_PROGRESS};
};
