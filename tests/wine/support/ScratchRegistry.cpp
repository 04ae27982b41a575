#include "support/ScratchRegistry.h"

#include <stdexcept>

namespace testing_support {

namespace {

HKEY CreateUnder(HKEY parent, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("scratch registry: cannot create a private key");
    return key;
}

}  // namespace

ScratchRegistry::ScratchRegistry()
{
    static unsigned counter = 0;
    path_ = L"Software\\Cormadil-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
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
    HKEY key = CreateUnder(root, std::wstring(path));
    RegSetValueExW(key, std::wstring(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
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
