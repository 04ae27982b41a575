#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "resources/resource.h"
#include "service/OsImageUpdate.h"

// The image chosen by Browse, as the 8-bit path the file routines take.
inline constexpr std::size_t IMAGE_PATH_SIZE = 100;
extern char theImagePath[IMAGE_PATH_SIZE];

// Each progress line is formatted here before it goes to the status line.
inline constexpr std::size_t STATUS_TEXT_SIZE = 80;
extern wchar_t theStatusText[STATUS_TEXT_SIZE];

// Replaces the controller's OS with a Windows CE image from a file: the
// blocks of the OS image region that differ from the image are brought to
// it, the registry hive is cleared and the controller restarts from the new
// OS. Nothing is touched until the whole file has been read and found
// complete and sound, and an image the controller holds already changes
// nothing and restarts nothing.
class OSImageUpdatePage : public fw::Dialog, private service::OsImageUpdateView {
public:
    OSImageUpdatePage();

private:
    const fw::MessageMap& Messages() const override;

    void OnBrowse();
    void OnWriteToFlash();

    // What the update shows while it runs: boxes, the status line and the bar.
    void ChangeStarting() override;
    void Erasing(std::uint32_t percent) override;
    void RegistryNotCleared() override;
    void FlashNotFound() override;
    void Writing(std::uint32_t percent) override;
    void Written() override;

    void ShowProgress(const wchar_t* format, std::uint32_t percent);
    void RefuseImage(const osimage::ImageFault& fault);
    void ReportFailedWrite(const service::OsImageUpdate& update);
    void AllowRepeat();

    fw::Button browse_{*this, IDC_OSUPDATE_BROWSE};
    fw::Button write_{*this, IDC_OSUPDATE_WRITE};
    fw::StaticText status_{*this, IDC_OSUPDATE_STATUS};
    fw::ProgressBar progress_{*this, IDC_OSUPDATE_PROGRESS};
};
