#include "ce/Memory.h"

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
        store = {info.dwStoreSize, info.dwFreeSize};
        return ok;
    }
    void QueryMemoryStatus(MemoryStatus& status) override
    {
        static_assert(sizeof(MEMORYSTATUS) == sizeof(MemoryStatus));
        GlobalMemoryStatus(reinterpret_cast<MEMORYSTATUS*>(&status));
    }
};

DeviceMemory builtIn;

#else

// Desktop Windows has no division of its own. Until the simulated
// controller installs its model, a fixed 64 MiB controller answers: 4 KiB
// pages, a quarter of them storage, a few MiB in use on each side. It moves
// its boundary when asked, as long as what is in use still fits.
class FixedControllerMemory final : public SystemMemory {
public:
    BOOL QueryDivision(DWORD& storagePages, DWORD& programPages, DWORD& pageSize) override
    {
        storagePages = storagePages_;
        programPages = kTotalPages - storagePages_;
        pageSize = kPageSize;
        return TRUE;
    }

    DWORD SetDivision(DWORD storagePages) override
    {
        if (storagePages < kStorageInUse || storagePages > kTotalPages - kProgramInUse)
            return kDivisionFailed;
        storagePages_ = storagePages;
        return kDivisionChanged;
    }

    BOOL QueryStoreInformation(StoreInformation& store) override
    {
        store.storeSize = storagePages_ * kPageSize;
        store.freeSize = (storagePages_ - kStorageInUse) * kPageSize;
        return TRUE;
    }

    void QueryMemoryStatus(MemoryStatus& status) override
    {
        const DWORD programPages = kTotalPages - storagePages_;
        status.length = sizeof(MemoryStatus);
        status.memoryLoad = kProgramInUse * 100 / programPages;
        status.totalPhys = programPages * kPageSize;
        status.availPhys = (programPages - kProgramInUse) * kPageSize;
        status.totalPageFile = 0;
        status.availPageFile = 0;
        status.totalVirtual = 32u << 20;  // one process slot
        status.availVirtual = (32u << 20) - kProgramInUse * kPageSize;
    }

private:
    static constexpr DWORD kPageSize = 4096;
    static constexpr DWORD kTotalPages = 16384;
    static constexpr DWORD kStorageInUse = 768;
    static constexpr DWORD kProgramInUse = 3072;
    DWORD storagePages_ = kTotalPages / 4;
};

FixedControllerMemory builtIn;

#endif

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
