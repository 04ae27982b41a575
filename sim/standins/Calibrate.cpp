// The touch panel calibration programs. On the simulated controller there
// is no panel to touch, so the calibration is the one a careful operator
// would take on an 800x600 panel: five targets, the centre first, then the
// corners 10% in from the edges (upper left, lower left, lower right, upper
// right), each stored as the raw reading the touch controller reports
// there. The driver reads them from its key when the controller starts.
//
// Built twice: CALIBRATE_DRIVER_KEY names the driver whose key is written.
// No window: the program must finish headless, and nothing starts it with
// arguments.
#include <windows.h>

#include <string>

namespace {

struct Point {
    DWORD x;
    DWORD y;
};

constexpr Point kTargets[] = {{400, 300}, {80, 60}, {80, 540}, {720, 540}, {720, 60}};

// A 12-bit resistive controller: its reading spans the glass edge to edge,
// with a dead band of about 150 counts at each side.
constexpr DWORD kRawLow = 150;
constexpr DWORD kRawHigh = 3950;
constexpr DWORD kScreenWidth = 800;
constexpr DWORD kScreenHeight = 600;

constexpr DWORD Raw(DWORD pixel, DWORD extent) { return kRawLow + pixel * (kRawHigh - kRawLow) / extent; }

class Key {
public:
    explicit Key(const wchar_t* path)
    {
        // The driver's own key: normally present, but a calibration must
        // not be lost because a registry was reset without it.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr) !=
            ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~Key()
    {
        if (key_)
            RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    explicit operator bool() const { return key_ != nullptr; }
    bool Set(const std::wstring& name, DWORD value) const
    {
        return RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof(value)) == ERROR_SUCCESS;
    }
    void Flush() const { RegFlushKey(key_); }

private:
    HKEY key_ = nullptr;
};

}  // namespace

int main()
{
    Key key(CALIBRATE_DRIVER_KEY);
    if (!key)
        return 1;
    bool written = key.Set(L"CalibPoints", static_cast<DWORD>(std::size(kTargets)));
    for (size_t i = 0; i < std::size(kTargets); ++i) {
        const std::wstring n = std::to_wstring(i);
        written = key.Set(L"X_" + n, Raw(kTargets[i].x, kScreenWidth)) && written;
        written = key.Set(L"Y_" + n, Raw(kTargets[i].y, kScreenHeight)) && written;
    }
    // As on the device: the calibration survives a restart only once saved.
    key.Flush();
    return written ? 0 : 1;
}
