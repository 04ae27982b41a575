#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "resources/resource.h"

namespace osimage {
class ImageReader;
struct ImageFault;
struct ImageHeader;
struct ImageRecord;
}  // namespace osimage

// The image chosen by Browse, as the 8-bit path the file routines take.
inline constexpr std::size_t IMAGE_PATH_SIZE = 100;
extern char theImagePath[IMAGE_PATH_SIZE];

// Each progress line is formatted here before it goes to the status line.
inline constexpr std::size_t STATUS_TEXT_SIZE = 80;
extern wchar_t theStatusText[STATUS_TEXT_SIZE];

// Bytes of the whole system region that do not read 0xFF; 0 means erased.
std::uint32_t CountUnerasedBytes();

// Replaces the controller's OS with a Windows CE image from a file: the
// registry hive and the OS image region are erased, the image is written
// record by record and the controller restarts from it. Nothing is erased
// until the whole file has been read and found complete and sound.
class OSImageUpdatePage : public fw::Dialog {
public:
    OSImageUpdatePage();

private:
    const fw::MessageMap& Messages() const override;

    void OnBrowse();
    void OnWriteToFlash();

    // The erase walk of the OS image region, showing every block it visits.
    int EraseOSRegionWithProgress();

    enum class WriteFailure { None, Read, Program };
    WriteFailure WriteRecords(osimage::ImageReader& reader, osimage::ImageRecord& record);
    bool ProgramRecord(osimage::ImageReader& reader, const osimage::ImageHeader& header,
                       const osimage::ImageRecord& record);
    void ShowProgress(const wchar_t* format, std::uint32_t percent);
    void RefuseImage(const osimage::ImageFault& fault);
    void ReportFailedWrite(WriteFailure failure, const osimage::ImageRecord& record);
    void AllowRepeat();

    fw::Button browse_{*this, IDC_OSUPDATE_BROWSE};
    fw::Button write_{*this, IDC_OSUPDATE_WRITE};
    fw::StaticText status_{*this, IDC_OSUPDATE_STATUS};
    fw::ProgressBar progress_{*this, IDC_OSUPDATE_PROGRESS};
};
