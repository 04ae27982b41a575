/*
 * Shows a command-line operation's progress in a dialog. Both progress interfaces funnel into
 * ShowStatus, which sets the status text and the bar's position. It then pumps waiting messages,
 * so the window repaints between the steps of the work.
 */
#include "app/CommandWindow.h"

#include <algorithm>
#include <utility>

#include "ce/Text.h"
#include "framework/Services.h"
#include "service/Operations.h"

namespace {
constexpr unsigned kPercentMax = 100;
}

CommandWindow::CommandWindow(std::wstring operation) : fw::Dialog(IDD_COMMAND), operation_(std::move(operation)) {}

bool CommandWindow::OnInitDialog()
{
    SetItemText(IDC_COMMAND_OPERATION, operation_);
    progress_.SetRange(0, kPercentMax);
    return false;
}

void CommandWindow::Report(ProgressPhase phase, unsigned percent)
{
    ShowStatus(ce::Format(L"%ls %u%%", service::PhaseName(phase), percent), percent);
}

void CommandWindow::ChangeStarting() { ShowStatus(L"clearing the registry", 0); }

void CommandWindow::Erasing(std::uint32_t percent)
{
    ShowStatus(ce::Format(L"%ls %u%%", service::PhaseName(ProgressPhase::Erase), percent), percent);
}

void CommandWindow::RegistryNotCleared() { ShowStatus(L"The registry could not be cleared", 0); }

void CommandWindow::FlashNotFound() { ShowStatus(L"No flash answers at the flash base", 0); }

void CommandWindow::Writing(std::uint32_t percent)
{
    ShowStatus(ce::Format(L"%ls %u%%", service::PhaseName(ProgressPhase::Write), percent), percent);
}

// Written is shown as the write phase at a full bar.
void CommandWindow::Written() { Writing(kPercentMax); }

void CommandWindow::ShowStatus(const std::wstring& text, unsigned percent)
{
    status_.SetText(text);
    // A percent above 100 is clamped, so the bar never passes the 0 to 100 range set in
    // OnInitDialog.
    progress_.SetPosition(static_cast<int>(std::min(percent, kPercentMax)));
    fw::PumpWaitingMessages();
}
