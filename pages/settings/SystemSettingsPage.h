#pragma once

#include <windows.h>

#include <optional>

#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "pages/settings/MemoryDivision.h"
#include "resources/resource.h"

// The display mode as the display driver's key holds it. Program-wide: zero
// until the page reads it, and kept when a value cannot be read.
struct DisplayMode {
    DWORD CxScreen = 0;
    DWORD CyScreen = 0;
    DWORD Bpp = 0;
    DWORD Freq = 0;
};
extern DisplayMode theDisplayMode;

// The controller's local settings: frame buffer depth, memory division,
// default registry set and language. The template also carries, hidden, the
// display mode, touch calibration, registry and system backups, factory
// recovery and the memory apply; their commands are bound all the same.
class SystemSettingsPage : public fw::Dialog {
public:
    SystemSettingsPage();

    // The slider starts disabled; service mode lets a technician move the
    // boundary that Confirm Settings applies.
    void EnableMemorySlider() const { memorySlider_.Enable(); }

private:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;

    LRESULT OnResolutionCustomDraw(NMHDR& header);
    void OnDepth(int button);
    fw::Reply OnHorizontalScroll(WPARAM request, LPARAM control);
    void OnConfirmSettings();
    void DumpRegistry();
    void RestoreRegistry();
    void BackupAll();
    void RestoreAll();
    void RecoverFactorySettings();
    void SetRegistryDefaults();
    void RegisterActiveX();
    void OpenLanguageSettings();
    void CalibrateSerialTouch();
    void CalibrateUsbTouch();

    // Display mode.
    void ReadDisplayMode();
    void ShowDisplayMode();
    void SyncDisplayModeControls();
    void SetFrameBufferDepth(int bits);

    // Memory division.
    void SetUpMemoryDivision();
    void ShowMemoryDivision();
    void ShowAllocated(PageCount storagePages, const MemoryFigures& figures);
    void RefreshMemoryInUse();
    void DragMemorySlider(int position);
    void ApplyMemoryDivision();

    fw::ComboBox frequencyList_{*this, IDC_SETTINGS_FREQUENCY_LIST};
    fw::ComboBox depthList_{*this, IDC_SETTINGS_DEPTH_LIST};
    fw::Trackbar memorySlider_{*this, IDC_SETTINGS_MEMORY_SLIDER};
    fw::Picture picture320x240_{*this, IDC_SETTINGS_PICTURE_320X240};
    fw::Picture picture640x480_{*this, IDC_SETTINGS_PICTURE_640X480};
    fw::Picture picture1024x768_{*this, IDC_SETTINGS_PICTURE_1024X768};
    fw::Trackbar resolutionSlider_{*this, IDC_SETTINGS_RESOLUTION_SLIDER};
    fw::Picture picture800x600_{*this, IDC_SETTINGS_PICTURE_800X600};
    fw::Picture resolutionPicture_{*this, IDC_SETTINGS_RESOLUTION_PICTURE};
    fw::StaticText currentResolution_{*this, IDC_SETTINGS_CURRENT_RESOLUTION};
    fw::StaticText currentFrequency_{*this, IDC_SETTINGS_CURRENT_FREQUENCY};
    fw::StaticText currentDepth_{*this, IDC_SETTINGS_CURRENT_DEPTH};

    std::optional<UINT_PTR> timer_;
    bool memorySliderMoved_ = false;
    // What the memory group shows now; nothing before the first refresh.
    std::optional<SliderPosition> shownBandLow_;
    std::optional<SliderPosition> shownBandHigh_;
    std::optional<PageCount> shownStorageInUse_;
    std::optional<PageCount> shownProgramInUse_;
};
