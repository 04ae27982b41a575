#pragma once

#include <windows.h>

namespace ce {

// The controller's RAM is one pool of pages split between the object store
// (storage) and program memory. Desktop Windows has no such split, so the
// four memory calls go through here: the device's own calls there, the
// simulated controller's (or a test's) anywhere else.

// The device's memory status record: eight 32-bit fields, 32 bytes. Callers
// set `length` before asking, as the device's call expects.
struct MemoryStatus {
    DWORD length;
    DWORD memoryLoad;
    DWORD totalPhys;
    DWORD availPhys;
    DWORD totalPageFile;
    DWORD availPageFile;
    DWORD totalVirtual;
    DWORD availVirtual;
};
static_assert(sizeof(MemoryStatus) == 32);

struct StoreInformation {
    DWORD storeSize;  // bytes
    DWORD freeSize;   // bytes
};

// What a division request answers: only kDivisionChanged means the split
// moved at once.
inline constexpr DWORD kDivisionChanged = 0;
inline constexpr DWORD kDivisionMustReboot = 1;
inline constexpr DWORD kDivisionRebootPending = 2;
inline constexpr DWORD kDivisionFailed = 3;

class SystemMemory {
public:
    virtual ~SystemMemory() = default;
    virtual BOOL QueryDivision(DWORD& storagePages, DWORD& programPages, DWORD& pageSize) = 0;
    virtual DWORD SetDivision(DWORD storagePages) = 0;
    virtual BOOL QueryStoreInformation(StoreInformation& store) = 0;
    virtual void QueryMemoryStatus(MemoryStatus& status) = 0;
};

// Installs another source of the memory calls; null puts the built-in one
// back.
void UseSystemMemory(SystemMemory* memory);

BOOL QueryMemoryDivision(DWORD& storagePages, DWORD& programPages, DWORD& pageSize);
DWORD SetMemoryDivision(DWORD storagePages);
BOOL QueryStoreInformation(StoreInformation& store);
void QueryMemoryStatus(MemoryStatus& status);

}  // namespace ce
