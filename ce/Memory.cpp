/*
 * Sends the four memory calls through one replaceable SystemMemory source. On the device these are
 * the device's own calls. Elsewhere they are functions looked up by name in coredll.dll on first
 * use. UseSystemMemory swaps the source, and null restores the built-in one. The free functions at
 * the end only forward to whichever source is current, so a test installs its own source before
 * calling them.
 */
#include "ce/Memory.h"

#include "ce/CoreDllCalls.h"
#include "ce/Owner.h"

namespace ce {

namespace {

#if defined(_WIN32_WCE)

// The device: its own calls.
class DeviceMemory final : public SystemMemory {
public:
    BOOL QueryDivision(DWORD& storagePages, DWORD& programPages, DWORD& pageSize) override
    {
        return GetSystemMemoryDivision(&storagePages, &programPages, &pageSize);
    }
    DWORD SetDivision(DWORD storagePages) override { return SetSystemMemoryDivision(storagePages); }
    BOOL QueryStoreInformation(StoreInformation& store) override
    {
        STORE_INFORMATION info{};
        const BOOL ok = GetStoreInformation(&info);
        // The device's record is copied into the program's two-field record, and this happens
        // whether or not the call succeeded.
        store = {info.dwStoreSize, info.dwFreeSize};
        return ok;
    }
    void QueryMemoryStatus(MemoryStatus& status) override
    {
        // The cast lets the device's call fill the program's record directly; the size check
        // guards that overlay.
        static_assert(sizeof(MEMORYSTATUS) == sizeof(MemoryStatus));
        GlobalMemoryStatus(reinterpret_cast<MEMORYSTATUS*>(&status));
    }
};

DeviceMemory builtIn;

#else

// Desktop Windows has no division of its own: the calls are looked up by
// the device's names in the simulated controller's coredll.dll. Without
// one every query answers nothing and every request is refused.
class CoreDllMemory final : public SystemMemory {
public:
    BOOL QueryDivision(DWORD& storagePages, DWORD& programPages, DWORD& pageSize) override
    {
        // Zeroed first, so a missing call leaves zeros, not the caller's old values.
        storagePages = programPages = pageSize = 0;
        return Calls::Get().queryDivision ? Calls::Get().queryDivision(&storagePages, &programPages, &pageSize) : FALSE;
    }
    DWORD SetDivision(DWORD storagePages) override
    {
        // Without the call, the request is reported as failed, never as changed.
        return Calls::Get().setDivision ? Calls::Get().setDivision(storagePages) : kDivisionFailed;
    }
    BOOL QueryStoreInformation(StoreInformation& store) override
    {
        store = {};
        return Calls::Get().storeInformation ? Calls::Get().storeInformation(&store) : FALSE;
    }
    void QueryMemoryStatus(MemoryStatus& status) override
    {
        // The caller's length survives the reset because the device's call expects it set; every
        // other field starts at zero.
        const DWORD length = status.length;
        status = {};
        status.length = length;
        if (Calls::Get().memoryStatus)
            Calls::Get().memoryStatus(&status);
    }

private:
    // Looked up on first use, not while the program's statics are built.
    struct Calls {
        static const Calls& Get()
        {
            // A function-local static, built once on the first call, so coredll.dll is loaded only
            // when a memory call is first made.
            static const Calls calls;
            return calls;
        }
        Calls() : core(LoadLibraryW(L"coredll.dll"))
        {
            // Without coredll.dll all four pointers stay null, and each method answers with its
            // empty default.
            if (!core)
                return;
            queryDivision = coredll::Resolve<coredll::GetSystemMemoryDivisionCall>(core.get(), "GetSystemMemoryDivision");
            setDivision = coredll::Resolve<coredll::SetSystemMemoryDivisionCall>(core.get(), "SetSystemMemoryDivision");
            storeInformation = coredll::Resolve<coredll::GetStoreInformationCall>(core.get(), "GetStoreInformation");
            memoryStatus = coredll::Resolve<coredll::GlobalMemoryStatusCall>(core.get(), "GlobalMemoryStatus");
        }
        // Kept loaded as long as its calls may be made.
        Module core;
        coredll::GetSystemMemoryDivisionCall queryDivision = nullptr;
        coredll::SetSystemMemoryDivisionCall setDivision = nullptr;
        coredll::GetStoreInformationCall storeInformation = nullptr;
        coredll::GlobalMemoryStatusCall memoryStatus = nullptr;
    };
};

CoreDllMemory builtIn;

#endif

// Starts on the built-in source until UseSystemMemory installs another.
SystemMemory* current = &builtIn;

}  // namespace

void UseSystemMemory(SystemMemory* memory) { current = memory ? memory : &builtIn; }

BOOL QueryMemoryDivision(DWORD& storagePages, DWORD& programPages, DWORD& pageSize)
{
    return current->QueryDivision(storagePages, programPages, pageSize);
}

DWORD SetMemoryDivision(DWORD storagePages) { return current->SetDivision(storagePages); }
BOOL QueryStoreInformation(StoreInformation& store) { return current->QueryStoreInformation(store); }
void QueryMemoryStatus(MemoryStatus& status) { current->QueryMemoryStatus(status); }

}  // namespace ce
