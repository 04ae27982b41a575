#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace testing_support {

// Gives HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER fresh, empty private keys
// for the life of a test (RegOverridePredefKey), so a test sees only the
// keys it seeds and leaves nothing behind (what a crashed test left goes
// when the next test process makes its first scratch registry).
class ScratchRegistry {
public:
    ScratchRegistry();
    ~ScratchRegistry();
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    // Seeding, under the overridden roots.
    void CreateKey(HKEY root, std::wstring_view path) const;
    void SetDword(HKEY root, std::wstring_view path, std::wstring_view name, DWORD value) const;
    void SetValue(HKEY root, std::wstring_view path, std::wstring_view name, DWORD type, const void* data,
                  DWORD size) const;

    // Reading back.
    bool KeyExists(HKEY root, std::wstring_view path) const;
    bool ValueExists(HKEY root, std::wstring_view path, std::wstring_view name) const;
    // The value's type and bytes; false when it is missing.
    bool Read(HKEY root, std::wstring_view path, std::wstring_view name, DWORD& type, std::string& bytes) const;

private:
    std::wstring path_;
    HKEY machine_ = nullptr;
    HKEY user_ = nullptr;
};

}  // namespace testing_support
