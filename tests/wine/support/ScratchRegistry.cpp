#include "support/ScratchRegistry.h"

#include <cwchar>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

constexpr wchar_t kScratchRoot[] = L"Software\\Cormadil-scratch";

// Lasting keys, as the controller's are: the program creates keys that
// must last (a volatile parent refuses them). The destructor removes them.
HKEY CreateUnder(HKEY parent, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("scratch registry: cannot create a private key");
    return key;
}

bool ProcessIsGone(DWORD id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return true;
    const bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

// A test process that crashed left its keys ("<process id>-<n>"): they go
// before the first new ones are made. Test processes run side by side, so
// only the keys of processes that have ended are removed; keys named by this
// process's own id are left over from an ended one whose id Wine has given
// again, and would otherwise be opened, stale values and all, as new.
void RemoveLeftovers()
{
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kScratchRoot, 0, KEY_ALL_ACCESS, &root) != ERROR_SUCCESS)
        return;
    std::vector<std::wstring> gone;
    wchar_t name[64];
    for (DWORD i = 0;; ++i) {
        DWORD length = 64;
        if (RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const DWORD process = static_cast<DWORD>(std::wcstoul(name, nullptr, 10));
        if (process == GetCurrentProcessId() || ProcessIsGone(process))
            gone.emplace_back(name, length);
    }
    for (const std::wstring& key : gone) {
        RegDeleteTreeW(root, key.c_str());
        RegDeleteKeyW(root, key.c_str());
    }
    RegCloseKey(root);
}

}  // namespace

ScratchRegistry::ScratchRegistry()
{
    static unsigned counter = 0;
    if (counter == 0)
        RemoveLeftovers();
    path_ = std::wstring(kScratchRoot) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    // The private keys are opened before the roots are redirected, so they
    // keep pointing at the real HKEY_CURRENT_USER.
    machine_ = CreateUnder(HKEY_CURRENT_USER, path_ + L"\\machine");
    user_ = CreateUnder(HKEY_CURRENT_USER, path_ + L"\\user");
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_);
    RegOverridePredefKey(HKEY_CURRENT_USER, user_);
}

ScratchRegistry::~ScratchRegistry()
{
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(machine_);
    RegCloseKey(user_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
}

void ScratchRegistry::CreateKey(HKEY root, std::wstring_view path) const
{
    RegCloseKey(CreateUnder(root, std::wstring(path)));
}

void ScratchRegistry::SetDword(HKEY root, std::wstring_view path, std::wstring_view name, DWORD value) const
{
    SetValue(root, path, name, REG_DWORD, &value, sizeof(value));
}

void ScratchRegistry::SetValue(HKEY root, std::wstring_view path, std::wstring_view name, DWORD type,
                               const void* data, DWORD size) const
{
    // Windows and Wine add a terminator to a text value whose last counted
    // character is followed in memory by a zero one; a seed is stored exactly
    // as given, unterminated texts included, so the copy ends in a non-zero
    // guard.
    std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    copy.insert(copy.end(), {0xFF, 0xFF});
    HKEY key = CreateUnder(root, std::wstring(path));
    RegSetValueExW(key, std::wstring(name).c_str(), 0, type, copy.data(), size);
    RegCloseKey(key);
}

bool ScratchRegistry::KeyExists(HKEY root, std::wstring_view path) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, std::wstring(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool ScratchRegistry::ValueExists(HKEY root, std::wstring_view path, std::wstring_view name) const
{
    DWORD type = 0;
    std::string bytes;
    return Read(root, path, name, type, bytes);
}

bool ScratchRegistry::Read(HKEY root, std::wstring_view path, std::wstring_view name, DWORD& type,
                           std::string& bytes) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, std::wstring(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, std::wstring(name).c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        bytes.assign(size, '\0');
        status = RegQueryValueExW(key, std::wstring(name).c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(bytes.data()), &size);
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace testing_support
